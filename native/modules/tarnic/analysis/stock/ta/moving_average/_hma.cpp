// hma: Hull moving average, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Declares hma on CLOSE with offset 0 as its only parameter, appended to the frame. No inplace
// help line is added.
const IndicatorDecl kDecl{
    "hma",
    Style::Append,
    {param::columns({"CLOSE"}), param::integer("offset", 0)},
    {"Hull Moving Average (HMA)",
     {"The Hull Exponential Moving Average attempts to reduce or remove lag in moving"},
     {help::kDf, help::kColumns, ":param int offset: How many periods to offset the result,"}}};

}  // namespace

// Registers the extension module _hma with this declaration.
TARNIC_INDICATOR_MODULE(_hma, kDecl)
