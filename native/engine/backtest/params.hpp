// The defaults of the cost parameters of the backtest functions: the constants of the module as
// they stand at import, the rates as floats and the tick as an int.
#pragma once
#include "tarnic/function.hpp"

namespace tarnic::backtest {

inline Default broker_fee_default() { return Default::global("BACKTEST_BROKER_FEE_PERCENT", Default::Convert::Float); }
inline Default exchange_fee_default() { return Default::global("BACKTEST_EXCHANGE_FEE_PERCENT", Default::Convert::Float); }
inline Default trade_tax_default() { return Default::global("BACKTEST_TRADE_TAX_PERCENT", Default::Convert::Float); }
inline Default slippage_default() { return Default::global("BACKTEST_SLIPPAGE_TICK", Default::Convert::Index); }

}  // namespace tarnic::backtest
