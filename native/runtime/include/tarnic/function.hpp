// The function type of every public function: a callable that looks like a Python function to
// inspect, help(), pickle and functools, with argument parsing driven by a table.
#pragma once
#include "tarnic/call.hpp"

#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

namespace tarnic {

// The entry test of a parameter, applied after parsing: first every ToFloat parameter is
// converted in declared order, then the exact-type tests run in declared order.
enum class Check : uint8_t {
  Any,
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

// A parameter's default value, turned into a Python object once, when the function is defined.
struct Default {
  enum class Kind : uint8_t { Required, None, Int, Float, Bool, Str, StrList, EmptyDict, Global, Built };
  // How a Global is taken: as it is, as float(value) or as operator.index(value).
  enum class Convert : uint8_t { None, Float, Index };
  Kind kind = Kind::Required;
  Convert convert = Convert::None;
  long long i = 0;
  double d = 0.0;
  const char* s = nullptr;  // Str: the text; Global: the module attribute's name
  std::vector<const char*> list;
  Ref (*builder)() = nullptr;

  static Default required() { return {}; }
  static Default none() { return make(Kind::None); }
  static Default integer(long long v) {
    Default r = make(Kind::Int);
    r.i = v;
    return r;
  }
  static Default number(double v) {
    Default r = make(Kind::Float);
    r.d = v;
    return r;
  }
  static Default boolean(bool v) {
    Default r = make(Kind::Bool);
    r.i = v;
    return r;
  }
  static Default text(const char* v) {
    Default r = make(Kind::Str);
    r.s = v;
    return r;
  }
  // A new list of str, shared by every call that omits the argument (as a `def` default is).
  static Default columns(std::initializer_list<const char*> v) {
    Default r = make(Kind::StrList);
    r.list = v;
    return r;
  }
  static Default empty_dict() { return make(Kind::EmptyDict); }
  // The module attribute `name` as it stands when the function is defined (a constant frozen at
  // import).
  static Default global(const char* name, Convert convert = Convert::None) {
    Default r = make(Kind::Global);
    r.s = name;
    r.convert = convert;
    return r;
  }
  // An object that only C++ code can build; made once, when the function is defined.
  static Default built(Ref (*fn)()) {
    Default r = make(Kind::Built);
    r.builder = fn;
    return r;
  }

  bool given() const { return kind != Kind::Required; }
  Ref build(PyObject* module) const;

 private:
  static Default make(Kind k) {
    Default r;
    r.kind = k;
    return r;
  }
};

struct Param {
  const char* name;
  const char* annotation;  // nullptr: the parameter has no annotation
  Check check = Check::Any;
  Default value = {};      // Required unless given
};

// The parameter table of a function whose body reads its arguments through the enum whose
// last enumerator `Count` follows the parameters: the two cannot drift apart.
template <auto Count, size_t N>
std::vector<Param> param_table(const Param (&params)[N]) {
  static_assert(static_cast<size_t>(Count) == N, "the argument enum does not match the parameter table");
  return std::vector<Param>(params, params + N);
}

struct FunctionObject;

// What a body sees: the parsed argument values (owned by the call) and the module namespace.
// Arguments are read by the enumerators of the function's argument enum; a bare number does not
// compile. Table-driven engines that walk the parameters use `at`.
struct Args {
  FunctionObject* fn;
  Ref* values;

  template <class Arg, std::enable_if_t<std::is_enum_v<Arg>, int> = 0>
  PyObject* operator[](Arg arg) const {
    return values[static_cast<size_t>(arg)].get();
  }
  PyObject* at(size_t i) const { return values[i].get(); }
  // Module attribute, else builtin, else NameError: looked up at every call so that patched
  // module names take effect.
  Ref global(const Name& name) const;
};

using Body = Ref (*)(Args&);

struct FunctionDecl {
  const char* name;  // the name in error texts, whatever __name__ becomes later
  std::vector<Param> params;
  const char* return_annotation;  // nullptr: none
  const char* doc;                // nullptr: __doc__ is None
  Body body;
  // The last parameter collects the positionals beyond the others as a tuple (`*name`);
  // keyword arguments then bind only the parameters before it.
  bool varargs = false;
  // The last `kwonly` parameters follow a bare `*`: bound by keyword only, their defaults in
  // __kwdefaults__ (not with varargs).
  size_t kwonly = 0;
};

// The entry test of an exact type that a call makes of the value of `param`: the TypeError
// that names the parameter, the type it takes and the one given; nothing for a value it takes
// (or a parameter of no exact type).
void check_argument(const Param& param, PyObject* value);

// Builds a function object for `decl` in `module` (whose namespace becomes __globals__); its
// __defaults__ are made from the trailing parameters' defaults.
Ref make_function(PyObject* module, const FunctionDecl& decl);

// The table behind a function object that make_function made in this shared library; nullptr
// for any other object (a module attribute replaced by other code, a wrapper, ...).
const FunctionDecl* function_decl(PyObject* obj);

}  // namespace tarnic
