// tarnic.analysis.stock.backtest.const: the cost defaults of the daily backtests and the
// schemas of the result and position frames (from the engine's column tables), with one empty
// frame of each.
//
// No __all__: the backtest modules star-import this module and get every public name.
#include "backtest/accounting/schema.hpp"
#include "tarnic/runtime.hpp"

using namespace tarnic;
using tarnic::backtest::Column;
using tarnic::backtest::Kind;

namespace {

const Name n_dtype("dtype"), n_zeros("zeros"), n_empty("empty"), n_int64("int64"), n_float64("float64"),
    n_DataFrame("DataFrame");

// A list of (name, type) pairs that numpy's structured-dtype constructor accepts; the
// portfolio backtest builds zero-filled frames of any length from it the same way.
template <size_t N>
Ref schema(PyObject* np, const Column (&columns)[N]) {
  Ref datetime_ns = call(attr(np, n_dtype), {str("datetime64[ns]")});
  Ref text = Ref::borrow(reinterpret_cast<PyObject*>(&PyUnicode_Type));
  Ref int64 = attr(np, n_int64);
  Ref float64 = attr(np, n_float64);
  Ref boolean_type = Ref::borrow(reinterpret_cast<PyObject*>(&PyBool_Type));
  Ref out = check(PyList_New(0));
  for (const Column& c : columns) {
    const Ref* type = nullptr;
    switch (c.kind) {
      case Kind::Datetime: type = &datetime_ns; break;
      case Kind::Text: type = &text; break;
      case Kind::Int64: type = &int64; break;
      case Kind::Float64: type = &float64; break;
      case Kind::Bool: type = &boolean_type; break;
    }
    check_int(PyList_Append(out.get(), tuple({str(c.name), *type}).get()));
  }
  return out;
}

Ref empty_frame(PyObject* np, PyObject* pd, PyObject* info) {
  Ref structured = call(attr(np, n_dtype), {info});
  Ref rows = call(attr(np, n_zeros), {integer(0)}, {{n_dtype, structured}});
  Ref frame = call(attr(pd, n_DataFrame), {rows});
  labels_as_objects(frame);
  // SYMBOL an object column on every pandas: pandas 2 holds the zero-width text field so, pandas 3
  // would make it its str dtype.
  Ref object_type = Ref::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  set_item(frame, "SYMBOL", call(attr(np, n_empty), {integer(0)}, {{n_dtype, object_type}}));
  return frame;
}

void exec_const(Module& m) {
  m.import_as("numpy", "np");
  m.import_as("pandas", "pd");

  m.set("BACKTEST_BROKER_FEE_PERCENT", floating(0.0));
  m.set("BACKTEST_EXCHANGE_FEE_PERCENT", floating(0.0));
  m.set("BACKTEST_TRADE_TAX_PERCENT", floating(0.0));
  m.set("BACKTEST_SLIPPAGE_TICK", integer(0));

  Ref np = m.get("np");
  m.set("DF_RESULT_INFO", schema(np.get(), backtest::kResultSchema));
  m.set("DF_POSITION_INFO", schema(np.get(), backtest::kPositionSchema));

  // Each step reads the names bound so far, as the body of a plain module would.
  m.set("EMPTY_DF_RESULT", empty_frame(m.get("np").get(), m.get("pd").get(), m.get("DF_RESULT_INFO").get()));
  m.set("EMPTY_DF_POSITION",
        empty_frame(m.get("np").get(), m.get("pd").get(), m.get("DF_POSITION_INFO").get()));
}

}  // namespace

TARNIC_MODULE(const, exec_const)
