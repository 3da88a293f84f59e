// The names a backtest step looks up.
#include "backtest/globals.hpp"

namespace tarnic::backtest {

Ref DictGlobals::global(const Name& name) const {
  PyObject* v = PyDict_GetItemWithError(globals_.get(), name.get());
  if (v) return Ref::borrow(v);
  check_no_error();
  v = PyDict_GetItemWithError(PyEval_GetBuiltins(), name.get());
  if (v) return Ref::borrow(v);
  check_no_error();
  raise(PyExc_NameError, "name '%U' is not defined", name.get());
}

}  // namespace tarnic::backtest
