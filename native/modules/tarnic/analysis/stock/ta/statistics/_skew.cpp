// skew: rolling skew of one column, under the result's own name.
#include "moments.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// pandas_ta's skew (SKEW_<length>, moments.hpp).
Ref skew(IndicatorCall& c) { return rolling::ta_higher_moment(c, pandas2::Moment::Skewness, "SKEW_"); }

const IndicatorDecl kDecl{
    "skew",
    Style::ResultName,
    rolling::params(30),
    rolling::help("이동 왜도 (Rolling Skew)", {}, {help::kColumnClose, rolling::kLengthLine},
                  ">>> tn.skew(df)"),
    {nullptr, skew}};

}  // namespace

TARNIC_INDICATOR_MODULE(_skew, kDecl)
