// A stock's stretch of untouched days in an order-frame run, kept until its rows are written, and
// the writer of rows carried from a stock's last row that the stretch shares with the filling of
// the days after it.
#pragma once
#include "portfolio.hpp"

#include <cstdint>
#include <vector>

namespace tarnic::portfolio {

// Days carried from the last row of `rows`, each from the one before, written column by column
// into rows grown for them (fill_detail::CarriedColumns): a row made whole first and copied in
// costs more than its values. The days a portfolio adds after a stock's last row (PortState::
// fill_days_after) and a stretch's days (Stretch::write) are written so.
class CarriedRows {
 public:
  // `n` days dated `dates`, after the last row of `rows` (which has one), of the stock `code`;
  // `room`: the rows the ledger takes room for once.
  CarriedRows(bt::Ledger& rows, const int64_t* dates, size_t n, PyObject* code, size_t room);
  // Day `i` carried from the day before, holding `position` shares at the close `price`.
  void carry(size_t i, int64_t position, int64_t price) { prev_ = columns_.write(i, prev_, position, price); }
  // Day `i` as the book settled it: the days after it are carried from it.
  void put(size_t i, const bt::Row& row);
  // What the book carries from the last day written.
  bt::Carry last() const { return bt::Carry::of(prev_); }
  // The days grown for let go (a value out of range): the rows end where they did before.
  void undo() { rows_.truncate(at_); }

 private:
  bt::Ledger& rows_;
  bt::fill_detail::CarriedFrom prev_;
  size_t at_;
  bt::fill_detail::CarriedColumns columns_;
};

// The untouched days of a stock in an order-frame run not written to its rows yet: while it
// keeps its position, lots, average price and cash, its rows follow from them and the closes,
// and are written at once when the stock next trades or its rows are needed (write). Each day is
// the row its day would have made: the order-free day's step or the fill's row carried from the
// one before, whose carry the book takes at once, as the next day reads it there.
class Stretch {
 public:
  bool empty() const { return dates_.empty(); }
  int64_t last_date() const { return dates_.back(); }
  // A stretch begins on the stock's last row, whose carry the book holds (the step reads the
  // book, the fill the row); false where they differ.
  bool begin(const bt::Ledger& rows, const bt::Carry& book);
  // The order-free step of the day `midnight` at the close `price`, which calls out for nothing.
  void step(bt::Book& book, int64_t midnight, int64_t price, const bt::Costs& costs);
  // The day `midnight` the calendar added, carried from the day before at the close `price` (the
  // row the filling makes).
  void carry(bt::Book& book, int64_t midnight, int64_t price);
  // The days written to the stock's rows (of `code`, with room for `room`), column by column, as
  // everything that reads the rows or builds frames of them needs; the stretch is empty after.
  // Asked of every stock wherever its rows are read, mostly of an empty one: that is answered
  // here, inline.
  void write(bt::FramePair& w, PyObject* code, const bt::Costs& costs, size_t room) {
    if (!empty()) write_days(w, code, costs, room);
  }

  // The summed columns of its last day's row as the total's sums read rows: those of `from_` and
  // the two beside it; the rest (orders, costs, cash flows, realised profit) are 0 on a day
  // without a trade.
  int64_t value(int slot, size_t) const {
    if (slot == bt::result_slot(bt::R_POSITION)) return from_.position;
    if (slot == bt::result_slot(bt::R_CASH)) return from_.cash;
    if (slot == bt::result_slot(bt::R_HIST_VALUE)) return from_.hist_value;
    if (slot == bt::result_slot(bt::R_STOCK_VALUE)) return stock_value_;
    if (slot == bt::result_slot(bt::R_TOTAL_VALUE)) return from_.total_value;
    if (slot == bt::result_slot(bt::R_UNREAL_PROFIT)) return unreal_profit_;
    if (slot == bt::result_slot(bt::R_PROFIT)) return from_.profit;
    return 0;
  }

  uint64_t deferred_on = 0;  // the day (PortState's count of days begun) a step was deferred on

 private:
  // The next day carried from the last at the close `price`: the stretch and the book's carry go
  // on to it.
  void carry_last(bt::Book& book, int64_t price);
  void write_days(bt::FramePair& w, PyObject* code, const bt::Costs& costs, size_t room);
  void push(int64_t midnight, int64_t price, bool step);
  void clear();

  std::vector<int64_t> dates_, prices_;
  std::vector<uint8_t> settled_;  // the day is a step (else a carried row of the filling)
  bt::fill_detail::CarriedFrom from_{};  // what the next day takes of the last row (deferred or not)
  int64_t stock_value_ = 0, unreal_profit_ = 0;  // of its last day, the rest of what its total sums
  size_t first_settled_ = SIZE_MAX;  // the first of its days that is a step
};

}  // namespace tarnic::portfolio
