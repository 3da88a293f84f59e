// variance: rolling variance of one column, under the result's own name.
#include "rolling.hpp"

using namespace tarnic;

namespace {

const IndicatorDecl kDecl{
    "variance",
    Style::ResultName,
    rolling::params(30),
    rolling::help("이동 분산 (Rolling Variance)", {}, {help::kColumnClose, rolling::kLengthLine},
                  ">>> tn.variance(df)")};

}  // namespace

TARNIC_INDICATOR_MODULE(_variance, kDecl)
