#include "backtest/accounting/fill.hpp"

#include "backtest/accounting/dates.hpp"
#include "tarnic/call.hpp"

#include <algorithm>
#include <unordered_set>

namespace tarnic::backtest {

namespace {

// a / b as Python's true division of two ints gives it (correctly rounded).
double true_divide(int64_t a, int64_t b) {
  constexpr int64_t kExact = int64_t{1} << 53;
  if (a > -kExact && a < kExact && b > -kExact && b < kExact) return static_cast<double>(a) / static_cast<double>(b);
  Ref q = check(PyNumber_TrueDivide(integer(a).get(), integer(b).get()));
  const double d = PyFloat_AsDouble(q.get());
  if (d == -1.0) check_no_error();
  return d;
}

// The days of the rows (zero rows are kept apart: they make no day present), looked up by binary
// search while the rows are in date order, else in a set made on first need.
class Days {
 public:
  Days(const Ledger& rows, bool ascending) : rows_(rows), ascending_(ascending) {}
  bool ascending() const { return ascending_; }
  bool has(int64_t midnight) {
    const int64_t* d = rows_.dates();
    if (ascending_) return std::binary_search(d, d + rows_.size(), midnight);
    if (!built_) {
      set_.insert(d, d + rows_.size());
      built_ = true;
    }
    return set_.count(midnight) != 0;
  }
  void add(int64_t midnight) {
    if (built_) set_.insert(midnight);
  }
  // A row inserted at `at`: the binary searches hold while it lies strictly between its neighbours.
  void inserted(size_t at) {
    if (!ascending_) return;
    const int64_t* d = rows_.dates();
    if ((at > 0 && !(d[at - 1] < d[at])) || (at + 1 < rows_.size() && !(d[at] < d[at + 1]))) ascending_ = false;
  }

 private:
  const Ledger& rows_;
  bool ascending_;
  bool built_ = false;
  std::unordered_set<int64_t> set_;
};

// Where a row of the day `midnight` goes: before the first row dated later, else at the end.
size_t place_of(const Ledger& rows, bool ascending, int64_t midnight) {
  const int64_t* d = rows.dates();
  if (ascending) return static_cast<size_t>(std::upper_bound(d, d + rows.size(), midnight) - d);
  for (size_t i = 0; i < rows.size(); ++i)
    if (d[i] != kNaT && d[i] > midnight) return i;
  return rows.size();
}

Row zero_row(int64_t midnight, FillCloses& closes, bool prices_known) {
  Row r{};
  r.date = midnight;
  int64_t price = 0;
  if (prices_known && closes.close(midnight, price)) r.at(R_PRICE) = price;
  return r;
}

// A row carried from `last` to the day `midnight`, holding `position` shares valued at `price`.
Row carried_row(const Row& last, int64_t midnight, int64_t position, int64_t price) {
  Row r{};
  r.date = midnight;
  const int64_t old_position = last.at(R_POSITION);
  if (old_position != 0) {
    // The lots changed their count of shares (a split or merge): the average price follows;
    // lots that fell to no shares leave no average.
    const double ratio = true_divide(position, old_position);
    r.avg_price = ratio == 0.0 ? 0.0 : last.avg_price / ratio;
  }
  const int64_t cash = last.at(R_CASH);
  const int64_t hist_value = last.at(R_HIST_VALUE);
  const int64_t stock_value = mul_i64(price, position);
  const int64_t total_value = add_i64(cash, stock_value);
  const int64_t highwatermark = std::max(total_value, last.at(R_HIGHWATERMARK));
  r.at(R_PRICE) = price;
  r.at(R_POSITION) = position;
  r.at(R_CASH) = cash;
  r.at(R_HIST_VALUE) = hist_value;
  r.at(R_STOCK_VALUE) = stock_value;
  r.at(R_TOTAL_VALUE) = total_value;
  r.at(R_UNREAL_PROFIT) = sub_i64(stock_value, hist_value);
  r.at(R_PROFIT) = add_i64(last.at(R_PROFIT), sub_i64(total_value, last.at(R_TOTAL_VALUE)));
  r.at(R_HIGHWATERMARK) = highwatermark;
  r.at(R_DRAWDOWN) = sub_i64(highwatermark, total_value);
  return r;
}

}  // namespace

bool dates_ascend(const Ledger& rows) {
  const int64_t* d = rows.dates();
  if (rows.size() && d[0] == kNaT) return false;
  for (size_t i = 1; i < rows.size(); ++i)
    if (!(d[i - 1] < d[i])) return false;
  return true;
}

bool needs_filling(const Ledger& rows, bool ascending, const CalendarEntry* entries, size_t n) {
  Days days(rows, ascending);
  for (size_t k = 0; k < n; ++k)
    if (entries[k].before_first || !days.has(entries[k].midnight)) return true;
  return false;
}

FillOutcome fill_to_calendar(Ledger& rows, bool ascending, const CalendarEntry* entries, size_t n,
                             int64_t position_now, PyObject* symbol, FillCloses& closes, bool prices_known,
                             std::vector<int64_t>* origin) {
  FillOutcome out;
  const size_t given = rows.size();
  Days days(rows, ascending);
  // Zero rows go ahead of the rows given, in the order of the calendar: gathered here and put in
  // front once at the end.
  std::vector<Row> zeros;
  std::vector<uint8_t> added_at;  // 1 where a row of `rows` was added (with `origin` only)
  if (origin) added_at.assign(given, 0);
  for (size_t k = 0; k < n; ++k) {
    const CalendarEntry& e = entries[k];
    if (e.before_first) {
      zeros.push_back(zero_row(e.midnight, closes, prices_known));
      continue;
    }
    if (days.has(e.midnight)) continue;
    const size_t at = place_of(rows, days.ascending(), e.midnight);
    if (at == 0) {
      // earlier than every row: nothing is held yet
      zeros.push_back(zero_row(e.midnight, closes, prices_known));
    } else {
      const Row last = rows.row(at - 1);
      // After the last row the holding is the lots' (a split shows there); inside the rows it is
      // the holding of the row before.
      const int64_t position = at == rows.size() ? position_now : last.at(R_POSITION);
      int64_t price = 0;
      if (!prices_known || !closes.close(e.midnight, price)) {
        price = last.at(R_PRICE);
        if (prices_known) out.without_close.push_back(e.midnight);
      }
      const Row row = carried_row(last, e.midnight, position, price);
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
