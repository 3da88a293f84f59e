// ha: Heikin-Ashi candles from the open, high, low and close columns, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;

namespace {

const IndicatorDecl kDecl{
    "ha",
    Style::Append,
    {param::columns({"OPEN", "HIGH", "LOW", "CLOSE"})},
    {"Heikin Ashi Candles (HA)",
     {"The Heikin-Ashi technique averages price data to create a Japanese"},
     {help::kDf, help::kColumns}}};

}  // namespace

TARNIC_INDICATOR_MODULE(_ha, kDecl)
