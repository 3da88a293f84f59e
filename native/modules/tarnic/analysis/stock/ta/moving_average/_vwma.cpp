// vwma: volume weighted moving average, appended to the frame.
#include "tarnic/indicator.hpp"

using namespace tarnic;

namespace {

const IndicatorSpec kSpec{
    "vwma",
    Style::Append,
    {param::columns({"CLOSE", "VOLUME"}), param::integer("offset", 0)},
    {"Volume Weighted Moving Average (VWMA)",
     {"Volume Weighted Moving Average."},
     {help::kDf, help::kColumns, ":param int offset: How many periods to offset the result,"}}};

}  // namespace

TARNIC_INDICATOR_MODULE(_vwma, kSpec)
