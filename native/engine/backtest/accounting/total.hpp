// The total of a portfolio's stock rows: per date the sums of the twelve summed columns over the
// stocks, the starting cash added to CASH and TOTAL_VALUE, and the high-water mark (never below
// the starting cash) and drawdown of the total.
#pragma once
#include "backtest/frames/ledger.hpp"

#include <cstdint>
#include <vector>

namespace tarnic::backtest {

// The summed columns, in the order the total is made.
inline constexpr ResultColumn kTotalColumns[] = {R_POSITION, R_FEE,         R_TRADE_TAX,   R_SLIPPAGE,
                                                 R_CASHFLOW, R_CASH,        R_HIST_VALUE,  R_STOCK_VALUE,
                                                 R_TOTAL_VALUE, R_REAL_PROFIT, R_UNREAL_PROFIT, R_PROFIT};

// Appends to `total` the total rows of rows [from, to) of `stocks`, which hold the same dates in
// the same order; the high-water mark goes on from the last row of `total` (or the starting
// cash). Sums beyond int64 raise OverflowError. `symbol` is the code of the rows (borrowed).
void append_total_rows(Ledger& total, const std::vector<const Ledger*>& stocks, size_t from, size_t to,
                       int64_t init_cash, PyObject* symbol);

// The one-row total of a day before the portfolio holds any stock: the cash alone.
Row cash_total_row(int64_t midnight, int64_t cash);

}  // namespace tarnic::backtest
