// The total of a portfolio's stock rows: per date the sums of the twelve summed columns over the
// stocks, the starting cash added to CASH and TOTAL_VALUE, and the high-water mark (never below
// the starting cash) and drawdown of the total. The rows are any store of result rows (the ledger
// of frames/ledger.hpp): `size()`, `date(i)`, `value(slot, i)`, `reserve` and `append` of a row
// with the stock code it carries, of its type `Code`.
#pragma once
#include "backtest/accounting/book.hpp"
#include "backtest/accounting/schema.hpp"
#include "tarnic/error.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarnic::backtest {

// The summed columns, in the order the total is made.
inline constexpr ResultColumn kTotalColumns[] = {R_POSITION, R_FEE,         R_TRADE_TAX,   R_SLIPPAGE,
                                                 R_CASHFLOW, R_CASH,        R_HIST_VALUE,  R_STOCK_VALUE,
                                                 R_TOTAL_VALUE, R_REAL_PROFIT, R_UNREAL_PROFIT, R_PROFIT};

namespace total_detail {
// Their slots among the int columns, known at compile time (looked up per row, they would be
// searched for in the schema each time).
template <size_t... I>
constexpr std::array<int, sizeof...(I)> slots_of(std::index_sequence<I...>) {
  return {result_slot(kTotalColumns[I])...};
}
inline constexpr auto kTotalSlots =
    slots_of(std::make_index_sequence<sizeof(kTotalColumns) / sizeof(kTotalColumns[0])>());
}  // namespace total_detail

// The sums of the summed columns over the stocks' rows of one date, added stock by stock (every
// column's sum in the same order as column by column). A sum beyond int64 sets `overflow`: the
// sums are then of no use, and the row is summed again the checked way, which raises.
struct TotalSums {
  static constexpr size_t kSummed = total_detail::kTotalSlots.size();
  int64_t sums[kSummed] = {};
  bool overflow = false;

  // Unrolled, each column's slot is a constant: a row source that picks its value by slot (a
  // stretch's last day) then reads the one member, without a branch for each column.
  template <class Rows>
  void add(const Rows& stock, size_t i) {
#pragma GCC unroll 32
    for (size_t c = 0; c < kSummed; ++c)
      overflow |= __builtin_add_overflow(sums[c], stock.value(total_detail::kTotalSlots[c], i), &sums[c]);
  }
};

// The total row of date `date` from the sums of row `i` of `stocks` (without overflow: summed
// again from `stocks`, which raises OverflowError), the starting cash added, the high-water mark
// going on from `highwatermark`, which takes the row's.
template <class Rows>
Row total_row(int64_t date, const TotalSums& sums, const std::vector<const Rows*>& stocks, size_t i, int64_t init_cash,
              int64_t& highwatermark) {
  using total_detail::kTotalSlots;
  Row r{};
  r.date = date;
  for (size_t c = 0; c < TotalSums::kSummed; ++c) {
    int64_t sum = sums.sums[c];
    if (sums.overflow) {
      sum = 0;
      for (const Rows* s : stocks) sum = add_i64(sum, s->value(kTotalSlots[c], i));
    }
    r.ints[kTotalSlots[c]] = sum;
  }
  r.at(R_CASH) = add_i64(r.at(R_CASH), init_cash);
  r.at(R_TOTAL_VALUE) = add_i64(r.at(R_TOTAL_VALUE), init_cash);
  highwatermark = std::max(highwatermark, r.at(R_TOTAL_VALUE));
  r.at(R_HIGHWATERMARK) = highwatermark;
  r.at(R_DRAWDOWN) = sub_i64(highwatermark, r.at(R_TOTAL_VALUE));
  return r;
}

// The high-water mark the next total row goes on from: that of the last row of `total`, or the
// starting cash.
template <class Rows>
int64_t total_highwatermark(const Rows& total, int64_t init_cash) {
  return total.size() ? total.value(result_slot(R_HIGHWATERMARK), total.size() - 1) : init_cash;
}

// Appends to `total` the total rows of rows [from, to) of `stocks`, which hold the same dates in
// the same order; the high-water mark goes on from the last row of `total` (or the starting
// cash). Sums beyond int64 raise OverflowError. `symbol` is the code of the rows (borrowed).
template <class Rows>
void append_total_rows(Rows& total, const std::vector<const Rows*>& stocks, size_t from, size_t to,
                       int64_t init_cash, typename Rows::Code symbol) {
  int64_t highwatermark = total_highwatermark(total, init_cash);
  total.reserve(total.size() + (to - from));
  for (size_t i = from; i < to; ++i) {
    TotalSums sums;
    for (const Rows* s : stocks) sums.add(*s, i);
    total.append(total_row(stocks.front()->date(i), sums, stocks, i, init_cash, highwatermark), symbol);
  }
}

// The one-row total of a day before the portfolio holds any stock: the cash alone.
Row cash_total_row(int64_t midnight, int64_t cash);

}  // namespace tarnic::backtest
