// alma: Arnaud Legoux moving average, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Declares alma on CLOSE with only an offset parameter, default 0, appended to the frame. No
// inplace help line is added.
const IndicatorDecl kDecl{
    "alma",
    Style::Append,
    {param::columns({"CLOSE"}), param::integer("offset", 0)},
    {"Arnaud Legoux Moving Average (ALMA)",
     {"The ALMA moving average uses the curve of the Normal (Gauss) distribution, which"},
     {help::kDf, help::kColumns, ":param int offset: How many periods to offset the result,"}}};

}  // namespace

// Registers the extension module _alma with this declaration.
TARNIC_INDICATOR_MODULE(_alma, kDecl)
