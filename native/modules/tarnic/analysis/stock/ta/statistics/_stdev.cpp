// stdev: rolling standard deviation of one column, under the result's own name.
#include "rolling.hpp"

using namespace tarnic;

namespace {

const IndicatorDecl kDecl{
    "stdev",
    Style::ResultName,
    rolling::params(30),
    rolling::help("이동 표준편차 (Rolling Standard Deviation)", {}, {help::kColumnClose, rolling::kLengthLine},
                  ">>> tn.stdev(df)")};

}  // namespace

TARNIC_INDICATOR_MODULE(_stdev, kDecl)
