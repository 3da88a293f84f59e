// kurtosis: rolling kurtosis of one column, under the result's own name.
#include "moments.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// pandas_ta's kurtosis: close.rolling(length, min_periods=length).kurt() named KURT_<length>, a
// length below 1 taken as 30, None for fewer rows than the window.
Ref kurtosis(IndicatorCall& c) {
  const int64_t length = pandas2::ta_int(pandas2::keyword(c, "length"), 0, 30);
  const Ref& close = c.args.at(0);
  if (!pandas2::long_enough(close, length)) return none();
  Ref out = pandas2::rolling_moment(c, close, pandas2::Moment::Kurtosis, length, length);
  pandas2::set_name(out, pandas2::numbered_name("KURT_", length));
  return out;
}

const IndicatorDecl kDecl{
    "kurtosis",
    Style::ResultName,
    rolling::params(30),
    rolling::help("이동 첨도 (Rolling Kurtosis)", {}, {help::kColumnClose, rolling::kLengthLine},
                  ">>> tn.kurtosis(df)"),
    {nullptr, kurtosis}};

}  // namespace

TARNIC_INDICATOR_MODULE(_kurtosis, kDecl)
