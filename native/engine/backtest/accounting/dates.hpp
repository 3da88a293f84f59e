// Calendar arithmetic on nanosecond timestamps and the texts of the log lines: ISO dates and
// counts with thousands separators.
#pragma once
#include <cstdint>
#include <string>

namespace tarnic::backtest {

constexpr int64_t kNsPerDay = 86'400'000'000'000LL;
constexpr int64_t kNaT = INT64_MIN;  // pandas' missing timestamp

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t days, int64_t& y, unsigned& m, unsigned& d);
inline int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
inline int64_t day_of_ns(int64_t ns) { return floor_div(ns, kNsPerDay); }
// Monday 0 .. Sunday 6 of a day counted from 1970-01-01, a Thursday.
inline int weekday(int64_t days) { return static_cast<int>(((days % 7) + 7 + 3) % 7); }
// "%Y-%m-%d" of a day (years of four digits or more, as the datetime range of a frame gives).
std::string iso_date(int64_t days);
// A count with the format "6,": thousands separated by ",", right-aligned in six places.
std::string format_count(int64_t v);

}  // namespace tarnic::backtest
