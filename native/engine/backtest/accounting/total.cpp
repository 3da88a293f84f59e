#include "backtest/accounting/total.hpp"

#include "tarnic/error.hpp"

#include <algorithm>

namespace tarnic::backtest {

void append_total_rows(Ledger& total, const std::vector<const Ledger*>& stocks, size_t from, size_t to,
                       int64_t init_cash, PyObject* symbol) {
  int64_t highwatermark =
      total.size() ? total.value(result_slot(R_HIGHWATERMARK), total.size() - 1) : init_cash;
  total.reserve(total.size() + (to - from));
  for (size_t i = from; i < to; ++i) {
    Row r{};
    r.date = stocks.front()->date(i);
    for (ResultColumn c : kTotalColumns) {
      int64_t sum = 0;
      for (const Ledger* s : stocks) sum = add_i64(sum, s->value(result_slot(c), i));
      r.at(c) = sum;
    }
    r.at(R_CASH) = add_i64(r.at(R_CASH), init_cash);
    r.at(R_TOTAL_VALUE) = add_i64(r.at(R_TOTAL_VALUE), init_cash);
    highwatermark = std::max(highwatermark, r.at(R_TOTAL_VALUE));
    r.at(R_HIGHWATERMARK) = highwatermark;
    r.at(R_DRAWDOWN) = sub_i64(highwatermark, r.at(R_TOTAL_VALUE));
    total.append(r, symbol);
  }
}

Row cash_total_row(int64_t midnight, int64_t cash) {
  Row r{};
  r.date = midnight;
  r.at(R_CASH) = cash;
  r.at(R_TOTAL_VALUE) = cash;
  r.at(R_HIGHWATERMARK) = cash;
  return r;
}

}  // namespace tarnic::backtest
