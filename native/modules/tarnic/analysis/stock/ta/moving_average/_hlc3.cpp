// hlc3: average of high, low and close, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kDecl{
    "hlc3",
    Style::Append,
    {param::columns({})},
    {"Indicator: HLC3", {"설명"}, {help::kDf, help::kColumns}}};

}  // namespace

TARNIC_INDICATOR_MODULE(_hlc3, kDecl)
