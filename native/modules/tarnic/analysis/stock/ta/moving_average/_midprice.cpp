// midprice: midpoint of the highest high and the lowest low, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kDecl{
    "midprice",
    Style::Append,
    {param::columns({})},
    {"Indicator: Midprice", {"설명"}, {help::kDf, help::kColumns}}};

}  // namespace

TARNIC_INDICATOR_MODULE(_midprice, kDecl)
