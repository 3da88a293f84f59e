// skew: rolling skew of one column, under the result's own name.
#include "moments.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// pandas_ta's skew: close.rolling(length, min_periods=length).skew() named SKEW_<length>, a
// length below 1 taken as 30, None for fewer rows than the window.
Ref skew(IndicatorCall& c) {
  const int64_t length = pandas2::ta_int(pandas2::keyword(c, "length"), 0, 30);
  const Ref& close = c.args.at(0);
  if (!pandas2::long_enough(close, length)) return none();
  Ref out = pandas2::rolling_moment(c, close, pandas2::Moment::Skewness, length, length);
  pandas2::set_name(out, pandas2::numbered_name("SKEW_", length));
  return out;
}

const IndicatorDecl kDecl{
    "skew",
    Style::ResultName,
    rolling::params(30),
    rolling::help("이동 왜도 (Rolling Skew)", {}, {help::kColumnClose, rolling::kLengthLine},
                  ">>> tn.skew(df)"),
    {nullptr, skew}};

}  // namespace

TARNIC_INDICATOR_MODULE(_skew, kDecl)
