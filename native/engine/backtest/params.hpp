// The parameters the backtest functions have in common, declared once: the cost parameters
// (their defaults the constants of the module as they stand at import, the rates as floats and
// the tick as an int), the logging parameters, the starting cash and the flags.
#pragma once
#include "tarnic/function.hpp"

namespace tarnic::backtest::param {

// A stock's code: a str itself, as every step of a stock takes it (a portfolio's steps on its
// books check it as the single-stock update's call does).
inline Param symbol() { return {"symbol", "str", Check::Str}; }
inline Param init_cash() { return {"init_cash", "int", Check::Int, Default::integer(0)}; }
// A flag that is off unless given.
inline Param flag(const char* name) { return {name, "bool", Check::Any, Default::boolean(false)}; }

inline Param broker_fee_percent() {
  return {"broker_fee_percent", "float", Check::ToFloat,
          Default::global("BACKTEST_BROKER_FEE_PERCENT", Default::Convert::Float)};
}
inline Param exchange_fee_percent() {
  return {"exchange_fee_percent", "float", Check::ToFloat,
          Default::global("BACKTEST_EXCHANGE_FEE_PERCENT", Default::Convert::Float)};
}
inline Param trade_tax_percent() {
  return {"trade_tax_percent", "float", Check::ToFloat,
          Default::global("BACKTEST_TRADE_TAX_PERCENT", Default::Convert::Float)};
}
inline Param slippage_tick() {
  return {"slippage_tick", "int", Check::Int, Default::global("BACKTEST_SLIPPAGE_TICK", Default::Convert::Index)};
}

inline Param logger() { return {"logger", "Optional[logging.Logger]", Check::Any, Default::none()}; }
inline Param logname() { return {"logname", "Optional[str]", Check::StrOrNone, Default::none()}; }
inline Param logpath() { return {"logpath", "Optional[str]", Check::StrOrNone, Default::none()}; }
inline Param loglevel() { return {"loglevel", "Optional[int]", Check::IntOrNone, Default::none()}; }
inline Param return_logger() { return {"return_logger", "Optional[bool]", Check::Any, Default::boolean(false)}; }

}  // namespace tarnic::backtest::param
