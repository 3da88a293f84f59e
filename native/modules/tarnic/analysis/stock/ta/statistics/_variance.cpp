// variance: rolling variance of one column, under the result's own name.
#include "moments.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// pandas_ta's variance with ddof 1 (pandas 2's window moments, see moments.hpp).
Ref variance(IndicatorCall& c) { return pandas2::ta_variance(c, c.args.at(0), pandas2::keyword(c, "length"), 1); }

const IndicatorDecl kDecl{
    "variance",
    Style::ResultName,
    rolling::params(30),
    rolling::help("이동 분산 (Rolling Variance)", {}, {help::kColumnClose, rolling::kLengthLine},
                  ">>> tn.variance(df)"),
    {nullptr, variance}};

}  // namespace

TARNIC_INDICATOR_MODULE(_variance, kDecl)
