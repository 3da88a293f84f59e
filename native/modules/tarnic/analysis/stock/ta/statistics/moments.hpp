// The rolling statistics that pandas 3 computes differently from pandas 2 (variance, standard
// deviation, z-score, skew, kurtosis): their values come from pandas_ta's own formulas over the
// engine's pandas-2 window moments (indicator/pandas2.hpp), the same on every pandas.
#pragma once
#include "indicator/pandas2.hpp"
#include "rolling.hpp"

namespace tarnic::indicator::rolling {

// pandas_ta's skew and kurtosis: close.rolling(length, min_periods=length).skew() / .kurt() named
// `prefix` and the length, a length below 1 taken as 30, None for fewer rows than the window.
inline Ref ta_higher_moment(IndicatorCall& c, pandas2::Moment moment, const char* prefix) {
  const int64_t length = pandas2::ta_int(pandas2::keyword(c, "length"), 0, 30);
  const Ref& close = c.args.at(0);
  if (!pandas2::long_enough(close, length)) return none();
  Ref out = pandas2::rolling_moment(c, close, moment, length, length);
  pandas2::set_name(out, pandas2::numbered_name(prefix, length));
  return out;
}

}  // namespace tarnic::indicator::rolling
