// median: rolling median of one column, under the result's own name.
#include "rolling.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kDecl{
    "median",
    Style::ResultName,
    rolling::params(30),
    rolling::help("이동 중앙값 (Rolling Median)", {}, {help::kColumnClose, rolling::kLengthLine},
                  ">>> tn.median(df)")};

}  // namespace

TARNIC_INDICATOR_MODULE(_median, kDecl)
