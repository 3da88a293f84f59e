// mad: rolling mean absolute deviation of one column, under the result's own name.
#include "rolling.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kDecl{
    "mad",
    Style::ResultName,
    rolling::params(30),
    rolling::help("이동 평균절대편차 (Rolling Mean Absolute Deviation)", {},
                  {help::kColumnClose, rolling::kLengthLine}, ">>> tn.mad(df)")};

}  // namespace

TARNIC_INDICATOR_MODULE(_mad, kDecl)
