// cti: Correlation Trend Indicator, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Declares cti on CLOSE with offset 0, appended to the frame. Its help uses the named inplace
// entry.
const IndicatorDecl kCti{
    "cti",
    Style::Append,
    {param::columns({"CLOSE"}), param::integer("offset", 0)},
    Help{"Correlation Trend Indicator (CTI)",
         {"The Correlation Trend Indicator is an oscillator introduced in 2020."},
         {help::kDf, help::kColumns, ":param int offset: How many periods to offset the result,"}}
        .with_inplace(help::inplace_named())};

}  // namespace

// Registers the extension module _cti with kCti.
TARNIC_INDICATOR_MODULE(_cti, kCti)
