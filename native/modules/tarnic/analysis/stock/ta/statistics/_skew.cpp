// skew: rolling skew of one column, under the result's own name.
#include "rolling.hpp"

using namespace tarnic;

namespace {

const IndicatorDecl kDecl{
    "skew",
    Style::ResultName,
    rolling::params(30),
    rolling::help("이동 왜도 (Rolling Skew)", {}, {help::kColumnClose, rolling::kLengthLine},
                  ">>> tn.skew(df)")};

}  // namespace

TARNIC_INDICATOR_MODULE(_skew, kDecl)
