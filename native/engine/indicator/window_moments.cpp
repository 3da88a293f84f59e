#include "indicator/window_moments.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnic::indicator::window_moments {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool non_decreasing(const std::vector<int64_t>& v) {
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] < v[i - 1]) return false;
  return true;
}

// Whether window i starts afresh: the first window, windows that move backwards, or a window
// that starts at or after the end of the one before (nothing to carry over).
bool starts_afresh(const Bounds& b, bool monotonic, size_t i) {
  return i == 0 || !monotonic || b.start[i] >= b.end[i - 1];
}

// A Kahan-compensated running sum: the compensation of the adds and that of the removals are
// kept apart, as the windows keep them.
inline void compensated_add(double term, double& sum, double& compensation) {
  const double y = term - compensation;
  const double t = sum + y;
  compensation = t - sum - y;
  sum = t;
}

// ---- variance: Welford's update with a compensated mean ----

struct VarState {
  double nobs = 0, mean = 0, ssqdm = 0, comp_add = 0, comp_remove = 0, prev_value = 0;
  int64_t same_run = 0;  // how many values in a row equal the last one added
};

void var_add(double val, VarState& s) {
  if (val != val) return;
  s.nobs = s.nobs + 1;
  if (val == s.prev_value)
    s.same_run += 1;
  else
    s.same_run = 1;
  s.prev_value = val;
  const double prev_mean = s.mean - s.comp_add;
  const double y = val - s.comp_add;
  const double t = y - s.mean;
  s.comp_add = t + s.mean - y;
  const double delta = t;
  if (s.nobs != 0)
    s.mean = s.mean + delta / s.nobs;
  else
    s.mean = 0;
  s.ssqdm = s.ssqdm + (val - prev_mean) * (val - s.mean);
}

void var_remove(double val, VarState& s) {
  if (val != val) return;
  s.nobs = s.nobs - 1;
  if (s.nobs != 0) {
    const double prev_mean = s.mean - s.comp_remove;
    const double y = val - s.comp_remove;
    const double t = y - s.mean;
    s.comp_remove = t + s.mean - y;
    const double delta = t;
    s.mean = s.mean - delta / s.nobs;
    s.ssqdm = s.ssqdm - (val - prev_mean) * (val - s.mean);
  } else {
    s.mean = 0;
    s.ssqdm = 0;
  }
}

double var_result(int64_t min_periods, int64_t ddof, const VarState& s) {
  if (s.nobs >= static_cast<double>(min_periods) && s.nobs > static_cast<double>(ddof)) {
    // one value, or a window of one repeated value: exactly 0
    if (s.nobs == 1 || static_cast<double>(s.same_run) >= s.nobs) return 0;
    return s.ssqdm / (s.nobs - static_cast<double>(ddof));
  }
  return kNaN;
}

// ---- skewness and kurtosis: compensated power sums of values moved near 0 ----

struct PowerSums {
  int64_t nobs = 0;
  double sum[4] = {0, 0, 0, 0};       // x, x^2, x^3, x^4
  double comp_add[4] = {0, 0, 0, 0};
  double comp_remove[4] = {0, 0, 0, 0};
  double prev_value = 0;
  int64_t same_run = 0;
};

// x, x*x, x*x*x and x*x*x*x, each multiplied out from the left as the sums take them.
inline void powers(double x, double (&p)[4]) {
  p[0] = x;
  p[1] = x * x;
  p[2] = x * x * x;
  p[3] = x * x * x * x;
}

void sums_add(double val, PowerSums& s, int orders) {
  if (val != val) return;
  s.nobs = s.nobs + 1;
  double p[4];
  powers(val, p);
  for (int k = 0; k < orders; ++k) compensated_add(p[k], s.sum[k], s.comp_add[k]);
  if (val == s.prev_value)
    s.same_run += 1;
  else
    s.same_run = 1;
  s.prev_value = val;
}

void sums_remove(double val, PowerSums& s, int orders) {
  if (val != val) return;
  s.nobs = s.nobs - 1;
  double p[4];
  powers(val, p);
  // -(x * x) equals (-x) * x exactly: rounding is symmetric in sign
  for (int k = 0; k < orders; ++k) compensated_add(-p[k], s.sum[k], s.comp_remove[k]);
}

double skew_result(int64_t min_periods, const PowerSums& s) {
  if (s.nobs < min_periods) return kNaN;
  const double dnobs = static_cast<double>(s.nobs);
  const double a = s.sum[0] / dnobs;
  const double b = s.sum[1] / dnobs - a * a;
  const double c = s.sum[2] / dnobs - a * a * a - 3 * a * b;
  if (s.nobs < 3) return kNaN;
  if (s.same_run >= s.nobs) return 0.0;  // one repeated value
  if (b <= 1e-14) return kNaN;            // variance lost in rounding: no skewness
  const double r = std::sqrt(b);
  return (std::sqrt(dnobs * (dnobs - 1.)) * c) / ((dnobs - 2) * r * r * r);
}

double kurt_result(int64_t min_periods, const PowerSums& s) {
  if (s.nobs < min_periods) return kNaN;
  if (s.nobs < 4) return kNaN;
  if (s.same_run >= s.nobs) return -3.;  // one repeated value
  const double dnobs = static_cast<double>(s.nobs);
  const double a = s.sum[0] / dnobs;
  double r = a * a;
  const double b = s.sum[1] / dnobs - r;
  r = r * a;
  const double c = s.sum[2] / dnobs - r - 3 * a * b;
  r = r * a;
  const double d = s.sum[3] / dnobs - r - 6 * b * a * a - 4 * c * a;
  if (b <= 1e-14) return kNaN;  // variance lost in rounding: no kurtosis
  const double k = (dnobs * dnobs - 1.) * d / (b * b) - 3 * ((dnobs - 1.) * (dnobs - 1.));
  return k / ((dnobs - 2.) * (dnobs - 3.));
}

// The values moved by the rounded mean of the whole column when the smallest lies within
// `reach` below the mean: the power sums then work on small numbers. The mean is the plain
// left-to-right sum of the present values over their count.
std::vector<double> recentred(const double* values, int64_t count, double reach) {
  std::vector<double> copy(values, values + count);
  double min_val = kNaN;
  double sum = 0;
  int64_t present = 0;
  for (int64_t i = 0; i < count; ++i) {
    const double v = values[i];
    if (v != v) continue;
    if (!(min_val <= v)) min_val = v;  // the first present value, then any smaller one
    present += 1;
    sum += v;
  }
  const double mean = sum / static_cast<double>(present);  // NaN when nothing is present
  if (min_val - mean > -reach) {
    const double shift = std::round(mean);  // halves away from zero
    for (double& v : copy) v = v - shift;
  }
  return copy;
}

// pandas' walk over the windows of `b`, keeping a running State of `values`: a window that
// starts afresh adds its values to a new State, whose run of repeated values begins at the
// window's first value before any moving (`unmoved`); another removes the values that left it
// and adds those that came in. Where the bounds are not monotonic, `forget` clears the sums after
// each window.
template <class State, class Add, class Remove, class Result, class Forget>
std::vector<double> walk(const Bounds& b, const double* unmoved, const double* values, Add add, Remove remove,
                         Result result, Forget forget) {
  const bool monotonic = non_decreasing(b.start) && non_decreasing(b.end);
  std::vector<double> out(b.start.size());
  State s;
  for (size_t i = 0; i < out.size(); ++i) {
    const int64_t start = b.start[i], end = b.end[i];
    if (starts_afresh(b, monotonic, i)) {
      s = State{};
      s.prev_value = unmoved[start];
      for (int64_t j = start; j < end; ++j) add(values[j], s);
    } else {
      for (int64_t j = b.start[i - 1]; j < start; ++j) remove(values[j], s);
      for (int64_t j = b.end[i - 1]; j < end; ++j) add(values[j], s);
    }
    out[i] = result(s);
    if (!monotonic) forget(s);
  }
  return out;
}

// The power sums of the values moved near 0 (recentred).
std::vector<double> higher_moment(const double* values, int64_t count, const Bounds& b, int64_t min_periods,
                                  int orders, double reach, double (*result)(int64_t, const PowerSums&)) {
  const std::vector<double> moved = recentred(values, count, reach);
  return walk<PowerSums>(
      b, values, moved.data(), [orders](double v, PowerSums& s) { sums_add(v, s, orders); },
      [orders](double v, PowerSums& s) { sums_remove(v, s, orders); },
      [&](const PowerSums& s) { return result(min_periods, s); },
      [](PowerSums& s) {
        s.nobs = 0;
        for (double& x : s.sum) x = 0.0;
      });
}

}  // namespace

Bounds trailing(int64_t rows, int64_t window) {
  Bounds b;
  b.start.resize(static_cast<size_t>(rows));
  b.end.resize(static_cast<size_t>(rows));
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t end = i + 1;
    // end - window, kept within [0, rows]; written to stay clear of overflow for any window
    const int64_t start = window >= end ? 0 : end - window;
    b.start[static_cast<size_t>(i)] = std::min(start, rows);
    b.end[static_cast<size_t>(i)] = end;
  }
  return b;
}

std::vector<double> variance(const double* values, const Bounds& b, int64_t min_periods, int64_t ddof) {
  min_periods = std::max<int64_t>(min_periods, 1);
  return walk<VarState>(
      b, values, values, var_add, var_remove, [&](const VarState& s) { return var_result(min_periods, ddof, s); },
      [](VarState& s) {
        s.nobs = 0;
        s.mean = 0;
        s.ssqdm = 0;
        s.comp_remove = 0;
      });
}

std::vector<double> skewness(const double* values, int64_t count, const Bounds& b, int64_t min_periods) {
  return higher_moment(values, count, b, std::max<int64_t>(min_periods, 3), 3, 1e5, skew_result);
}

std::vector<double> kurtosis(const double* values, int64_t count, const Bounds& b, int64_t min_periods) {
  return higher_moment(values, count, b, std::max<int64_t>(min_periods, 4), 4, 1e4, kurt_result);
}

}  // namespace tarnic::indicator::window_moments
