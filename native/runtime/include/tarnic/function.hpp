// The function type of every public function: a callable that looks like a Python function to
// inspect, help(), pickle and functools, with argument parsing driven by a table.
#pragma once
#include "tarnic/call.hpp"

#include <cstdint>
#include <vector>

namespace tarnic {

// The entry test of a parameter, applied after parsing: first every ToFloat parameter is
// converted in declared order, then the exact-type tests run in declared order.
enum class Check : uint8_t {
  None,
  Str,
  Int,
  List,
  Dict,
  ToFloat,      // plain `float`: any real number, passed on as a new float
  FloatOrNone,  // `Optional[float]`: exactly a float or None
  StrOrNone,
  IntOrNone,
  ListOrNone,
  DictOrNone,
};

struct Param {
  const char* name;
  const char* annotation;  // nullptr: the parameter has no annotation
  Check check = Check::None;
};

struct FunctionObject;

// What a body sees: the parsed argument values (owned by the call) and the module namespace.
struct Frame {
  FunctionObject* fn;
  Ref* values;

  PyObject* operator[](size_t i) const { return values[i].get(); }
  // Replaces a local value (typed locals, reassigned parameters).
  void set(size_t i, Ref v) { values[i] = std::move(v); }
  PyObject* globals() const;
  // Module attribute, else builtin, else NameError: looked up at every call so that patched
  // module names take effect.
  Ref global(const Name& name) const;
};

using Body = Ref (*)(Frame&);

struct FunctionSpec {
  const char* name;  // the name in error texts, whatever __name__ becomes later
  std::vector<Param> params;
  const char* return_annotation;  // nullptr: none
  const char* doc;                // nullptr: __doc__ is None
  Body body;
  // The last parameter collects the positionals beyond the others as a tuple (`*name`);
  // keyword arguments then bind only the parameters before it.
  bool varargs = false;
};

// Builds a function object for `decl` in `module` (whose namespace becomes __globals__).
// `defaults` is a tuple for the trailing parameters, or empty for none.
Ref make_function(PyObject* module, const FunctionSpec& decl, Ref defaults = Ref());

// The table behind a function object that make_function made in this shared library; nullptr
// for any other object (a module attribute replaced by other code, a wrapper, ...).
const FunctionSpec* function_decl(PyObject* obj);

}  // namespace tarnic
