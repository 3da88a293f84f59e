// vwma: volume weighted moving average, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kDecl{
    "vwma",
    Style::Append,
    {param::columns({"CLOSE", "VOLUME"}), param::integer("offset", 0)},
    {"Volume Weighted Moving Average (VWMA)",
     {"Volume Weighted Moving Average."},
     {help::kDf, help::kColumns, ":param int offset: How many periods to offset the result,"}}};

}  // namespace

TARNIC_INDICATOR_MODULE(_vwma, kDecl)
