// The names a backtest step looks up at every use, so that names other code has replaced take
// effect: a module namespace read as Python reads a function's globals. Below the texts, whose
// warnings look up their category here, and the hooks and stepping, which call out through it.
#pragma once
#include "tarnic/function.hpp"

namespace tarnic::backtest {

// A module namespace as a step reads it (not to be confused with `Name`, one interned string):
// a module attribute, else a builtin, else NameError.
class Globals {
 public:
  virtual ~Globals() noexcept(false) = default;  // as those of subclasses that hold references
  virtual Ref global(const Name& name) const = 0;
};

// The names of the module a function was defined in.
class FunctionGlobals : public Globals {
 public:
  explicit FunctionGlobals(const Args& args) : args_(args) {}
  Ref global(const Name& name) const override { return args_.global(name); }

 private:
  const Args& args_;
};

// The names of a module namespace (its dict) held by reference.
class DictGlobals : public Globals {
 public:
  explicit DictGlobals(Ref globals) : globals_(std::move(globals)) {}
  Ref global(const Name& name) const override;

 private:
  Ref globals_;
};

}  // namespace tarnic::backtest
