// Filling one stock's result rows to a calendar of dates (the portfolio brings every stock's result
// frame onto the dates of the whole portfolio). A calendar entry earlier than the stock's first row
// gets a zero row (nothing held; only the day's close); a day the rows lack gets a row carried from
// the row before it: after the last row the holding of the lots, between two rows the holding of
// the row before, in both cases with its cash and cost, valued at the day's close.
#pragma once
#include "backtest/frames/ledger.hpp"

#include <cstdint>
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
  virtual ~FillCloses() = default;
  // The close of the day whose midnight is `midnight`; false when there is none.
  virtual bool close(int64_t midnight, int64_t& price) = 0;
};

struct FillOutcome {
  size_t added = 0;
  // Midnights of carried rows that had no close and took the price of the row before, in the
  // order the rows were made.
  std::vector<int64_t> without_close;
};

// Whether any of `entries` needs a row in `rows`: before the first row, or a day that no row has.
// `ascending`: the rows' dates ascend strictly (binary searches suffice).
bool needs_filling(const Ledger& rows, bool ascending, const CalendarEntry* entries, size_t n);

// Fills `rows` in place with a row for each of `entries` (in their order) that needs one, each
// made from the rows as they stand (a second missing day is carried from the row added for the
// first). `position_now` is the holding of the lots, for rows after the last one; `symbol` the
// stock's code (borrowed); `closes` gives the prices (`prices_known` false: no price at all, and no day is
// reported as without close). With `origin`, the position of each row among the rows given (or
// -1 for an added row) is kept beside them.
FillOutcome fill_to_calendar(Ledger& rows, bool ascending, const CalendarEntry* entries, size_t n,
                             int64_t position_now, PyObject* symbol, FillCloses& closes, bool prices_known,
                             std::vector<int64_t>* origin);

// Whether the dates of `rows` ascend strictly.
bool dates_ascend(const Ledger& rows);

}  // namespace tarnic::backtest
