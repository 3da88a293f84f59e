/*
 * Wraps CPython calls as helpers that take borrowed handles and return an owning Ref or throw
 * ErrorAlreadySet with the Python error set, through check, check_int or an explicit test. call
 * and method build a VectorArgs array for the vectorcall protocol, with keyword names packed as a
 * tuple. Name builds its interned string on first use and keeps it. method and set_item hold an
 * extra reference to the receiver for the length of the call.
 */
#include "tarnic/call.hpp"

#include <vector>

namespace tarnic {

PyObject* Name::get() const {
  // The string is made only on the first call. A failure throws with obj_ still null, so a later
  // call tries again.
  if (!obj_) {
    // Interned and kept for the life of the process, like a code object's constants.
    obj_ = PyUnicode_InternFromString(text_);
    if (!obj_) throw ErrorAlreadySet{};
  }
  return obj_;
}

Ref attr(Borrowed obj, const Name& name) { return check(PyObject_GetAttr(obj.p, name.get())); }
Ref attr(Borrowed obj, const char* name) { return check(PyObject_GetAttrString(obj.p, name)); }
bool has_attr(Borrowed obj, const Name& name) {
  PyObject* v = PyObject_GetAttr(obj.p, name.get());
  if (v) {
    Py_DECREF(v);
    return true;
  }
  // Only an AttributeError means the attribute is absent. Any other error stays set and
  // clear_expected rethrows it.
  clear_expected(PyExc_AttributeError);
  return false;
}

namespace {
// Positional arguments, then keyword values, with one spare slot in front so that the
// callee may use PY_VECTORCALL_ARGUMENTS_OFFSET. Calls of up to kInline slots (all but a few)
// keep them on the stack.
class VectorArgs {
 public:
  VectorArgs(PyObject* first, std::initializer_list<Borrowed> args, std::initializer_list<KW> kwargs) {
    // Two slots are always counted: the spare front slot and one for `first`, even when `first` is
    // null. For example, 18 positionals and 1 keyword give 21 slots, which is over kInline, so
    // they go to heap_.
    const size_t total = 2 + args.size() + kwargs.size();
    if (total > kInline) {
      heap_.resize(total);
      slots_ = heap_.data();
    }
    size_t n = 0;
    slots_[n++] = nullptr;
    if (first) slots_[n++] = first;
    for (const Borrowed& a : args) slots_[n++] = a.p;
    // Leaves out the spare slot. A self and two arguments give n = 4 and nargs_ = 3.
    nargs_ = n - 1;
    if (kwargs.size()) {
      kwnames_ = check(PyTuple_New(static_cast<Py_ssize_t>(kwargs.size())));
      Py_ssize_t i = 0;
      for (const KW& kw : kwargs) {
        PyObject* name = kw.name.get();
        // PyTuple_SET_ITEM steals the reference, and the Name keeps its own.
        Py_INCREF(name);
        PyTuple_SET_ITEM(kwnames_.get(), i++, name);
        slots_[n++] = kw.value.p;
      }
    }
  }
  // slots_ may point into this object's inline_, so a copy would point at the source's stack
  // array.
  VectorArgs(const VectorArgs&) = delete;
  VectorArgs& operator=(const VectorArgs&) = delete;

  PyObject* const* args() const { return slots_ + 1; }
  // The flag lets the callee overwrite args()[-1], the spare slot, while it runs.
  size_t nargsf() const { return nargs_ | PY_VECTORCALL_ARGUMENTS_OFFSET; }
  PyObject* kwnames() const { return kwnames_.get(); }

 private:
  static constexpr size_t kInline = 20;
  PyObject* inline_[kInline];
  std::vector<PyObject*> heap_;
  PyObject** slots_ = inline_;
  size_t nargs_ = 0;
  Ref kwnames_;
};
}  // namespace

Ref call(Borrowed fn, std::initializer_list<Borrowed> args, std::initializer_list<KW> kwargs) {
  VectorArgs v(nullptr, args, kwargs);
  return check(PyObject_Vectorcall(fn.p, v.args(), v.nargsf(), v.kwnames()));
}

Ref method(Borrowed obj, const Name& name, std::initializer_list<Borrowed> args, std::initializer_list<KW> kwargs) {
  Ref keep = Ref::borrow(obj.p);  // as the evaluation stack holds self (see set_item)
  // obj goes in as the first argument, and PyObject_VectorcallMethod looks `name` up on it.
  VectorArgs v(obj.p, args, kwargs);
  return check(PyObject_VectorcallMethod(name.get(), v.args(), v.nargsf(), v.kwnames()));
}

Ref call_tuple(Borrowed fn, Borrowed args, PyObject* kwargs) { return check(PyObject_Call(fn.p, args.p, kwargs)); }

Ref item(Borrowed obj, Borrowed key) { return check(PyObject_GetItem(obj.p, key.p)); }
Ref item(Borrowed obj, const char* key) {
  Ref k = str(key);
  return item(obj, k);
}
void set_item(Borrowed obj, Borrowed key, Borrowed value) {
  // Hold the container as Python's evaluation stack would: pandas counts references to tell
  // a chained assignment on a temporary from an assignment to a named frame.
  Ref keep = Ref::borrow(obj.p);
  check_int(PyObject_SetItem(obj.p, key.p, value.p));
}
void set_item(Borrowed obj, const char* key, Borrowed value) {
  Ref k = str(key);
  set_item(obj, k, value);
}

Ref str(const char* utf8) { return check(PyUnicode_FromString(utf8)); }
Ref str(std::string_view utf8) {
  return check(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}
Ref integer(long long v) { return check(PyLong_FromLongLong(v)); }
Ref floating(double v) { return check(PyFloat_FromDouble(v)); }
Ref boolean(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
Ref none() { return Ref::borrow(Py_None); }

namespace {
// `seq`, made empty of the items' size, filled with new references to them.
Ref filled(Ref seq, std::initializer_list<Borrowed> items, void (*set)(PyObject*, Py_ssize_t, PyObject*)) {
  Py_ssize_t i = 0;
  for (const Borrowed& h : items) {
    // The SET_ITEM macros steal a reference, so each item gets one of its own first.
    Py_INCREF(h.p);
    set(seq.get(), i++, h.p);
  }
  return seq;
}
}  // namespace

Ref tuple(std::initializer_list<Borrowed> items) {
  return filled(check(PyTuple_New(static_cast<Py_ssize_t>(items.size()))), items,
                [](PyObject* t, Py_ssize_t i, PyObject* v) { PyTuple_SET_ITEM(t, i, v); });
}
Ref list(std::initializer_list<Borrowed> items) {
  return filled(check(PyList_New(static_cast<Py_ssize_t>(items.size()))), items,
                [](PyObject* l, Py_ssize_t i, PyObject* v) { PyList_SET_ITEM(l, i, v); });
}
Ref list_of_str(std::initializer_list<const char*> items) {
  Ref l = check(PyList_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  // If str throws, the remaining slots are left NULL when the list is dropped.
  for (const char* s : items) PyList_SET_ITEM(l.get(), i++, str(s).release());
  return l;
}
Ref dict() { return check(PyDict_New()); }

bool truth(Borrowed obj) { return check_int(PyObject_IsTrue(obj.p)) != 0; }
bool is_none(Borrowed obj) { return obj.p == Py_None; }
bool equals(Borrowed a, Borrowed b) { return check_int(PyObject_RichCompareBool(a.p, b.p, Py_EQ)) != 0; }
Ref compare(Borrowed a, Borrowed b, int op) { return check(PyObject_RichCompare(a.p, b.p, op)); }
// PyObject_IsInstance returns -1 on error, and check_int throws for that. Otherwise the result is
// 0 or 1.
bool is_instance(Borrowed obj, Borrowed cls) { return check_int(PyObject_IsInstance(obj.p, cls.p)) == 1; }
bool contains(Borrowed container, Borrowed item) { return check_int(PySequence_Contains(container.p, item.p)) == 1; }
bool has_column(Borrowed df, const char* name) {
  // A Name of its own, interned on first use like the others.
  static const Name n_columns("columns");
  return contains(attr(df, n_columns), str(name));
}
Py_ssize_t length(Borrowed obj) {
  const Py_ssize_t n = PyObject_Length(obj.p);
  // PyObject_Length returns -1 with an error set, for example for an object that has no length.
  if (n < 0) throw ErrorAlreadySet{};
  return n;
}
Ref to_str(Borrowed obj) { return check(PyObject_Str(obj.p)); }
const char* utf8(Borrowed text) {
  const char* s = PyUnicode_AsUTF8(text.p);
  // The returned text belongs to `text` and lasts only as long as that object.
  if (!s) throw ErrorAlreadySet{};
  return s;
}
long long as_long_long(Borrowed obj) {
  long long v = PyLong_AsLongLong(obj.p);
  // -1 is also a real value, so only the error indicator tells a failure apart from it.
  if (v == -1) check_no_error();
  return v;
}
Ref import_module(const char* name) { return check(PyImport_ImportModule(name)); }

}  // namespace tarnic
