// Reading and writing the attributes of pandas' objects (frames, block managers, blocks, indexes)
// without the attribute hooks pandas puts on frames: from the instance dictionary, or through the
// data descriptor the object's type has for the attribute. The checks of handed-out frames run
// after every call of an order function, so each read is a dictionary lookup or a descriptor call.
//
// Any doubt reads as "not the same": a failed read clears errors of the Exception kind and gives
// null; interrupts and exits (BaseException outside Exception) still reach the caller.
#pragma once
#include "tarnic/call.hpp"

namespace tarnic::backtest {

// The attribute, or null when it cannot be read.
Ref attr_or_null(PyObject* obj, const Name& name);
// The instance dictionary of `obj` (an exact dict), or null.
Ref instance_dict(PyObject* obj);
// `dict[name]` is `expected` (the pointers compared at once, nothing called in between).
bool entry_is(PyObject* dict, const Name& name, PyObject* expected);
// `dict[name]` as a new reference, or null when missing.
Ref entry(PyObject* dict, const Name& name);

// Reads the attribute `name` of objects of one type through the data descriptor the type has for
// it, which a generic attribute lookup finds before anything else; resolved once per type for the
// process. Objects of another type, or of a type with a lookup of its own, are read the generic way.
class Reader {
 public:
  Reader() = default;
  Reader(PyObject* obj, const Name& name) { bind(obj, name); }
  void bind(PyObject* obj, const Name& name);
  Ref get(PyObject* obj) const;
  // The type it was bound to.
  PyTypeObject* type() const { return type_; }
  // Sets the attribute of an object of the type through the descriptor's own setter, where the
  // type sets attributes generically (the descriptor then takes the value before anything else);
  // else the generic way. Raises what the setter raises.
  void set(PyObject* obj, PyObject* value) const;

 private:
  const Name* name_ = nullptr;
  PyTypeObject* type_ = nullptr;
  PyObject* descr_ = nullptr;  // kept for the process with its type
  // A getset descriptor's own getter, called without the descriptor protocol around it.
  getter get_ = nullptr;
  setter set_ = nullptr;
  void* closure_ = nullptr;
};

// Sets an attribute of objects whose type sets attributes generically and has no class attribute
// of that name: straight into the instance dictionary. Other objects are set the generic way.
void set_plain_attr(PyObject* obj, const Name& name, PyObject* value);

// The weak references to `object` (a new list), and their number.
Ref weak_references(const Ref& object);
Py_ssize_t weak_reference_count(const Ref& object);

}  // namespace tarnic::backtest
