// Days of nanosecond timestamps and the texts of the log lines: ISO dates and counts with
// thousands separators.
#pragma once
#include "tarnic/civil_date.hpp"

#include <cstdint>
#include <string>

namespace tarnic::backtest {

constexpr int64_t kNaT = INT64_MIN;  // pandas' missing timestamp

// The runtime's calendar arithmetic, under the engine's namespace too.
using tarnic::civil_from_days;
using tarnic::day_of_ns;
using tarnic::days_from_civil;
using tarnic::kNsPerDay;
using tarnic::weekday;

// "%Y-%m-%d" of a day (years of four digits or more, as the datetime range of a frame gives).
std::string iso_date(int64_t days);
// A count with the format "6,": thousands separated by ",", right-aligned in six places.
std::string format_count(int64_t v);

}  // namespace tarnic::backtest
