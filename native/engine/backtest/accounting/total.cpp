/*
 * Makes the cash-only total row: the cash also stands as total value and high-water mark, so
 * drawdown stays zero.
 */
#include "backtest/accounting/total.hpp"

namespace tarnic::backtest {

Row cash_total_row(int64_t midnight, int64_t cash) {
  Row r{};
  r.date = midnight;
  r.at(R_CASH) = cash;
  r.at(R_TOTAL_VALUE) = cash;
  r.at(R_HIGHWATERMARK) = cash;
  return r;
}

}  // namespace tarnic::backtest
