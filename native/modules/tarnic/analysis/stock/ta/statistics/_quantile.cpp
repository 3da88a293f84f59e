// quantile: rolling quantile of one column, under the result's own name.
#include "rolling.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kDecl{
    "quantile",
    Style::ResultName,
    rolling::params(30, {param::number("q", 0.0)}),
    rolling::help("이동 분위수 (Rolling Quantile)", {},
                  {help::kColumnClose, rolling::kLengthLine, ":param float q: 분위수의 위치. 디폴트 0.0"},
                  ">>> tn.quantile(df)")};

}  // namespace

TARNIC_INDICATOR_MODULE(_quantile, kDecl)
