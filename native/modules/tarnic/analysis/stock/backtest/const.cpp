// tarnic.analysis.stock.backtest.const: the cost defaults of the daily backtests and the
// schemas of the result and position frames, with one empty frame of each.
//
// No __all__: the backtest modules star-import this module and get every public name.
#include "tarnic/runtime.hpp"

using namespace tarnic;

namespace {

const Name n_dtype("dtype"), n_zeros("zeros"), n_int64("int64"), n_float64("float64"),
    n_DataFrame("DataFrame");

struct Column {
  const char* name;
  enum Kind { Datetime, Text, Int64, Float64, Bool } kind;
};

constexpr Column kResultColumns[] = {
    {"DATE", Column::Datetime},       {"SYMBOL", Column::Text},        {"PRICE", Column::Int64},
    {"ORDER", Column::Int64},         {"QTY", Column::Int64},          {"TRADE_PRICE", Column::Int64},
    {"POSITION", Column::Int64},      {"AVG_PRICE", Column::Float64},  {"FEE", Column::Int64},
    {"TRADE_TAX", Column::Int64},     {"SLIPPAGE", Column::Int64},     {"CASHFLOW", Column::Int64},
    {"CASH", Column::Int64},          {"HIST_VALUE", Column::Int64},   {"STOCK_VALUE", Column::Int64},
    {"TOTAL_VALUE", Column::Int64},   {"REAL_PROFIT", Column::Int64},  {"UNREAL_PROFIT", Column::Int64},
    {"PROFIT", Column::Int64},        {"HIGHWATERMARK", Column::Int64}, {"DRAWDOWN", Column::Int64},
};

constexpr Column kPositionColumns[] = {
    {"DATE", Column::Datetime},  {"SYMBOL", Column::Text},     {"QTY", Column::Int64},
    {"TRADE_PRICE", Column::Int64}, {"HIST_VALUE", Column::Int64}, {"FEE", Column::Int64},
    {"NOT_DELETE", Column::Bool},
};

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
      case Column::Datetime: type = &datetime_ns; break;
      case Column::Text: type = &text; break;
      case Column::Int64: type = &int64; break;
      case Column::Float64: type = &float64; break;
      case Column::Bool: type = &boolean_type; break;
    }
    check_int(PyList_Append(out.get(), tuple({str(c.name), *type}).get()));
  }
  return out;
}

Ref empty_frame(PyObject* np, PyObject* pd, PyObject* info) {
  Ref structured = call(attr(np, n_dtype), {info});
  Ref rows = call(attr(np, n_zeros), {integer(0)}, {{n_dtype, structured}});
  return call(attr(pd, n_DataFrame), {rows});
}

void exec_const(Module& m) {
  m.import_as("numpy", "np");
  m.import_as("pandas", "pd");

  m.set("BACKTEST_BROKER_FEE_PERCENT", floating(0.0));
  m.set("BACKTEST_EXCHANGE_FEE_PERCENT", floating(0.0));
  m.set("BACKTEST_TRADE_TAX_PERCENT", floating(0.0));
  m.set("BACKTEST_SLIPPAGE_TICK", integer(0));

  Ref np = m.get("np");
  m.set("DF_RESULT_INFO", schema(np.get(), kResultColumns));
  m.set("DF_POSITION_INFO", schema(np.get(), kPositionColumns));

  // Each step reads the names bound so far, as the body of a plain module would.
  m.set("EMPTY_DF_RESULT", empty_frame(m.get("np").get(), m.get("pd").get(), m.get("DF_RESULT_INFO").get()));
  m.set("EMPTY_DF_POSITION",
        empty_frame(m.get("np").get(), m.get("pd").get(), m.get("DF_POSITION_INFO").get()));
}

}  // namespace

TARNIC_MODULE(const, exec_const)
