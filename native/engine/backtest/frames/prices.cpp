#include "backtest/frames/prices.hpp"

#include "backtest/accounting/dates.hpp"
#include "backtest/frames/columns.hpp"
#include "tarnic/array.hpp"

#include <algorithm>
#include <cmath>

namespace tarnic::backtest {

namespace {

const Name n_dtype("dtype"), n_index("index"), n_to_numpy("to_numpy");

// The DATE column of a price frame as int64 nanoseconds (a datetime64 column of another unit is
// converted first, so that its days are not read on another scale).
Ref date_ns(const Ref& df) { return column_array(frame_column(df, "DATE"), "int64", length(df), "DATE"); }

// The values of a price column as numpy holds them; a column of an extension dtype (nullable
// integers) as its objects, so that a missing value stays missing instead of becoming NaN.
Ref price_values(const Ref& df, const char* name, Py_ssize_t rows) {
  Ref values = numpy_column(df, name);
  if (values) {
    check_rows(values, rows, name);
    return values;
  }
  Ref series = item(df, name);
  if (is_instance(attr(series, n_dtype), attr(import_module("numpy"), n_dtype))) {
    values = frame_column(df, name);
  } else {
    Ref object_type = Ref::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    values = method(series, n_to_numpy, {}, {{n_dtype, object_type}});
  }
  check_rows(values, rows, name);
  return values;
}

// Midnight of the day of a timestamp.
int64_t midnight(int64_t ns) { return mul_i64(day_of_ns(ns), kNsPerDay); }

}  // namespace

void raise_price_rows_changed(Py_ssize_t row, size_t rows) {
  raise(PyExc_ValueError, "the price frame changed while it was read: row %zd of %zu", row, rows);
}

Closes::Closes(Ref values, Py_ssize_t rows, const char* name) : values_(std::move(values)) {
  value_.assign(static_cast<size_t>(rows), 0);
  ready_.assign(static_cast<size_t>(rows), 0);
  const char k = dtype_kind(values_);
  if (k == 'i' || k == 'b') {
    ArrayView<int64_t> v = read_column<int64_t>(values_, rows, name);
    for (Py_ssize_t r = 0; r < rows; ++r) value_[r] = v[r], ready_[r] = 1;
    all_ints_ = true;
  } else if (k == 'f') {
    ArrayView<double> v = read_column<double>(values_, rows, name);
    for (Py_ssize_t r = 0; r < rows; ++r) {
      const double t = std::trunc(v[r]);
      if (std::isfinite(t) && whole_fits_i64(t)) value_[r] = static_cast<int64_t>(t), ready_[r] = 1;
    }
  }
}

Codes::Codes(Ref values, Py_ssize_t rows) : values_(std::move(values)) {
  code_.assign(static_cast<size_t>(rows), kCompareLater);
  const char k = dtype_kind(values_);
  auto classify = [](double c) -> uint8_t { return (c == 1 || c == 6) ? kUpper : (c == 4 || c == 8) ? kLower : 0; };
  if (k == 'i' || k == 'b') {
    ArrayView<int64_t> v = read_column<int64_t>(values_, rows, "CHG_TYPE");
    for (Py_ssize_t r = 0; r < rows; ++r) code_[r] = classify(static_cast<double>(v[r]));
  } else if (k == 'u' || k == 'f') {
    ArrayView<double> v = read_column<double>(values_, rows, "CHG_TYPE");
    for (Py_ssize_t r = 0; r < rows; ++r) code_[r] = classify(v[r]);
  }
}

bool Codes::equal_any(Py_ssize_t row, long a, long b) const {
  Ref item = check(PySequence_GetItem(values_.get(), row));
  return equals(item, integer(a)) || equals(item, integer(b));
}

PriceColumns::PriceColumns(const Ref& df, PyObject* use_notadj) : PriceColumns(df, use_notadj, length(df)) {}

PriceColumns::PriceColumns(const Ref& df, PyObject* use_notadj, Py_ssize_t rows)
    : closes(price_values(df, close_column(use_notadj), rows), rows, close_column(use_notadj)),
      codes(price_values(df, "CHG_TYPE", rows), rows) {}

const char* PriceColumns::close_column(PyObject* use_notadj) {
  return close_column_name(use_notadj && truth(use_notadj));
}

// Rows of the price frame to replay: after the last result day, or, without one, every row as
// returned; the closing of the holding applies to the row labelled N (the last row's number).
PriceRows read_price_rows(const Ref& df_close, bool has_last, int64_t last_day) {
  PriceRows out;
  ArrayView<int64_t> dv(date_ns(df_close));
  const Py_ssize_t n = dv.size();
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (has_last && (dv[i] == kNaT || day_of_ns(dv[i]) <= last_day)) continue;
    out.source.push_back(i);
    out.date.push_back(dv[i] == kNaT ? kNaT : midnight(dv[i]));
  }
  if (out.source.empty()) return out;
  out.last.assign(out.source.size(), 0);
  if (has_last) {
    out.last.back() = 1;  // renumbered 0..n-1
  } else {
    // Used as returned: the labels decide.
    Ref index = attr(df_close, n_index);
    Ref N_obj = check(PyLong_FromSsize_t(static_cast<Py_ssize_t>(out.source.size()) - 1));
    for (size_t j = 0; j < out.source.size(); ++j) {
      Ref label = check(PySequence_GetItem(index.get(), out.source[j]));
      out.last[j] = equals(label, N_obj) ? 1 : 0;
    }
  }
  return out;
}

RunPrices::RunPrices(Ref frame, PyObject* use_notadj) : frame_(std::move(frame)), use_notadj_(use_notadj) {}
RunPrices::~RunPrices() = default;

const std::vector<int64_t>& RunPrices::dates() {
  if (dates_loaded_) return date_;
  ArrayView<int64_t> dv(date_ns(frame_));
  date_.assign(dv.data(), dv.data() + dv.size());
  day_.reserve(date_.size());
  ascending_ = true;
  for (size_t i = 0; i < date_.size(); ++i) {
    if (date_[i] == kNaT) {
      ascending_ = false;
      day_.push_back(0);
      continue;
    }
    day_.push_back(day_of_ns(date_[i]));
    if (i && day_[i] < day_[i - 1]) ascending_ = false;
  }
  dates_loaded_ = true;
  return date_;
}

const PriceRows& RunPrices::rows(bool has_last, int64_t last_day, int64_t target_day) {
  dates();
  PriceRows& out = rows_;
  out.date.clear();
  out.source.clear();
  out.last.clear();
  size_t from = 0;
  if (ascending_) {
    // Only the days after the last result day (or from the target day) can be taken.
    const int64_t first_day = has_last ? last_day + 1 : target_day;
    // Visits go forward in time: where the last one stopped is where this one starts, mostly.
    const size_t n = day_.size();
    if (next_ <= n && (next_ == n || day_[next_] >= first_day) && (next_ == 0 || day_[next_ - 1] < first_day))
      from = next_;
    else
      from = static_cast<size_t>(std::lower_bound(day_.begin(), day_.end(), first_day) - day_.begin());
  }
  size_t i = from;
  for (; i < date_.size(); ++i) {
    if (ascending_ && day_[i] > target_day) break;
    if (date_[i] == kNaT) continue;
    const int64_t day = day_[i];
    if (has_last ? (day <= last_day || day > target_day) : day != target_day) continue;
    out.date.push_back(midnight(date_[i]));
    out.source.push_back(static_cast<Py_ssize_t>(i));
    out.last.push_back(0);
  }
  if (!out.last.empty()) out.last.back() = 1;
  if (ascending_) next_ = i;
  return out;
}

bool RunPrices::only_row(int64_t last_day, int64_t target_day, Py_ssize_t& source) {
  dates();
  if (!ascending_) return false;
  const size_t n = day_.size();
  const int64_t first_day = last_day + 1;
  size_t from = next_;
  if (!(next_ <= n && (next_ == n || day_[next_] >= first_day) && (next_ == 0 || day_[next_ - 1] < first_day)))
    from = static_cast<size_t>(std::lower_bound(day_.begin(), day_.end(), first_day) - day_.begin());
  // Dates in order hold no missing one: the row after the last day is the target day's, and the
  // one after it is later.
  if (from >= n || day_[from] != target_day || (from + 1 < n && day_[from + 1] <= target_day)) return false;
  source = static_cast<Py_ssize_t>(from);
  next_ = from + 1;
  // A run visits its stocks a day at a time, each stock's rows a row further on every day: the
  // rows some days ahead are asked into the cache now, where too many stocks' columns are read
  // side by side for the processor to see them coming.
  const size_t ahead = from + kRowsAhead;
  if (ahead < n) {
    __builtin_prefetch(&day_[ahead]);
    if (columns_) columns_->prefetch(static_cast<Py_ssize_t>(ahead));
  }
  return true;
}

const PriceColumns& RunPrices::columns() {
  if (!columns_) columns_ = std::make_unique<PriceColumns>(frame_, use_notadj_);
  return *columns_;
}

}  // namespace tarnic::backtest
