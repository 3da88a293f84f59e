// midpoint: midpoint of the highest and the lowest value, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kDecl{
    "midpoint",
    Style::Append,
    {param::columns({})},
    {"Indicator: Midpoint", {"설명"}, {help::kDf, help::kColumns}}};

}  // namespace

TARNIC_INDICATOR_MODULE(_midpoint, kDecl)
