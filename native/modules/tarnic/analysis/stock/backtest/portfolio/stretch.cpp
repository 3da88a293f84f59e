// A stock's stretch of untouched days, and the writer of carried rows it shares with the filling.
#include "stretch.hpp"

#include "tarnic/invariant.hpp"

namespace tarnic::portfolio {

namespace {

// The calls out of a day settled without an order and without closing on a plain book: none but
// whether loans are allowed (asked where the stock's cash is below zero), which a portfolio's
// stepping always allows.
class UntouchedHooks : public bt::DayHooks {
 public:
  void closing_notice() override { unexpected(); }
  void short_refused() override { unexpected(); }
  int64_t tick(int64_t, bool) override { unexpected(); }
  bool loan_allowed() override { return true; }
  void loan_refused() override { unexpected(); }

 private:
  [[noreturn]] static void unexpected() { raise(PyExc_SystemError, "an untouched day of a stock called out"); }
};

// The row of an order-free day at the close `price`, settled on `book`.
bt::Row settle_untouched(bt::Book& book, int64_t midnight, int64_t price, const bt::Costs& costs) {
  UntouchedHooks hooks;
  bt::DayReport report;
  return book.settle(midnight, 0, 0, price, 0, false, costs, hooks, report);
}

// What the first day after the last row of `rows` takes of it, the rows given room for `room`
// rows first.
bt::fill_detail::CarriedFrom last_row_with_room(bt::Ledger& rows, size_t room) {
  if (rows.capacity() < room) rows.reserve(room);
  return bt::fill_detail::carried_source(rows, rows.size() - 1);
}

}  // namespace

CarriedRows::CarriedRows(bt::Ledger& rows, const int64_t* dates, size_t n, PyObject* code, size_t room)
    : rows_(rows), prev_(last_row_with_room(rows, room)),
      at_(rows.grow(n, dates, code, bt::fill_detail::kCarriedColumns)), columns_(rows, at_) {}

void CarriedRows::put(size_t i, const bt::Row& row) {
  for (int k = 0; k < bt::kResultInts; ++k) rows_.column(k)[at_ + i] = row.ints[k];
  columns_.avg[i] = row.avg_price;
  prev_ = bt::fill_detail::carried_source(row);
}

bool Stretch::begin(const bt::Ledger& rows, const bt::Carry& book) {
  if (!rows.size()) return false;
  // Only the columns a carried row and the step read: each lies in cache lines of its own.
  const bt::fill_detail::CarriedFrom last = bt::fill_detail::carried_source(rows, rows.size() - 1);
  if (book != bt::Carry::of(last)) return false;
  from_ = last;
  return true;
}

void Stretch::step(bt::Book& book, int64_t midnight, int64_t price, const bt::Costs& costs) {
  // The first step of the stretch settles on the book; the steps after it are carried from the
  // row before, which is what they would settle (write says why).
  if (first_settled_ == SIZE_MAX) {
    // The step reads the carry of the day before from the book: the stretch's last day's.
    TARNIC_INVARIANT(book.last == bt::Carry::of(from_));
    const bt::Row r = settle_untouched(book, midnight, price, costs);
    from_ = bt::fill_detail::carried_source(r);
    stock_value_ = r.at(bt::R_STOCK_VALUE);
    unreal_profit_ = r.at(bt::R_UNREAL_PROFIT);
  } else {
    carry_last(book, price);
  }
  push(midnight, price, true);
}

void Stretch::carry(bt::Book& book, int64_t midnight, int64_t price) {
  carry_last(book, price);
  push(midnight, price, false);
}

void Stretch::carry_last(bt::Book& book, int64_t price) {
  // The rule of a carried row (fill_detail::carry), as the column writer applies it, without the
  // row: its values are written with the stretch.
  const int64_t position = book.parcels.qty_sum();
  const bt::fill_detail::Carried c = bt::fill_detail::carry(from_, position, price);
  stock_value_ = c.v.stock_value;
  unreal_profit_ = c.v.unreal_profit;
  from_ = bt::fill_detail::carried_next(from_, c, position);
  book.last = bt::Carry::of(from_);
}

void Stretch::write_days(bt::FramePair& w, PyObject* code, const bt::Costs& costs, size_t room) {
  const size_t n = dates_.size();
  // Each day's row made again as the day made it (its sums went into the total then), column by
  // column from the stock's last row.
  w.settle_views();
  bt::Book& book = w.book();
  // Whatever reads the book before the days are written (a step of the stock, the next day) reads
  // the carry of the stretch's last day, which the book holds.
  TARNIC_INVARIANT(book.last == bt::Carry::of(from_));
  CarriedRows days(w.result().rows, dates_.data(), n, code, room);
  const int64_t position = book.parcels.qty_sum();
  // Up to the first order-free step, each day is carried from the row before; that step settles
  // on the book (its average price and book value from the lots), and every day after it is
  // carried from the row before again, which gives what the step would settle there too: the
  // lots and the cash are those of the step before.
  const bool stepped = first_settled_ < n;
  for (size_t i = 0; i < n; ++i) {
    if (i == first_settled_) {
      book.last = days.last();
      days.put(i, settle_untouched(book, dates_[i], prices_[i], costs));
      continue;
    }
    days.carry(i, position, prices_[i]);
  }
  book.last = days.last();
  // The frames as the last of the days left them: a stepped stock's new position frame, SYMBOL
  // as text after a step and plain text after a filled row.
  w.books_changed();
  if (stepped) w.stepped();
  w.result().object_symbols = !settled_.back();
  clear();
}

void Stretch::push(int64_t midnight, int64_t price, bool step) {
  if (step && first_settled_ == SIZE_MAX) first_settled_ = dates_.size();
  dates_.push_back(midnight);
  prices_.push_back(price);
  settled_.push_back(step ? 1 : 0);
}

void Stretch::clear() {
  dates_.clear();
  prices_.clear();
  settled_.clear();
  deferred_on = 0;
  first_settled_ = SIZE_MAX;
}

}  // namespace tarnic::portfolio
