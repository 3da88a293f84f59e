// ohlc4: average of open, high, low and close, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kDecl{
    "ohlc4",
    Style::Append,
    {param::columns({})},
    {"Indicator: OHLC4", {"설명"}, {help::kDf, help::kColumns}}};

}  // namespace

TARNIC_INDICATOR_MODULE(_ohlc4, kDecl)
