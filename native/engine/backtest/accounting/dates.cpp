/*
 * Formats a day count as a year-month-day text, and a signed count with comma thousands separators
 * padded to six places.
 */
#include "backtest/accounting/dates.hpp"

#include <cstdio>

namespace tarnic::backtest {

std::string iso_date(int64_t days) {
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

std::string format_count(int64_t v) {
  // Magnitude as unsigned so that INT64_MIN formats too.
  const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  const std::string digits = std::to_string(mag);
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A comma goes before each digit with a multiple of three digits after it: 1234 gets one at i
    // = 1, so -1234 becomes "-1,234", already six wide.
    if (i && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  if (v < 0) out.insert(out.begin(), '-');
  if (out.size() < 6) out.insert(out.begin(), 6 - out.size(), ' ');
  return out;
}

}  // namespace tarnic::backtest
