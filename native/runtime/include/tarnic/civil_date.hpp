// Calendar arithmetic of the proleptic Gregorian calendar on days counted from 1970-01-01 (H.
// Hinnant's algorithms), shared by the data modules and the backtest engine, and the days of
// datetime.date objects. The arguments are the days and dates of datetime64[ns] and
// datetime.date, far inside int64.
#pragma once
#include "tarnic/ref.hpp"

#include <cstdint>

namespace tarnic {

constexpr int64_t kNsPerDay = 86'400'000'000'000LL;

// Days since 1970-01-01 of a date (month 1 to 12, day 1 to 31).
inline int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The date of a day since 1970-01-01.
inline void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

inline int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// The day of a nanosecond timestamp (INT64_MIN, pandas' NaT, gives a day before any date).
inline int64_t day_of_ns(int64_t ns) { return floor_div(ns, kNsPerDay); }
// Monday 0 .. Sunday 6 of a day counted from 1970-01-01, a Thursday.
inline int weekday(int64_t days) { return static_cast<int>(((days % 7) + 7 + 3) % 7); }

// The datetime.date of a day, and the day of a datetime.date (TypeError for anything else).
Ref date_object(int64_t days);
int64_t days_of_date(PyObject* date);

}  // namespace tarnic
