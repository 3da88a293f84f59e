#include "backtest/frames/attributes.hpp"

#include <vector>

namespace tarnic::backtest {

namespace {

const Name n_getweakrefs("getweakrefs"), n_getweakrefcount("getweakrefcount");

// What a type gives for an attribute name: its data descriptor, or nothing (read the generic way).
struct Resolved {
  PyTypeObject* type;
  const Name* name;
  PyObject* descr;
};

// Types and descriptors resolved so far, kept for the process (a handful: pandas' manager and
// block classes).
std::vector<Resolved>& resolved() {
  static auto* table = new std::vector<Resolved>();
  return *table;
}

PyObject* resolve(PyTypeObject* type, const Name& name) {
  for (const Resolved& r : resolved())
    if (r.type == type && r.name == &name) return r.descr;
  PyObject* descr = nullptr;
  if (type->tp_getattro == PyObject_GenericGetAttr) {
    // Looked up on the type, a data descriptor gives itself.
    Ref d = attr_or_null(reinterpret_cast<PyObject*>(type), name);
    if (d && Py_TYPE(d.get())->tp_descr_get && Py_TYPE(d.get())->tp_descr_set) descr = d.release();
  }
  Py_INCREF(type);
  resolved().push_back({type, &name, descr});
  return descr;
}

// The builtins of the weakref module, kept for the process.
PyObject* weakref_function(const Name& name) { return attr(import_module("_weakref"), name).release(); }

}  // namespace

Ref attr_or_null(PyObject* obj, const Name& name) {
  PyObject* v = PyObject_GetAttr(obj, name.get());
  if (!v) clear_expected(PyExc_Exception);
  return Ref::steal(v);
}

Ref instance_dict(PyObject* obj) {
  PyObject* d = PyObject_GenericGetDict(obj, nullptr);
  if (!d) clear_expected(PyExc_Exception);
  if (d && !PyDict_CheckExact(d)) Py_CLEAR(d);
  return Ref::steal(d);
}

bool entry_is(PyObject* dict, const Name& name, PyObject* expected) {
  PyObject* v = PyDict_GetItemWithError(dict, name.get());
  if (!v && PyErr_Occurred()) clear_expected(PyExc_Exception);
  return v && v == expected;
}

Ref entry(PyObject* dict, const Name& name) {
  PyObject* v = PyDict_GetItemWithError(dict, name.get());
  if (!v && PyErr_Occurred()) clear_expected(PyExc_Exception);
  return Ref::borrow(v);
}

void Reader::bind(PyObject* obj, const Name& name) {
  name_ = &name;
  type_ = Py_TYPE(obj);
  descr_ = resolve(type_, name);
  get_ = nullptr;
  set_ = nullptr;
  closure_ = nullptr;
  if (descr_ && Py_IS_TYPE(descr_, &PyGetSetDescr_Type)) {
    PyGetSetDef* def = reinterpret_cast<PyGetSetDescrObject*>(descr_)->d_getset;
    // The getter is the descriptor's for objects of the type it was found on (a subtype's too).
    if (def && def->get && PyObject_TypeCheck(obj, PyDescr_TYPE(descr_))) {
      get_ = def->get;
      closure_ = def->closure;
      // So is the setter, where setting goes the generic way, which asks the descriptor first.
      if (def->set && type_->tp_setattro == PyObject_GenericSetAttr) set_ = def->set;
    }
  }
}

void Reader::set(PyObject* obj, PyObject* value) const {
  if (set_ && Py_TYPE(obj) == type_) {
    check_int(set_(obj, value, closure_));
    return;
  }
  check_int(PyObject_SetAttr(obj, name_->get(), value));
}

Ref Reader::get(PyObject* obj) const {
  if (!descr_ || Py_TYPE(obj) != type_) return attr_or_null(obj, *name_);
  if (get_) {
    PyObject* v = get_(obj, closure_);
    if (!v) clear_expected(PyExc_Exception);
    return Ref::steal(v);
  }
  PyObject* v = Py_TYPE(descr_)->tp_descr_get(descr_, obj, reinterpret_cast<PyObject*>(type_));
  if (!v) clear_expected(PyExc_Exception);
  return Ref::steal(v);
}

void set_plain_attr(PyObject* obj, const Name& name, PyObject* value) {
  PyTypeObject* type = Py_TYPE(obj);
  // A type whose attributes are set generically, without a class attribute of that name (a
  // descriptor would take the value instead of the dictionary); the last type asked about is
  // remembered, for the process.
  static PyTypeObject* plain_type = nullptr;
  static const Name* plain_name = nullptr;
  if ((type != plain_type || &name != plain_name) && type->tp_setattro == PyObject_GenericSetAttr) {
    Ref class_attr = Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(type), name.get()));
    if (!class_attr) {
      clear_expected(PyExc_AttributeError);
      Py_INCREF(type);
      Py_XDECREF(reinterpret_cast<PyObject*>(plain_type));
      plain_type = type;
      plain_name = &name;
    }
  }
  if (type == plain_type && &name == plain_name) {
    if (Ref d = instance_dict(obj)) {
      check_int(PyDict_SetItem(d.get(), name.get(), value));
      return;
    }
  }
  check_int(PyObject_SetAttr(obj, name.get(), value));
}

Ref weak_references(const Ref& object) {
  static PyObject* getweakrefs = weakref_function(n_getweakrefs);
  Ref refs = call(Ref::borrow(getweakrefs), {object});
  if (!PyList_CheckExact(refs.get())) raise_expected("list", refs.get());
  return refs;
}

Py_ssize_t weak_reference_count(const Ref& object) {
  static PyObject* getweakrefcount = weakref_function(n_getweakrefcount);
  Ref count = check(PyObject_CallOneArg(getweakrefcount, object.get()));
  const Py_ssize_t n = PyLong_AsSsize_t(count.get());
  if (n == -1) check_no_error();
  return n;
}

}  // namespace tarnic::backtest
