// Filling one stock's result rows to a calendar of dates (the portfolio brings every stock's result
// frame onto the dates of the whole portfolio). A calendar entry earlier than the stock's first row
// gets a zero row (nothing held; only the day's close); a day the rows lack gets a row carried from
// the row before it: after the last row the holding of the lots, between two rows the holding of
// the row before, in both cases with its cash and cost, valued at the day's close.
//
// The rows are any store of result rows (the ledger of frames/ledger.hpp): `size()`, `dates()`,
// `value(slot, i)` and `avg_price(i)` of row `i`, and `append`, `insert` and `prepend` of rows
// with the stock code they carry, of its type `Code`.
#pragma once
#include "backtest/accounting/book.hpp"
#include "backtest/accounting/dates.hpp"
#include "backtest/accounting/exact.hpp"
#include "backtest/accounting/schema.hpp"
#include "tarnic/error.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <unordered_set>
#include <vector>

namespace tarnic::backtest {

// One entry of the calendar: the midnight of its day, and whether the entry itself lies before the
// first date of the rows (the caller compares, as the entries may be of any kind).
struct CalendarEntry {
  int64_t midnight;
  bool before_first;
};

// The closes the filled rows are valued at.
class FillCloses {
 public:
  virtual ~FillCloses() noexcept(false) = default;  // as those of subclasses that hold references
  // The close of the day whose midnight is `midnight`; false when there is none.
  virtual bool close(int64_t midnight, int64_t& price) = 0;
};

struct FillOutcome {
  size_t added = 0;
  // Midnights of carried rows that had no close and took the price of the row before, in the
  // order the rows were made.
  std::vector<int64_t> without_close;
};

namespace fill_detail {

// The days of the rows (zero rows are kept apart: they make no day present), looked up by binary
// search while the rows are in date order, else in a set made on first need.
template <class Rows>
class Days {
 public:
  Days(const Rows& rows, bool ascending) : rows_(rows), ascending_(ascending) {}
  bool ascending() const { return ascending_; }
  bool has(int64_t midnight) {
    const int64_t* d = rows_.dates();
    const size_t n = rows_.size();
    // A portfolio fills mostly the days after the last row, and has a row of the last day of
    // every stock it stepped that day.
    if (ascending_)
      return n != 0 && midnight <= d[n - 1] && (midnight == d[n - 1] || std::binary_search(d, d + n, midnight));
    if (!set_) set_ = std::make_unique<std::unordered_set<int64_t>>(d, d + rows_.size());
    return set_->count(midnight) != 0;
  }
  void add(int64_t midnight) {
    if (set_) set_->insert(midnight);
  }
  // A row inserted at `at`: the binary searches hold while it lies strictly between its neighbours.
  void inserted(size_t at) {
    if (!ascending_) return;
    const int64_t* d = rows_.dates();
    if ((at > 0 && !(d[at - 1] < d[at])) || (at + 1 < rows_.size() && !(d[at] < d[at + 1]))) ascending_ = false;
  }

 private:
  const Rows& rows_;
  bool ascending_;
  // Made on first need only: the days of rows in date order, asked of every stock on every day,
  // cost no more than the search.
  std::unique_ptr<std::unordered_set<int64_t>> set_;
};

// Where a row of the day `midnight` goes: before the first row dated later, else at the end.
template <class Rows>
size_t place_of(const Rows& rows, bool ascending, int64_t midnight) {
  const int64_t* d = rows.dates();
  const size_t n = rows.size();
  if (ascending) return n == 0 || midnight > d[n - 1] ? n : static_cast<size_t>(std::upper_bound(d, d + n, midnight) - d);
  for (size_t i = 0; i < rows.size(); ++i)
    if (d[i] != kNaT && d[i] > midnight) return i;
  return rows.size();
}

// A zero row of the day `midnight` (nothing held; only the day's close).
inline Row zero_row(int64_t midnight, FillCloses& closes, bool prices_known) {
  Row r{};
  r.date = midnight;
  int64_t price = 0;
  if (prices_known && closes.close(midnight, price)) r.at(R_PRICE) = price;
  return r;
}

// What a carried row takes of the row before it.
struct CarriedFrom {
  int64_t position, cash, hist_value, total_value, profit, highwatermark;
  double avg_price;  // read only where `position` is not 0
};

}  // namespace fill_detail

inline Carry Carry::of(const fill_detail::CarriedFrom& from) {
  return Carry{true, from.cash, from.total_value, from.profit, from.highwatermark};
}

namespace fill_detail {

inline CarriedFrom carried_source(const Row& r) {
  return CarriedFrom{r.at(R_POSITION),    r.at(R_CASH),   r.at(R_HIST_VALUE),     r.at(R_TOTAL_VALUE),
                     r.at(R_PROFIT),      r.at(R_HIGHWATERMARK), r.avg_price};
}

// The columns of row `from` of `rows` that a carried row takes. Only those are read: in a ledger
// each lies in cache lines of its own, and a portfolio carries most of its stocks every day.
template <class Rows>
CarriedFrom carried_source(const Rows& rows, size_t from) {
  auto last = [&](ResultColumn c) { return rows.value(result_slot(c), from); };
  const int64_t position = last(R_POSITION);
  return CarriedFrom{position,     last(R_CASH),   last(R_HIST_VALUE), last(R_TOTAL_VALUE),
                     last(R_PROFIT), last(R_HIGHWATERMARK), position != 0 ? rows.avg_price(from) : 0.0};
}

// What a row carried from `prev` (what the stock's row before holds), holding `position` shares
// valued at `price`, works out: the average price following the count of shares (a split or
// merge), the values running on from `prev`; its cash and book value are `prev`'s. The one rule
// of a day a stock is carried to, whether filled row by row or written with a stretch of
// untouched days (column by column, from these alone).
struct Carried {
  double avg_price = 0.0;
  RowValues v;
};

inline Carried carry(const CarriedFrom& prev, int64_t position, int64_t price) {
  Carried c;
  if (prev.position != 0) {
    // Lots that fell to no shares leave no average.
    const double ratio = true_divide(position, prev.position);
    c.avg_price = ratio == 0.0 ? 0.0 : prev.avg_price / ratio;
  }
  c.v = value_row(prev.cash, position, price, prev.hist_value, prev.total_value, prev.profit, prev.highwatermark);
  return c;
}

// What the next carried row takes of a row carried so.
inline CarriedFrom carried_next(const CarriedFrom& prev, const Carried& c, int64_t position) {
  return CarriedFrom{position, prev.cash, prev.hist_value, c.v.total_value, c.v.profit, c.v.highwatermark,
                     c.avg_price};
}

// The int columns a carried row takes values in; the others are zero.
constexpr ResultColumn kCarriedValues[] = {R_PRICE,       R_POSITION,    R_CASH,         R_HIST_VALUE,
                                           R_STOCK_VALUE, R_TOTAL_VALUE, R_UNREAL_PROFIT, R_PROFIT,
                                           R_HIGHWATERMARK, R_DRAWDOWN};
constexpr int kCarriedZeros = kResultInts - static_cast<int>(std::size(kCarriedValues));
constexpr std::array<int, kCarriedZeros> zero_slots() {
  std::array<int, kCarriedZeros> out{};
  size_t k = 0;
  for (int slot = 0; slot < kResultInts; ++slot) {
    bool valued = false;
    for (ResultColumn c : kCarriedValues) valued = valued || result_slot(c) == slot;
    if (!valued) out.at(k++) = slot;  // more than kCarriedZeros does not compile
  }
  return out;
}
constexpr std::array<int, kCarriedZeros> kZeroSlots = zero_slots();
// Every int column, as CarriedColumns writes them: for rows grown to be written column by column,
// none is zeroed beforehand (a few rows at a time, a memset of each zero column costs more than
// the stores).
constexpr uint64_t kCarriedColumns = (uint64_t{1} << kResultInts) - 1;

// The one writer of carried rows: the columns of rows from `at` on (a store of rows column by
// column: `column(slot)` and `avg_column()`, as a ledger grown for them with kCarriedColumns), or
// of one Row. Row by row (fill_to_calendar) or column by column (a portfolio's days after a
// stock's last row, and its stretches of untouched days), a carried row is written here.
struct CarriedColumns {
  template <class Rows>
  CarriedColumns(Rows& rows, size_t at)
      : price(rows.column(result_slot(R_PRICE)) + at), held(rows.column(result_slot(R_POSITION)) + at),
        cash(rows.column(result_slot(R_CASH)) + at), hist(rows.column(result_slot(R_HIST_VALUE)) + at),
        stock_value(rows.column(result_slot(R_STOCK_VALUE)) + at),
        total_value(rows.column(result_slot(R_TOTAL_VALUE)) + at),
        unreal(rows.column(result_slot(R_UNREAL_PROFIT)) + at), profit(rows.column(result_slot(R_PROFIT)) + at),
        highwatermark(rows.column(result_slot(R_HIGHWATERMARK)) + at),
        drawdown(rows.column(result_slot(R_DRAWDOWN)) + at), avg(rows.avg_column() + at) {
    for (size_t k = 0; k < kZeroSlots.size(); ++k) zero[k] = rows.column(kZeroSlots[k]) + at;
  }
  explicit CarriedColumns(Row& r)
      : price(&r.at(R_PRICE)), held(&r.at(R_POSITION)), cash(&r.at(R_CASH)), hist(&r.at(R_HIST_VALUE)),
        stock_value(&r.at(R_STOCK_VALUE)), total_value(&r.at(R_TOTAL_VALUE)), unreal(&r.at(R_UNREAL_PROFIT)),
        profit(&r.at(R_PROFIT)), highwatermark(&r.at(R_HIGHWATERMARK)), drawdown(&r.at(R_DRAWDOWN)),
        avg(&r.avg_price) {
    for (size_t k = 0; k < kZeroSlots.size(); ++k) zero[k] = &r.ints[kZeroSlots[k]];
  }
  // Row `i` carried from `prev`, holding `position` shares at the close `close` (carry's values,
  // its other columns zero): what the next row takes of it.
  CarriedFrom write(size_t i, const CarriedFrom& prev, int64_t position, int64_t close) const {
    const Carried c = carry(prev, position, close);
    price[i] = close;
    held[i] = position;
    cash[i] = prev.cash;
    hist[i] = prev.hist_value;
    stock_value[i] = c.v.stock_value;
    total_value[i] = c.v.total_value;
    unreal[i] = c.v.unreal_profit;
    profit[i] = c.v.profit;
    highwatermark[i] = c.v.highwatermark;
    drawdown[i] = c.v.drawdown;
    avg[i] = c.avg_price;
    for (int64_t* z : zero) z[i] = 0;
    return carried_next(prev, c, position);
  }
  int64_t* zero[kCarriedZeros];
  int64_t *price, *held, *cash, *hist, *stock_value, *total_value, *unreal, *profit, *highwatermark, *drawdown;
  double* avg;
};

// The row carried from `prev` to the day `midnight`.
inline Row carried_from(const CarriedFrom& prev, int64_t midnight, int64_t position, int64_t price) {
  Row r{};
  r.date = midnight;
  CarriedColumns(r).write(0, prev, position, price);
  return r;
}

// A row carried from row `from` of `rows` to the day `midnight`, holding `position` shares valued
// at `price`.
template <class Rows>
Row carried_row(const Rows& rows, size_t from, int64_t midnight, int64_t position, int64_t price) {
  return carried_from(carried_source(rows, from), midnight, position, price);
}

}  // namespace fill_detail

// Whether the dates of `rows` ascend strictly.
template <class Rows>
bool dates_ascend(const Rows& rows) {
  const int64_t* d = rows.dates();
  if (rows.size() && d[0] == kNaT) return false;
  for (size_t i = 1; i < rows.size(); ++i)
    if (!(d[i - 1] < d[i])) return false;
  return true;
}

// Whether the calendar entry `e` needs a row in the rows of `days`: it lies before their first
// date, or no row has its day. The one test of whether a stock needs filling, wherever it is asked.
template <class Rows>
bool needs_row(fill_detail::Days<Rows>& days, const CalendarEntry& e) {
  return e.before_first || !days.has(e.midnight);
}

// Whether any of `entries` needs a row in `rows`. `ascending`: the rows' dates ascend strictly
// (binary searches suffice).
template <class Rows>
bool needs_filling(const Rows& rows, bool ascending, const CalendarEntry* entries, size_t n) {
  fill_detail::Days<Rows> days(rows, ascending);
  for (size_t k = 0; k < n; ++k)
    if (needs_row(days, entries[k])) return true;
  return false;
}

// Fills `rows` in place with a row for each of `entries` (in their order) that needs one, each
// made from the rows as they stand (a second missing day is carried from the row added for the
// first). `position_now` is the holding of the lots, for rows after the last one; `symbol` the
// stock's code (borrowed); `closes` gives the prices (`prices_known` false: no price at all, and no day is
// reported as without close). With `origin`, the position of each row among the rows given (or
// -1 for an added row) is kept beside them.
template <class Rows>
FillOutcome fill_to_calendar(Rows& rows, bool ascending, const CalendarEntry* entries, size_t n,
                             int64_t position_now, typename Rows::Code symbol, FillCloses& closes, bool prices_known,
                             std::vector<int64_t>* origin) {
  FillOutcome out;
  const size_t given = rows.size();
  fill_detail::Days<Rows> days(rows, ascending);
  // Zero rows go ahead of the rows given, in the order of the calendar: gathered here and put in
  // front once at the end.
  std::vector<Row> zeros;
  std::vector<uint8_t> added_at;  // 1 where a row of `rows` was added (with `origin` only)
  if (origin) added_at.assign(given, 0);
  for (size_t k = 0; k < n; ++k) {
    const CalendarEntry& e = entries[k];
    if (!needs_row(days, e)) continue;
    if (e.before_first) {
      zeros.push_back(fill_detail::zero_row(e.midnight, closes, prices_known));
      continue;
    }
    const size_t at = fill_detail::place_of(rows, days.ascending(), e.midnight);
    if (at == 0) {
      // earlier than every row: nothing is held yet
      zeros.push_back(fill_detail::zero_row(e.midnight, closes, prices_known));
    } else {
      const size_t from = at - 1;
      // After the last row the holding is the lots' (a split shows there); inside the rows it is
      // the holding of the row before.
      const int64_t position = at == rows.size() ? position_now : rows.value(result_slot(R_POSITION), from);
      int64_t price = 0;
      if (!prices_known || !closes.close(e.midnight, price)) {
        price = rows.value(result_slot(R_PRICE), from);
        if (prices_known) out.without_close.push_back(e.midnight);
      }
      const Row row = fill_detail::carried_row(rows, from, e.midnight, position, price);
      if (at == rows.size()) rows.append(row, symbol);
      else rows.insert(at, row, symbol);
      if (origin) added_at.insert(added_at.begin() + static_cast<std::ptrdiff_t>(at), 1);
      days.inserted(at);
    }
    days.add(e.midnight);
  }
  if (!zeros.empty()) rows.prepend(zeros, symbol);
  out.added = rows.size() - given;
  if (origin) {
    origin->assign(zeros.size(), -1);
    int64_t next = 0;
    for (uint8_t a : added_at) origin->push_back(a ? -1 : next++);
  }
  return out;
}

}  // namespace tarnic::backtest
