// jma: Jurik moving average, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const Name n_astype("astype"), n_float64("float64");

// pandas_ta's jma builds its work arrays with the input's dtype (int64 prices truncate, then
// fail on NaN): it gets float64 copies. It also seeds itself from the label 0, hence
// call_on_positions.
void float_inputs(IndicatorCall& c) {
  for (Ref& series : c.args) series = method(series, n_astype, {n_float64.get()});
}

const IndicatorDecl kJma{
    "jma",
    Style::Append,
    {param::columns({"CLOSE"}), param::integer("length", 7), param::integer("offset", 0)},
    {"Jurik Moving Average (JMA)",
     {"A smooth moving average with little lag that adapts to the volatility of prices."},
     {help::kDf, help::kColumns, ":param int length: Period of calculation,",
      ":param int offset: How many lengths to offset the result,"}},
    {float_inputs, call_on_positions}};

}  // namespace

TARNIC_INDICATOR_MODULE(_jma, kJma)
