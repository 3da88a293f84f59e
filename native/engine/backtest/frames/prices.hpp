// Reading the prices of one stock from a price frame: the rows an update replays, the closes as
// whole won and the price-change codes of the limit rules, every column checked against the row
// count. A run reads its price frame once (RunPrices); an update on its own reads the frame it
// asked for.
#pragma once
#include "tarnic/call.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace tarnic::backtest {

// The price rows one update replays.
struct PriceRows {
  std::vector<int64_t> date;       // ns of the day's midnight; kNaT for a missing date
  std::vector<Py_ssize_t> source;  // row of the price frame
  std::vector<uint8_t> last;       // 1 where the closing of the holding applies
};

// A row of the price frame as its dates were read, beyond the `rows` its columns have: user code
// that ran between the two readings shortened the frame.
[[noreturn]] void raise_price_rows_changed(Py_ssize_t row, size_t rows);

// int() of each value of a close column. A value whose conversion cannot fail is converted at
// once; the others (a missing or fractional float beyond int64, any object) on their own day,
// so that an error comes on that day, after the days before it have been settled.
class Closes {
 public:
  Closes(Ref values, Py_ssize_t rows, const char* name);
  int64_t at(Py_ssize_t row) const {
    if (row < 0 || static_cast<size_t>(row) >= ready_.size()) raise_price_rows_changed(row, ready_.size());
    if (ready_[row]) return value_[row];
    Ref item = check(PySequence_GetItem(values_.get(), row));
    return as_long_long(check(PyNumber_Long(item.get())));
  }
  // The close of `row` is a number read already: `at` calls nothing for it.
  bool ready(Py_ssize_t row) const { return row >= 0 && static_cast<size_t>(row) < ready_.size() && ready_[row]; }
  // What `at` and `ready` read of `row`, asked into the cache.
  void prefetch(Py_ssize_t row) const {
    if (row < 0 || static_cast<size_t>(row) >= ready_.size()) return;
    __builtin_prefetch(&value_[static_cast<size_t>(row)]);
    __builtin_prefetch(&ready_[static_cast<size_t>(row)]);
  }
  // Every close was read at once from a column of integers: `values` holds them all, none
  // missing.
  bool all_ints() const { return all_ints_; }
  const std::vector<int64_t>& values() const { return value_; }

 private:
  Ref values_;
  std::vector<int64_t> value_;
  std::vector<uint8_t> ready_;
  bool all_ints_ = false;
};

// The price-change codes of a CHG_TYPE column: 1 and 6 upper limit, 4 and 8 lower limit. Numbers
// are classified at once; other values are compared on their own day, as `==` compares them.
class Codes {
 public:
  Codes(Ref values, Py_ssize_t rows);
  bool upper(Py_ssize_t row) const {
    return code_at(row) == kCompareLater ? equal_any(row, 1, 6) : code_[static_cast<size_t>(row)] == kUpper;
  }
  bool lower(Py_ssize_t row) const {
    return code_at(row) == kCompareLater ? equal_any(row, 4, 8) : code_[static_cast<size_t>(row)] == kLower;
  }

  // What `upper` and `lower` read of `row`, asked into the cache.
  void prefetch(Py_ssize_t row) const {
    if (row >= 0 && static_cast<size_t>(row) < code_.size()) __builtin_prefetch(&code_[static_cast<size_t>(row)]);
  }

  // The code of `row` is a number classified already: `upper` and `lower` call nothing for it.
  bool classified(Py_ssize_t row) const {
    return row >= 0 && static_cast<size_t>(row) < code_.size() && code_[static_cast<size_t>(row)] != kCompareLater;
  }

 private:
  static constexpr uint8_t kUpper = 1, kLower = 2, kCompareLater = 3;
  uint8_t code_at(Py_ssize_t row) const {
    if (row < 0 || static_cast<size_t>(row) >= code_.size()) raise_price_rows_changed(row, code_.size());
    return code_[static_cast<size_t>(row)];
  }
  bool equal_any(Py_ssize_t row, long a, long b) const;
  Ref values_;
  std::vector<uint8_t> code_;
};

// The close column of a price frame that a run replays and values at: the unadjusted close with
// `notadj`, else the adjusted one (the replay here and the portfolio's filling both ask).
constexpr const char* close_column_name(bool notadj) { return notadj ? "CLOSE_NOTADJ" : "CLOSE"; }

// The price columns a replay reads; the close chosen by the truth of `use_notadj`.
struct PriceColumns {
  Closes closes;
  Codes codes;
  PriceColumns(const Ref& df, PyObject* use_notadj);
  PriceColumns(const Ref& df, PyObject* use_notadj, Py_ssize_t rows);
  static const char* close_column(PyObject* use_notadj);
  void prefetch(Py_ssize_t row) const {
    closes.prefetch(row);
    codes.prefetch(row);
  }
};

// Rows of the price frame to replay: after the last result day, or, without one, every row as
// returned; the closing of the holding applies to the row labelled N (the last row's number).
PriceRows read_price_rows(const Ref& df_close, bool has_last, int64_t last_day);

// The prices of a whole run, read once from the run's own price request. Each visit takes its
// trading days from here instead of asking the price source again for a part of the same range.
class RunPrices {
 public:
  RunPrices(Ref frame, PyObject* use_notadj);
  ~RunPrices();
  // The DATE of every row in ns (kNaT where missing), read on first use.
  const std::vector<int64_t>& dates();
  // The rows a visit replays: after the last result day up to the target day, or, for the
  // first visit, the target day alone. Valid until the next call.
  const PriceRows& rows(bool has_last, int64_t last_day, int64_t target_day);
  // Where the visit after the day `last_day` to `target_day` has exactly one row, dated on the
  // target day, as `rows` gives it: its row of the frame (false where the visit is of any
  // other kind, or the dates are not in order).
  bool only_row(int64_t last_day, int64_t target_day, Py_ssize_t& source);
  // The price columns, read when the first day is replayed.
  const PriceColumns& columns();
  // The price frame the run asked for.
  const Ref& frame() const { return frame_; }
  // The dates and the price columns where they were read already (null otherwise): what else
  // reads the same frame takes them from here rather than reading its columns again.
  const std::vector<int64_t>* dates_read() const { return dates_loaded_ ? &date_ : nullptr; }
  const PriceColumns* columns_read() const { return columns_.get(); }

 private:
  Ref frame_;
  PyObject* use_notadj_;
  bool dates_loaded_ = false;
  bool ascending_ = false;
  std::vector<int64_t> date_, day_;
  size_t next_ = 0;  // the row after those the last visit took (ascending days)
  static constexpr size_t kRowsAhead = 16;  // how far ahead only_row asks for rows
  std::unique_ptr<PriceColumns> columns_;
  PriceRows rows_;
};

}  // namespace tarnic::backtest
