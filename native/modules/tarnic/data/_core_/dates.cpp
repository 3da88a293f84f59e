// Dates and times from the service's numbers. The service sends a date as the number YYYYMMDD
// and a time as the number HHMMSScc (hundredths last); the DATE and DATETIME rules write them out
// as text and parse the text back, which took most of the time of an intraday call. The same
// instants are computed here from the numbers whenever every value is a plain day or time of
// day; for anything else the rules run as written, so that what they give or raise stays.
#include "core.hpp"

#include "tarnic/civil_date.hpp"

#include <cstdint>

namespace tarnic::core {

namespace {

const Name n_asarray("asarray"), n_dtype("dtype"), n_itemsize("itemsize"), n_ndim("ndim"), n_view("view");

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;
// Years whose days datetime64[ns] holds with room to spare (it spans 1677 to 2262).
constexpr int64_t kFirstYear = 1900, kLastYear = 2200;

int64_t days_in_month(int64_t y, int64_t m) {
  static const int8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// The day that the number YYYYMMDD names, in days since 1970; false for any other number.
bool day_of_number(int64_t number, int64_t* day) {
  const int64_t y = number / 10000, m = number / 100 % 100, d = number % 100;
  if (number < 0 || y < kFirstYear || y > kLastYear || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m))
    return false;
  *day = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  return true;
}

// The second of the day that a time field names (its hundredths dropped); false unless its
// HHMMSS is a time of day.
bool second_of_time_field(int64_t field, int64_t* second) {
  if (field < 0) return false;
  const int64_t hhmmss = field / 100, h = hhmmss / 10000, m = hhmmss / 100 % 100, s = hhmmss % 100;
  if (h > 23 || m > 59 || s > 59) return false;
  *second = (h * 60 + m) * 60 + s;
  return true;
}

// The values of a column as a one-dimensional numpy array of 8-byte items of `kind`, else an
// empty Ref (a frame of several columns of one name, an extension type, another dtype).
Ref plain_values(Borrowed column, char kind) {
  Ref values = method(import_module("numpy"), n_asarray, {column});
  if (as_long_long(attr(values, n_ndim)) != 1 || dtype_kind(values) != kind ||
      as_long_long(attr(attr(values, n_dtype), n_itemsize)) != 8)
    return Ref();
  return values;
}

Ref as_datetime64(Borrowed ns) { return method(ns, n_view, {str("datetime64[ns]")}); }

}  // namespace

Ref days_of(Borrowed column) {
  const Py_ssize_t n = length(column);
  Ref out = new_array(n, "int64");
  MutableArrayView<int64_t> days(out);
  if (Ref numbers = plain_values(column, 'i')) {
    check_rows(numbers, n, "DATE");  // as many numbers as the column says it has
    ArrayView<int64_t> v(numbers);
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!day_of_number(v[i], &days[i])) return Ref();
    return out;
  }
  if (Ref stamps = plain_values(column, 'M')) {
    // Nanoseconds only: numpy's cast from another unit would wrap a date outside their range.
    if (!equals(to_str(attr(stamps, n_dtype)), str("datetime64[ns]"))) return Ref();
    ArrayView<int64_t> v(column_array(stamps, "int64", n, "DATE"));
    const int64_t first = days_from_civil(kFirstYear, 1, 1), last = days_from_civil(kLastYear, 12, 31);
    for (Py_ssize_t i = 0; i < n; ++i) {
      // NaT (INT64_MIN) and days outside the years above fall outside.
      const int64_t day = day_of_ns(v[i]);
      if (day < first || day > last) return Ref();
      days[i] = day;
    }
    return out;
  }
  return Ref();
}

Ref midnights_of(Borrowed days) {
  const Py_ssize_t n = length(days);
  Ref out = new_array(n, "int64");
  MutableArrayView<int64_t> ns(out);
  ArrayView<int64_t> d(Ref::borrow(days.p));
  for (Py_ssize_t i = 0; i < n; ++i) ns[i] = d[i] * kSecondsPerDay * kNsPerSecond;
  return as_datetime64(out);
}

Ref instants_of(Borrowed days, Borrowed time_fields) {
  Ref fields = plain_values(time_fields, 'i');
  if (!fields) return Ref();
  const Py_ssize_t n = length(days);
  if (length(fields) != n) return Ref();
  Ref out = new_array(n, "int64");
  MutableArrayView<int64_t> ns(out);
  ArrayView<int64_t> d(Ref::borrow(days.p)), t(fields);
  for (Py_ssize_t i = 0; i < n; ++i) {
    int64_t second = 0;
    if (!second_of_time_field(t[i], &second)) return Ref();
    ns[i] = (d[i] * kSecondsPerDay + second) * kNsPerSecond;
  }
  return as_datetime64(out);
}

}  // namespace tarnic::core
