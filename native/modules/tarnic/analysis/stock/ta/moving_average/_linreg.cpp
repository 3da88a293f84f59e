// linreg: linear regression moving average, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Declares linreg on CLOSE with offset 0 as its only parameter, appended to the frame. No inplace
// help line is added.
const IndicatorDecl kDecl{
    "linreg",
    Style::Append,
    {param::columns({"CLOSE"}), param::integer("offset", 0)},
    {"Linear Regression Moving Average (linreg)",
     {"Linear Regression Moving Average (LINREG). This is a simplified version of a"},
     {help::kDf, help::kColumns, ":param int offset: How many periods to offset the result,"}}};

}  // namespace

// Registers the extension module _linreg with this declaration.
TARNIC_INDICATOR_MODULE(_linreg, kDecl)
