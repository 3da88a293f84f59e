#include "tarnic/function.hpp"

#include <structmember.h>

#include <cstring>
#include <new>
#include <string>

namespace tarnic {

constexpr size_t kMaxParams = 32;

struct FunctionObject {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  const FunctionDecl* decl;
  PyObject* name;
  PyObject* qualname;
  PyObject* module;
  PyObject* doc;
  PyObject* defaults;
  PyObject* kwdefaults;
  PyObject* annotations;
  PyObject* globals;
  PyObject* code;  // made on first access
  PyObject* dict;
  PyObject* weakrefs;
  PyObject* argnames;  // tuple of interned parameter names
};

Ref Args::global(const Name& name) const {
  // Only a function emptied by the cycle collector has no namespace left.
  if (!fn->globals) raise_utf8(PyExc_SystemError, "function namespace already cleared");
  PyObject* v = PyDict_GetItemWithError(fn->globals, name.get());
  if (v) return Ref::borrow(v);
  check_no_error();
  PyObject* builtins = PyEval_GetBuiltins();  // borrowed
  v = PyDict_GetItemWithError(builtins, name.get());
  if (v) return Ref::borrow(v);
  check_no_error();
  raise(PyExc_NameError, "name '%U' is not defined", name.get());
}

namespace {

[[noreturn]] void raise_argtuple(const char* fname, bool exact, Py_ssize_t nmin, Py_ssize_t nmax,
                                 Py_ssize_t found) {
  Py_ssize_t expected;
  const char* more_or_less;
  if (found < nmin) {
    expected = nmin;
    more_or_less = "at least";
  } else {
    expected = nmax;
    more_or_less = "at most";
  }
  if (exact) more_or_less = "exactly";
  raise(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", fname,
        more_or_less, expected, expected == 1 ? "" : "s", found);
}

// Index of `key` among the parameter names, identity first, then equality; -1 if none.
Py_ssize_t find_param(PyObject* argnames, PyObject* key) {
  Py_ssize_t n = PyTuple_GET_SIZE(argnames);
  for (Py_ssize_t i = 0; i < n; ++i)
    if (PyTuple_GET_ITEM(argnames, i) == key) return i;
  if (!PyUnicode_Check(key)) return -1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    int eq = PyUnicode_Compare(PyTuple_GET_ITEM(argnames, i), key);
    if (eq == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
    if (eq == 0) return i;
  }
  return -1;
}

PyObject* find_keyword(PyObject* kwnames, PyObject* const* kwvalues, PyObject* name) {
  Py_ssize_t n = PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t j = 0; j < n; ++j)
    if (PyTuple_GET_ITEM(kwnames, j) == name) return kwvalues[j];
  for (Py_ssize_t j = 0; j < n; ++j) {
    PyObject* k = PyTuple_GET_ITEM(kwnames, j);
    if (!PyUnicode_Check(k)) continue;
    int eq = PyUnicode_Compare(k, name);
    if (eq == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
    if (eq == 0) return kwvalues[j];
  }
  return nullptr;
}

void check_leftover_keywords(const char* fname, PyObject* argnames, PyObject* kwnames,
                             Py_ssize_t nargs) {
  Py_ssize_t n = PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t j = 0; j < n; ++j) {
    PyObject* k = PyTuple_GET_ITEM(kwnames, j);
    if (!PyUnicode_Check(k)) raise(PyExc_TypeError, "%.200s() keywords must be strings", fname);
    Py_ssize_t idx = find_param(argnames, k);
    if (idx >= nargs) continue;
    if (idx >= 0) raise(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", fname, k);
    raise(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname, k);
  }
}

PyTypeObject* expected_type(Check c) {
  switch (c) {
    case Check::Str:
    case Check::StrOrNone:
      return &PyUnicode_Type;
    case Check::Int:
    case Check::IntOrNone:
      return &PyLong_Type;
    case Check::List:
    case Check::ListOrNone:
      return &PyList_Type;
    case Check::Dict:
    case Check::DictOrNone:
      return &PyDict_Type;
    case Check::FloatOrNone:
      return &PyFloat_Type;
    default:
      return nullptr;
  }
}

bool allows_none(Check c) {
  return c == Check::FloatOrNone || c == Check::StrOrNone || c == Check::IntOrNone ||
         c == Check::ListOrNone || c == Check::DictOrNone;
}

void check_values(const FunctionDecl& decl, Ref* values, Py_ssize_t np);

// `def f(a, b=1, *rest)`: the positionals beyond the fixed parameters become the tuple `rest`;
// keywords bind only fixed parameters not given by position (the name `rest` is unexpected).
void parse_varargs(FunctionObject* f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   Ref* values) {
  const FunctionDecl& decl = *f->decl;
  const char* fname = decl.name;
  const Py_ssize_t nfixed = static_cast<Py_ssize_t>(decl.params.size()) - 1;
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;

  PyObject* defaults = f->defaults;
  Py_ssize_t ndef = (defaults && PyTuple_Check(defaults)) ? PyTuple_GET_SIZE(defaults) : 0;
  // A __defaults__ longer than the parameters gives its last items, as for a def.
  const Py_ssize_t skip = ndef > nfixed ? ndef - nfixed : 0;
  ndef -= skip;
  const Py_ssize_t nreq = nfixed - ndef;
  const Py_ssize_t npos = nargs < nfixed ? nargs : nfixed;

  for (Py_ssize_t i = 0; i < npos; ++i) values[i] = Ref::borrow(args[i]);
  Ref rest = check(PyTuple_New(nargs - npos));
  for (Py_ssize_t i = npos; i < nargs; ++i) {
    Py_INCREF(args[i]);
    PyTuple_SET_ITEM(rest.get(), i - npos, args[i]);
  }
  values[nfixed] = std::move(rest);

  if (nkw == 0) {
    if (nargs < nreq) raise_argtuple(fname, false, nreq, nfixed, nargs);
  } else {
    PyObject* const* kwvalues = args + nargs;
    for (Py_ssize_t i = npos; i < nfixed; ++i) {
      PyObject* v = find_keyword(kwnames, kwvalues, PyTuple_GET_ITEM(f->argnames, i));
      if (v) values[i] = Ref::borrow(v);
      else if (i < nreq) raise_argtuple(fname, false, nreq, nfixed, i);
    }
    for (Py_ssize_t j = 0; j < nkw; ++j) {
      PyObject* k = PyTuple_GET_ITEM(kwnames, j);
      if (!PyUnicode_Check(k)) raise(PyExc_TypeError, "%.200s() keywords must be strings", fname);
      Py_ssize_t idx = find_param(f->argnames, k);
      if (idx >= npos && idx < nfixed) continue;
      if (idx >= 0 && idx < npos)
        raise(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", fname, k);
      raise(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname, k);
    }
  }

  for (Py_ssize_t i = npos; i < nfixed; ++i)
    if (!values[i]) values[i] = Ref::borrow(PyTuple_GET_ITEM(defaults, skip + i - nreq));

  check_values(decl, values, nfixed);
}

void parse(FunctionObject* f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Ref* values) {
  const FunctionDecl& decl = *f->decl;
  if (decl.varargs && !decl.params.empty()) {
    parse_varargs(f, args, nargs, kwnames, values);
    return;
  }
  const char* fname = decl.name;
  const Py_ssize_t nall = static_cast<Py_ssize_t>(decl.params.size());
  // The positional-or-keyword parameters; keyword-only ones follow them.
  const Py_ssize_t np = nall - static_cast<Py_ssize_t>(decl.kwonly);
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;

  if (nall == 0) {
    if (nkw > 0) raise(PyExc_TypeError, "%.200s() takes no keyword arguments", fname);
    if (nargs > 0) raise(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", fname, nargs);
    return;
  }

  PyObject* defaults = f->defaults;
  Py_ssize_t ndef = (defaults && PyTuple_Check(defaults)) ? PyTuple_GET_SIZE(defaults) : 0;
  const Py_ssize_t skip = ndef > np ? ndef - np : 0;
  ndef -= skip;
  const Py_ssize_t nreq = np - ndef;
  const bool exact = nreq == np;

  if (nargs > np) raise_argtuple(fname, exact, nreq, np, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = Ref::borrow(args[i]);

  if (nkw == 0) {
    if (nargs < nreq) raise_argtuple(fname, exact, nreq, np, nargs);
  } else {
    PyObject* const* kwvalues = args + nargs;
    Py_ssize_t matched = 0;
    for (Py_ssize_t i = nargs; i < nall; ++i) {
      PyObject* v = find_keyword(kwnames, kwvalues, PyTuple_GET_ITEM(f->argnames, i));
      if (v) {
        values[i] = Ref::borrow(v);
        ++matched;
      } else if (i < nreq) {
        // The count given is the number of leading parameters before the first missing one.
        raise_argtuple(fname, exact, nreq, np, i);
      }
    }
    if (matched < nkw) check_leftover_keywords(fname, f->argnames, kwnames, nargs);
  }

  for (Py_ssize_t i = nargs; i < np; ++i)
    if (!values[i]) values[i] = Ref::borrow(PyTuple_GET_ITEM(defaults, skip + i - nreq));
  // Held: a key's __eq__ that a lookup runs may put other keyword defaults in their place.
  const Ref kwdefaults = Ref::borrow(f->kwdefaults);
  for (Py_ssize_t i = np; i < nall; ++i) {
    if (values[i]) continue;
    PyObject* name = PyTuple_GET_ITEM(f->argnames, i);
    PyObject* v = kwdefaults ? PyDict_GetItemWithError(kwdefaults.get(), name) : nullptr;
    if (!v) {
      check_no_error();
      raise(PyExc_TypeError, "%s() needs keyword-only argument %U", fname, name);
    }
    values[i] = Ref::borrow(v);
  }

  check_values(decl, values, nall);
}

// The entry tests of the first `np` parameters: float conversions first, then exact types.
void check_values(const FunctionDecl& decl, Ref* values, Py_ssize_t np) {
  for (Py_ssize_t i = 0; i < np; ++i) {
    if (decl.params[i].check != Check::ToFloat) continue;
    PyObject* v = values[i].get();
    if (PyFloat_CheckExact(v)) continue;
    double d = PyFloat_AsDouble(v);
    if (d == -1.0 && PyErr_Occurred()) throw ErrorAlreadySet{};
    values[i] = check(PyFloat_FromDouble(d));
  }

  for (Py_ssize_t i = 0; i < np; ++i) check_argument(decl.params[i], values[i].get());
}

// Bodies call module globals, which may lead straight back into a function of ours without
// any Python frame in between (a global rebound to another function of ours): each call counts
// against the interpreter's recursion limit, so that runaway recursion is a RecursionError and
// not a stack overflow. From 3.12 that limit counts C levels sized for the interpreter's own
// small C frames (about 800 bytes each within 8 MB); a call of ours with its body takes a few
// times that, so there it counts as several levels.
#if PY_VERSION_HEX >= 0x030C0000
constexpr int kRecursionLevels = 4;
#else
constexpr int kRecursionLevels = 1;
#endif

class RecursionGuard {
  int entered_ = 0;

 public:
  bool enter() {
    for (; entered_ < kRecursionLevels; ++entered_)
      if (Py_EnterRecursiveCall(" while calling a Python object")) return false;
    return true;
  }
  ~RecursionGuard() {
    if (!thread_may_touch_objects()) return;
    for (; entered_ > 0; --entered_) Py_LeaveRecursiveCall();
  }
};

PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  return at_boundary<PyObject*>(nullptr, [&] {
    RecursionGuard guard;
    if (!guard.enter()) throw ErrorAlreadySet{};
    Ref values[kMaxParams];
    parse(f, args, PyVectorcall_NARGS(nargsf), kwnames, values);
    Args parsed{f, values};
    return f->decl->body(parsed).release();
  });
}

// ---- type slots ----

// The references that the cycle collector clears; the names stay (see fn_clear).
constexpr PyObject* FunctionObject::*kClearedFields[] = {
    &FunctionObject::module,      &FunctionObject::doc,     &FunctionObject::defaults, &FunctionObject::kwdefaults,
    &FunctionObject::annotations, &FunctionObject::globals, &FunctionObject::code,     &FunctionObject::dict};

int fn_traverse(PyObject* self, visitproc visit, void* arg) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(f->name);
  Py_VISIT(f->qualname);
  for (PyObject* FunctionObject::*field : kClearedFields) Py_VISIT(f->*field);
  Py_VISIT(f->argnames);
  return 0;
}

int fn_clear(PyObject* self) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  // The collector may hand a cleared function to code that still runs (finalizers, weakref
  // callbacks): like a def, it keeps string names, so repr and pickling stay safe. The
  // parameter names are exact strings and cannot be part of a cycle: they stay too.
  // (Should the empty string not be had, the old names stay: a str subclass in a cycle is
  // cleared by its own type.)
  if (PyObject* empty = PyUnicode_New(0, 0)) {
    Py_INCREF(empty);
    Py_XSETREF(f->name, empty);
    Py_XSETREF(f->qualname, empty);
  } else {
    PyErr_Clear();
  }
  for (PyObject* FunctionObject::*field : kClearedFields) Py_CLEAR(f->*field);
  return 0;
}

void fn_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  auto* f = reinterpret_cast<FunctionObject*>(self);
  if (f->weakrefs) PyObject_ClearWeakRefs(self);
  fn_clear(self);
  Py_CLEAR(f->name);
  Py_CLEAR(f->qualname);
  Py_CLEAR(f->argnames);
  PyObject_GC_Del(self);
  Py_DECREF(tp);
}

PyObject* fn_repr(PyObject* self) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

PyObject* fn_descr_get(PyObject* self, PyObject* obj, PyObject* /*type*/) {
  if (obj == nullptr || obj == Py_None) {
    Py_INCREF(self);
    return self;
  }
  return PyMethod_New(self, obj);
}

// Attribute access that mirrors a Python function's rules for each slot.
template <PyObject* FunctionObject::*Field>
PyObject* get_field(PyObject* self, void*) {
  PyObject* v = reinterpret_cast<FunctionObject*>(self)->*Field;
  if (!v) v = Py_None;
  Py_INCREF(v);
  return v;
}

// A slot that holds an object of one type (`type_text` in the message); an optional one holds
// nothing when set to None or deleted.
int set_typed_field(PyObject* self, PyObject* value, PyObject* FunctionObject::*field, PyTypeObject* type,
                    const char* type_text, const char* what, bool optional) {
  if (optional && value == Py_None) value = nullptr;
  if ((!value && !optional) || (value && !PyObject_TypeCheck(value, type))) {
    PyErr_Format(PyExc_TypeError, "%s must be set to a %s object", what, type_text);
    return -1;
  }
  auto* f = reinterpret_cast<FunctionObject*>(self);
  Py_XINCREF(value);
  Py_XSETREF(f->*field, value);
  return 0;
}

int set_name(PyObject* self, PyObject* value, void*) {
  return set_typed_field(self, value, &FunctionObject::name, &PyUnicode_Type, "string", "__name__", false);
}
int set_qualname(PyObject* self, PyObject* value, void*) {
  return set_typed_field(self, value, &FunctionObject::qualname, &PyUnicode_Type, "string", "__qualname__", false);
}
int set_doc(PyObject* self, PyObject* value, void*) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  PyObject* v = value ? value : Py_None;
  Py_INCREF(v);
  Py_XSETREF(f->doc, v);
  return 0;
}
int set_defaults(PyObject* self, PyObject* value, void*) {
  return set_typed_field(self, value, &FunctionObject::defaults, &PyTuple_Type, "tuple", "__defaults__", true);
}
int set_kwdefaults(PyObject* self, PyObject* value, void*) {
  return set_typed_field(self, value, &FunctionObject::kwdefaults, &PyDict_Type, "dict", "__kwdefaults__", true);
}
PyObject* get_annotations(PyObject* self, void*) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  if (!f->annotations) {
    PyObject* d = PyDict_New();
    if (!d) return nullptr;
    // The allocation may have run a collection and with it Python code that set a dict.
    if (f->annotations) Py_DECREF(d);
    else f->annotations = d;
  }
  Py_INCREF(f->annotations);
  return f->annotations;
}
int set_annotations(PyObject* self, PyObject* value, void*) {
  return set_typed_field(self, value, &FunctionObject::annotations, &PyDict_Type, "dict", "__annotations__", true);
}

// A real code object with the parameter names, compiled from an empty `def`: inspect and
// getfullargspec read co_argcount and co_varnames from it. Built on first access only.
PyObject* build_code(const FunctionDecl& decl) {
  std::string src = "def ";
  src += decl.name;
  src += "(";
  for (size_t i = 0; i < decl.params.size(); ++i) {
    if (i) src += ", ";
    if (decl.varargs && i + 1 == decl.params.size()) src += "*";
    if (decl.kwonly && i + decl.kwonly == decl.params.size()) src += "*, ";
    src += decl.params[i].name;
  }
  src += "):\n    pass\n";
  Ref module_code = check(Py_CompileString(src.c_str(), "<tarnic>", Py_file_input));
  Ref consts = attr(module_code, "co_consts");
  if (!PyTuple_Check(consts.get())) raise_utf8(PyExc_SystemError, "could not build the code object");
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(consts.get()); ++i) {
    PyObject* c = PyTuple_GET_ITEM(consts.get(), i);
    if (PyCode_Check(c)) return Py_NewRef(c);
  }
  raise_utf8(PyExc_SystemError, "could not build the code object");
}

PyObject* get_code(PyObject* self, void*) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  if (!f->code) {
    PyObject* code = at_boundary<PyObject*>(nullptr, [&] { return build_code(*f->decl); });
    if (!code) return nullptr;
    // Compiling may run a collection and with it Python code that asked for it already.
    if (f->code) Py_DECREF(code);
    else f->code = code;
  }
  Py_INCREF(f->code);
  return f->code;
}

PyObject* get_closure(PyObject*, void*) { Py_RETURN_NONE; }

PyObject* fn_reduce(PyObject* self, PyObject*) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  Py_INCREF(f->qualname);
  return f->qualname;
}

PyGetSetDef fn_getset[] = {
    {"__name__", get_field<&FunctionObject::name>, set_name, nullptr, nullptr},
    {"__qualname__", get_field<&FunctionObject::qualname>, set_qualname, nullptr, nullptr},
    {"__doc__", get_field<&FunctionObject::doc>, set_doc, nullptr, nullptr},
    {"__defaults__", get_field<&FunctionObject::defaults>, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_field<&FunctionObject::kwdefaults>, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__globals__", get_field<&FunctionObject::globals>, nullptr, nullptr, nullptr},
    {"__code__", get_code, nullptr, nullptr, nullptr},
    {"__closure__", get_closure, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMemberDef fn_members[] = {
    {"__module__", T_OBJECT, offsetof(FunctionObject, module), 0, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(FunctionObject, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(FunctionObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

PyMethodDef fn_methods[] = {{"__reduce__", fn_reduce, METH_NOARGS, nullptr},
                            {nullptr, nullptr, 0, nullptr}};

PyType_Slot fn_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(fn_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(fn_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(fn_clear)},
    {Py_tp_repr, reinterpret_cast<void*>(fn_repr)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(fn_descr_get)},
    {Py_tp_getset, fn_getset},
    {Py_tp_members, fn_members},
    {Py_tp_methods, fn_methods},
    {0, nullptr}};

PyType_Spec fn_spec = {"tarnic.function", sizeof(FunctionObject), 0,
                       Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                           Py_TPFLAGS_METHOD_DESCRIPTOR,
                       fn_slots};

// One type per shared library; the interpreter keeps it alive through its instances and
// this reference (modules are not unloaded).
PyTypeObject* function_type() {
  static PyTypeObject* type = nullptr;
  if (!type) {
    type = reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(&fn_spec)).release());
  }
  return type;
}

}  // namespace

void check_argument(const Param& param, PyObject* v) {
  PyTypeObject* t = expected_type(param.check);
  if (!t || Py_IS_TYPE(v, t) || (v == Py_None && allows_none(param.check))) return;
  raise(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", param.name,
        t->tp_name, Py_TYPE(v)->tp_name);
}

Ref Default::build(PyObject* module) const {
  switch (kind) {
    case Kind::None:
      return tarnic::none();
    case Kind::Int:
      return tarnic::integer(i);
    case Kind::Float:
      return floating(d);
    case Kind::Bool:
      return tarnic::boolean(i != 0);
    case Kind::Str:
      return str(s);
    case Kind::StrList: {
      Ref l = check(PyList_New(static_cast<Py_ssize_t>(list.size())));
      for (size_t k = 0; k < list.size(); ++k)
        PyList_SET_ITEM(l.get(), static_cast<Py_ssize_t>(k), str(list[k]).release());
      return l;
    }
    case Kind::EmptyDict:
      return dict();
    case Kind::Global: {
      Ref value = attr(module, s);
      if (convert == Convert::Float) return check(PyNumber_Float(value.get()));
      if (convert == Convert::Index) return check(PyNumber_Index(value.get()));
      return value;
    }
    case Kind::Built:
      return builder();
    case Kind::Required:
      break;
  }
  raise_utf8(PyExc_SystemError, "a required parameter has no default");
}

namespace {

// __defaults__: the defaults of the parameters from the first one that has a default (the
// collecting parameter of *args excluded), each made once here.
Ref build_defaults(PyObject* module, const FunctionDecl& decl) {
  size_t n = decl.params.size() - (decl.varargs && !decl.params.empty() ? 1 : 0) - decl.kwonly;
  size_t first = n;
  for (size_t i = 0; i < n; ++i)
    if (decl.params[i].value.given()) {
      first = i;
      break;
    }
  if (first == n) return Ref();
  Ref defaults = check(PyTuple_New(static_cast<Py_ssize_t>(n - first)));
  for (size_t i = first; i < n; ++i) {
    if (!decl.params[i].value.given())
      raise(PyExc_SystemError, "%s(): parameter '%s' without default follows one with a default", decl.name,
            decl.params[i].name);
    PyTuple_SET_ITEM(defaults.get(), static_cast<Py_ssize_t>(i - first), decl.params[i].value.build(module).release());
  }
  return defaults;
}

// __kwdefaults__: the defaults of the keyword-only parameters by name; none without them.
Ref build_kwdefaults(PyObject* module, const FunctionDecl& decl) {
  if (!decl.kwonly) return Ref();
  Ref kwdefaults = dict();
  for (size_t i = decl.params.size() - decl.kwonly; i < decl.params.size(); ++i)
    if (decl.params[i].value.given()) set_item(kwdefaults, decl.params[i].name, decl.params[i].value.build(module));
  return kwdefaults;
}

}  // namespace

Ref make_function(PyObject* module, const FunctionDecl& decl) {
  if (decl.params.size() > kMaxParams) raise_utf8(PyExc_SystemError, "too many parameters");
  if (decl.kwonly && (decl.varargs || decl.kwonly > decl.params.size()))
    raise_utf8(PyExc_SystemError, "keyword-only parameters need a fixed parameter list");
  Ref defaults = build_defaults(module, decl);
  Ref kwdefaults = build_kwdefaults(module, decl);
  PyTypeObject* type = function_type();
  Ref self = check(PyType_GenericAlloc(type, 0));
  auto* f = reinterpret_cast<FunctionObject*>(self.get());
  f->vectorcall = function_vectorcall;
  f->decl = &decl;
  f->name = check(PyUnicode_InternFromString(decl.name)).release();
  Py_INCREF(f->name);
  f->qualname = f->name;
  f->module = check(PyObject_GetAttrString(module, "__name__")).release();
  f->doc = decl.doc ? str(decl.doc).release() : Ref::borrow(Py_None).release();
  f->defaults = defaults ? defaults.release() : nullptr;
  f->kwdefaults = kwdefaults ? kwdefaults.release() : nullptr;
  f->globals = Ref::borrow(PyModule_GetDict(module)).release();

  Ref annotations = dict();
  Ref argnames = check(PyTuple_New(static_cast<Py_ssize_t>(decl.params.size())));
  for (size_t i = 0; i < decl.params.size(); ++i) {
    const Param& p = decl.params[i];
    PyObject* n = PyUnicode_InternFromString(p.name);
    if (!n) throw ErrorAlreadySet{};
    PyTuple_SET_ITEM(argnames.get(), static_cast<Py_ssize_t>(i), n);
    if (p.annotation) check_int(PyDict_SetItem(annotations.get(), n, str(p.annotation).get()));
  }
  if (decl.return_annotation)
    check_int(PyDict_SetItemString(annotations.get(), "return", str(decl.return_annotation).get()));
  f->annotations = annotations.release();
  f->argnames = argnames.release();
  return self;
}

const FunctionDecl* function_decl(PyObject* obj) {
  if (!obj || !Py_IS_TYPE(obj, function_type())) return nullptr;
  return reinterpret_cast<FunctionObject*>(obj)->decl;
}

}  // namespace tarnic
