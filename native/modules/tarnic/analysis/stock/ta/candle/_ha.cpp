// ha: Heikin-Ashi candles from the open, high, low and close columns, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;

namespace {

// pandas_ta's ha seeds from the first row by position but steps through the rows by label
// (`x[i - 1]`): a sliced or filtered frame fails with a KeyError and a frame whose integer labels
// are out of order is computed in label order. It gets Series numbered from 0, and the candles go
// back on the frame's own index.
const IndicatorDecl kDecl{
    "ha",
    Style::Append,
    {param::columns({"OPEN", "HIGH", "LOW", "CLOSE"})},
    {"Heikin Ashi Candles (HA)",
     {"The Heikin-Ashi technique averages price data to create a Japanese"},
     {help::kDf, help::kColumns}},
    {nullptr, call_on_positions}};

}  // namespace

TARNIC_INDICATOR_MODULE(_ha, kDecl)
