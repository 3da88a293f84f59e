// The checks of a backtest's arguments that are not about a day: the exact int of a parameter,
// the costs, and what the single-stock and the portfolio runs ask of their order, starting cash
// and dates.
#pragma once
#include "tarnic/call.hpp"

#include <cstddef>

namespace tarnic::backtest {

class Globals;  // hooks.hpp

constexpr const char* kOrderNeitherFrameNorFunction = "order 인수는 데이터프레임이나 함수이어야 함";

// The exact-type check of an int parameter of the one-day update, for values that reach it
// from elsewhere (an order function's answer, the starting cash of a frame).
void check_exact_int(PyObject* v, const char* name);
// The checks of the costs made before any day is stepped: a rate that is no number, negative or
// infinite is refused, and so is a negative slippage.
void check_costs(PyObject* broker_fee_percent, PyObject* exchange_fee_percent, PyObject* trade_tax_percent,
                 PyObject* slippage_tick);

// ValueError unless the starting cash is at least 0.
void check_init_cash(PyObject* init_cash);

// The first `count` parameters of an order function are named `expected`, in this order: else
// ValueError(too_few) where it has fewer, or the message of the first that is named otherwise.
// `inspect` is looked up in `names`.
void check_order_function_params(const Globals& names, PyObject* order_function, const char* const* expected,
                                 const char* const* messages, size_t count, const char* too_few);

// The dates of a run with an order function: both given, each as `_date2dt` of `names` makes it,
// the start not after the end.
struct DateRange {
  Ref start, end;
};
DateRange order_function_range(const Globals& names, PyObject* start_date, PyObject* end_date);

}  // namespace tarnic::backtest
