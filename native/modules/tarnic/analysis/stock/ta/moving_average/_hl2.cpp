// hl2: average of high and low, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kDecl{
    "hl2",
    Style::Append,
    {param::columns({})},
    {"Indicator: HL2", {"설명"}, {help::kDf, help::kColumns}}};

}  // namespace

TARNIC_INDICATOR_MODULE(_hl2, kDecl)
