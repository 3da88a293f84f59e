// Filling a stock's result frame to the portfolio calendar (interpolate_df_result).
#pragma once
#include "portfolio.hpp"

#include <cstdint>
#include <vector>

namespace tarnic::portfolio {

// The dates a frame is filled to, as the caller listed them.
struct Calendar {
  Ref elements;                 // the elements given, in a list of its own
  bool numeric = false;         // every element is a numpy datetime64: `values` hold them in ns
  std::vector<int64_t> values;  // with `numeric`
  std::vector<int64_t> days;    // the day of each element (days since 1970)
};

// The calendar of a list of dates: numpy datetime64 values read at once, others day by day
// through `_date2dt`.
Calendar read_calendar(Args& args, PyObject* dates);

// The closes of one stock read from its price frame: the first row of each date, missing
// closes left out.
class PriceCloses : public bt::FillCloses {
 public:
  void load(Borrowed df_price, bool notadj);
  // The same from the frame's dates and closes as read already (every close present, one for
  // each date), as load would read them from the frame.
  void load(const std::vector<int64_t>& dates, const std::vector<int64_t>& closes);
  bool close(int64_t midnight, int64_t& price) override;
  // What `close` reads first, asked into the cache by a caller going over many stocks.
  void prefetch_next() const {
    const size_t next = hint_ + 1;
    if (next >= date_.size()) return;
    __builtin_prefetch(date_.data() + next);
    __builtin_prefetch(price_.data() + next);
  }

 private:
  // The first row of each date of `n` rows, missing closes left out; `close(i, price)` says
  // whether row i has one.
  template <class Close>
  void take(const int64_t* dates, size_t n, Close&& close);
  std::vector<int64_t> date_, price_;  // by date, ascending
  size_t hint_ = 0;                    // the last day found
  static constexpr size_t kDaysAhead = 16;  // how far ahead close asks for days
};

// Whether an exception of a price request is one of the request's own failures (the service's
// refusal, a bad answer, the transport), which filling reports and goes on from; anything else
// is a fault and propagates. The error is the one set in the interpreter.
bool price_request_failed();
// The warning and log line of a failed price request, whose error is taken from the interpreter:
// the holdings are valued at the last price there is.
void report_failed_price_request(Args& args, PyObject* logger, Borrowed symbol);

// `df_result` with a row for every date of `calendar`, as a new frame (interpolate_df_result).
// What it reports goes out as warnings, and as log lines too when a `logger` is given (the day
// update's).
Ref fill_frame(Args& args, Borrowed df_result, Borrowed df_position, const Calendar& calendar, bool notadj, PyObject* logger);

}  // namespace tarnic::portfolio
