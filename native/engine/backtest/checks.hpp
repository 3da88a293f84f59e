// The checks of a backtest's arguments that are not about a day: the exact int of a parameter
// and the costs.
#pragma once
#include "tarnic/call.hpp"

namespace tarnic::backtest {

// The exact-type check of an int parameter of the one-day update, for values that reach it
// from elsewhere (an order function's answer, the starting cash of a frame).
void check_exact_int(PyObject* v, const char* name);
// The checks of the costs made before any day is stepped: a rate that is no number, negative or
// infinite is refused, and so is a negative slippage.
void check_costs(PyObject* broker_fee_percent, PyObject* exchange_fee_percent, PyObject* trade_tax_percent,
                 PyObject* slippage_tick);

}  // namespace tarnic::backtest
