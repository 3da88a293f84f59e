// kurtosis: rolling kurtosis of one column, under the result's own name.
#include "moments.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// pandas_ta's kurtosis (KURT_<length>, moments.hpp).
Ref kurtosis(IndicatorCall& c) { return rolling::ta_higher_moment(c, pandas2::Moment::Kurtosis, "KURT_"); }

const IndicatorDecl kDecl{
    "kurtosis",
    Style::ResultName,
    rolling::params(30),
    rolling::help("이동 첨도 (Rolling Kurtosis)", {}, {help::kColumnClose, rolling::kLengthLine},
                  ">>> tn.kurtosis(df)"),
    {nullptr, kurtosis}};

}  // namespace

TARNIC_INDICATOR_MODULE(_kurtosis, kDecl)
