// wcp: weighted closing price, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Declares wcp over HIGH, LOW and CLOSE with offset 0, appended to the frame. No inplace help line
// is added.
const IndicatorDecl kDecl{
    "wcp",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE"}), param::integer("offset", 0)},
    {"Weighted Closing Price (WCP)",
     {"Weighted Closing Price is the weighted price given: high, low"},
     {help::kDf, help::kColumns, ":param int offset: How many periods to offset the result,"}}};

}  // namespace

// Registers the extension module _wcp with this declaration.
TARNIC_INDICATOR_MODULE(_wcp, kDecl)
