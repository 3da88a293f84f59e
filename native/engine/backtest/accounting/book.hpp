// The book of one stock, without Python objects: its open buy parcels and the running totals of
// its last result row. `Book::settle` settles one trading day at the close (closing of the
// holding, short-sale and loan refusals, fill price with slippage, fees and tax, FIFO parcels,
// valuation) and returns the day's result row. Calls that leave the engine (the price tick,
// warnings, log lines) go through `DayHooks`, in the order in which they happen.
#pragma once
#include "backtest/accounting/schema.hpp"
#include "tarnic/error.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarnic::backtest {

struct Costs {
  double broker_fee_percent = 0.0;
  double exchange_fee_percent = 0.0;
  double trade_tax_percent = 0.0;
  int64_t slippage_tick = 0;
};

// One open buy parcel: a row of the position frame.
struct Parcel {
  int64_t date;  // ns
  uint32_t symbol;
  int64_t qty, trade_price, hist_value, fee;
  bool not_delete;
};

// One result row. `ints` holds the int64 columns in frame order (their slots).
struct Row {
  int64_t date;  // ns
  uint32_t symbol;
  int64_t ints[kResultInts];
  double avg_price;
  int64_t& at(ResultColumn c) { return ints[result_slot(c)]; }
  int64_t at(ResultColumn c) const { return ints[result_slot(c)]; }
};

// The value columns of a row that holds `position` shares at the close `price` beside `cash`, at
// the book value `hist_value`, after a row (or the start) of the given totals: the one valuation
// of a settled day (Book::settle) and of a day a stock is carried to (fill.hpp's carried_row).
struct RowValues {
  int64_t stock_value, total_value, unreal_profit, profit, highwatermark, drawdown;
};
inline RowValues value_row(int64_t cash, int64_t position, int64_t price, int64_t hist_value,
                           int64_t prev_total_value, int64_t prev_profit, int64_t prev_highwatermark) {
  RowValues v;
  v.stock_value = mul_i64(position, price);
  v.unreal_profit = sub_i64(v.stock_value, hist_value);
  v.total_value = add_i64(cash, v.stock_value);
  v.profit = add_i64(prev_profit, sub_i64(v.total_value, prev_total_value));
  v.highwatermark = std::max(prev_highwatermark, v.total_value);
  v.drawdown = sub_i64(v.highwatermark, v.total_value);
  return v;
}

namespace fill_detail {
struct CarriedFrom;
}

// What the last result row carries into the next day.
struct Carry {
  bool has_row = false;
  int64_t cash = 0, total_value = 0, profit = 0, highwatermark = 0;

  // What a row carries once it is the last (as Ledger::carry reads it back), from each form a
  // row is held in: the row itself, or what the next carried row takes of it (fill.hpp).
  static Carry of(const Row& row) {
    return Carry{true, row.at(R_CASH), row.at(R_TOTAL_VALUE), row.at(R_PROFIT), row.at(R_HIGHWATERMARK)};
  }
  static Carry of(const fill_detail::CarriedFrom& from);

  bool operator==(const Carry& o) const {
    return has_row == o.has_row && cash == o.cash && total_value == o.total_value && profit == o.profit &&
           highwatermark == o.highwatermark;
  }
  bool operator!=(const Carry& o) const { return !(*this == o); }
};

// Calls out of the engine during one day, in this order when they happen: closing notice,
// short-sale refusal, price tick (once per cost computation with a trade), whether loans are
// allowed (asked only when the day's cash would end below 0), loan refusal.
class DayHooks {
 public:
  virtual ~DayHooks() noexcept(false) = default;  // as those of subclasses that hold references
  virtual void closing_notice() = 0;
  virtual void short_refused() = 0;
  virtual int64_t tick(int64_t price, bool up) = 0;
  virtual bool loan_allowed() = 0;
  virtual void loan_refused() = 0;
};

// What settling parcels needs of a day's trade.
struct CashFlowView {
  int64_t trade_price, fee;
};

struct DayReport {
  int64_t prev_position = 0;
  int64_t qty = 0;
  int64_t position = 0;
};

// The open parcels of one stock, oldest first, with what a day needs of them without a pass
// over all of them. While every parcel is "plain" (quantity, book value and amount at least 0,
// kept, dated, in date order) the running totals stand for the sums a pass would make, with the
// same overflows: a sum of terms that are all at least 0 leaves int64 exactly when its total
// does. Then a sell consumes parcels from the front and a buy dated after the last parcel is
// appended at the back. Any other book is settled parcel by parcel, as frames may hold anything.
class Parcels {
 public:
  size_t size() const { return items_.size() - head_; }
  bool empty() const { return size() == 0; }
  Parcel& operator[](size_t i) { return items_[head_ + i]; }
  const Parcel& operator[](size_t i) const { return items_[head_ + i]; }
  Parcel* begin() { return items_.data() + head_; }
  Parcel* end() { return items_.data() + items_.size(); }
  const Parcel* begin() const { return items_.data() + head_; }
  const Parcel* end() const { return items_.data() + items_.size(); }

  // For readers that fill the parcels in place: `resize`, then the values, then `refresh`.
  void resize(size_t n);
  void refresh();  // recounts the totals after parcels were written from outside
  // Bumped on every change, so that a frame built from the parcels knows when it is stale.
  uint64_t version() const { return version_; }

  bool plain() const { return plain_; }
  int64_t qty_total() const { return qty_; }
  // The sum of QTY over every parcel, plain or not, as numpy sums an int64 column (wrapping).
  int64_t qty_sum() const {
    if (plain_) return qty_;
    uint64_t sum = 0;
    for (const Parcel& p : *this) sum += static_cast<uint64_t>(p.qty);
    return static_cast<int64_t>(sum);
  }
  int64_t hist_total() const { return hist_; }
  int64_t amount_total() const { return amount_; }

 private:
  friend class Book;
  std::vector<Parcel> items_;
  size_t head_ = 0;  // parcels before it are consumed
  bool plain_ = true;
  int64_t qty_ = 0, hist_ = 0, amount_ = 0;  // sums of QTY, HIST_VALUE and QTY x TRADE_PRICE
  uint64_t version_ = 0;

  void drop_front(size_t n);
  void replace(std::vector<Parcel> next);
};

// One stock's state between two days: its parcels and the totals of its last result row.
class Book {
 public:
  Parcels parcels;  // frame order; sorted by date after every settled day
  Carry last;

  // Settles one day and returns its row; `init_cash` matters only before the first row.
  // The book changes only when the whole day went through: an exception from a hook or an
  // overflow leaves it as it was. A trade whose amounts leave the int64 range is still put to
  // the loan rule with its exact cash; only a trade that goes through must fit.
  Row settle(int64_t date_ns, uint32_t symbol, int64_t order, int64_t price, int64_t init_cash,
             bool trade_close, const Costs& costs, DayHooks& hooks, DayReport& report);

 private:
  // The parcels after a trade of `qty` (0 for none) on a book that is not plain, and the average
  // price and buy value of the day: one pass over a copy, then a stable sort by date.
  double settle_by_copy(int64_t date_ns, uint32_t symbol, int64_t qty, const CashFlowView& cf,
                        std::vector<Parcel>& next, int64_t& buy_value);
};

}  // namespace tarnic::backtest
