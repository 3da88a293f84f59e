// Rolling variance, skewness and kurtosis over trailing windows, computed as pandas 2 computes
// Series.rolling(window, min_periods).var(ddof) / .skew() / .kurt(): the same updates of the
// same running sums in the same order, so every value comes out bit for bit as pandas 2 gives it.
//
// pandas 3 computes these three differently: its variance no longer returns 0 for a window of
// one repeated value and recomputes a window from scratch where it suspects cancellation, and
// its skewness and kurtosis use central-moment updates. On prices with halted days (a window of
// one repeated close) or with any history at all, the results differ from pandas 2's in their
// last digits or more. pandas_ta's statistics are defined by pandas 2's values, so the
// indicators built on these moments take them from here on every pandas.
//
// Plain C++ on double arrays; the Series glue is in pandas2.hpp.
#pragma once
#include <cstdint>
#include <vector>

namespace tarnic::indicator::window_moments {

// The window bounds of a fixed trailing window of `window` rows at each of `rows` rows
// (start inclusive, end exclusive), as pandas' FixedWindowIndexer gives them.
struct Bounds {
  std::vector<int64_t> start, end;
};
Bounds trailing(int64_t rows, int64_t window);

// The three moments of `values` (float64, infinities already turned into NaN, as pandas
// prepares them) over `bounds`; NaN where fewer than `min_periods` values (at least 1, 3 and 4)
// are present or the moment is undefined. `bounds` must hold one window per value.
std::vector<double> variance(const double* values, const Bounds& bounds, int64_t min_periods, int64_t ddof);
std::vector<double> skewness(const double* values, int64_t count, const Bounds& bounds, int64_t min_periods);
std::vector<double> kurtosis(const double* values, int64_t count, const Bounds& bounds, int64_t min_periods);

}  // namespace tarnic::indicator::window_moments
