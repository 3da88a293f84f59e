// kama: Kaufman's adaptive moving average, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Declares kama on CLOSE with fast 2, slow 30, drift 1 and offset 0, all integers, appended to the
// frame. No inplace help line is added.
const IndicatorDecl kKama{
    "kama",
    Style::Append,
    {param::columns({"CLOSE"}), param::integer("fast", 2), param::integer("slow", 30),
     param::integer("drift", 1), param::integer("offset", 0)},
    {"Kaufman's Adaptive Moving Average (KAMA)",
     {"An exponential moving average whose smoothing follows the market's efficiency ratio."},
     {help::kDf, help::kColumns, ":param int fast: Fast MA period,", ":param int slow: Slow MA period,",
      ":param int drift: The difference period,", ":param int offset: How many periods to offset the result,"}}};

}  // namespace

// Registers the extension module _kama with kKama.
TARNIC_INDICATOR_MODULE(_kama, kKama)
