// The book of one stock, without Python objects: its open buy parcels and the running totals of
// its last result row. `Book::settle` settles one trading day at the close (closing of the
// holding, short-sale and loan refusals, fill price with slippage, fees and tax, FIFO parcels,
// valuation) and returns the day's result row. Calls that leave the engine (the price tick,
// warnings, log lines) go through `DayHooks`, in the order in which they happen. Rows are kept in
// columns by `Ledger`.
#pragma once
#include "backtest/schema.hpp"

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

// What the last result row carries into the next day.
struct Carry {
  bool has_row = false;
  int64_t cash = 0, total_value = 0, profit = 0, highwatermark = 0;
};

// Calls out of the engine during one day, in this order when they happen: closing notice,
// short-sale refusal, price tick (once per cost computation with a trade), whether loans are
// allowed (asked only when the day's cash would end below 0), loan refusal.
class DayHooks {
 public:
  virtual ~DayHooks() = default;
  virtual void closing_notice() = 0;
  virtual void short_refused() = 0;
  virtual int64_t tick(int64_t price, bool up) = 0;
  virtual bool loan_allowed() = 0;
  virtual void loan_refused() = 0;
};

struct DayReport {
  int64_t prev_position = 0;
  int64_t qty = 0;
  int64_t position = 0;
};

// One stock's state between two days: its parcels and the totals of its last result row.
class Book {
 public:
  std::vector<Parcel> parcels;  // frame order; sorted by date after every settled day
  Carry last;

  // Settles one day and returns its row; `init_cash` matters only before the first row.
  // The book changes only when the whole day went through: an exception from a hook or an
  // overflow leaves it as it was. A trade whose amounts leave the int64 range is still put to
  // the loan rule with its exact cash; only a trade that goes through must fit.
  Row settle(int64_t date_ns, uint32_t symbol, int64_t order, int64_t price, int64_t init_cash,
             bool trade_close, const Costs& costs, DayHooks& hooks, DayReport& report);
};

// Result rows in columns.
class Ledger {
 public:
  std::vector<int64_t> date;
  std::vector<uint32_t> symbol;
  std::vector<int64_t> ints[kResultInts];
  std::vector<double> avg_price;

  size_t size() const { return date.size(); }
  void append(const Row& row);
  Row row(size_t i) const;
  void reserve(size_t n);
  Carry carry() const;  // of the last row
};

}  // namespace tarnic::backtest
