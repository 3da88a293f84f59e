// midprice: midpoint of the highest high and the lowest low, appended to the frame.
#include "tarnic/indicator.hpp"

using namespace tarnic;

namespace {

const IndicatorSpec kSpec{
    "midprice",
    Style::Append,
    {param::columns({})},
    {"Indicator: Midprice", {"설명"}, {help::kDf, help::kColumns}}};

}  // namespace

TARNIC_INDICATOR_MODULE(_midprice, kSpec)
