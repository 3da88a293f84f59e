// jma: Jurik moving average, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;

namespace {

const Name n_astype("astype"), n_float64("float64");

// pandas_ta's jma builds its work arrays with the input's dtype (int64 prices truncate, then
// fail on NaN) and seeds itself from the label 0 (a sliced or date-indexed frame fails, or
// starts from the wrong row). It gets float64 copies numbered from 0, and the result goes back
// on the frame's own index.
Ref jma_on_positions(IndicatorCall& c) {
  for (Ref& series : c.args) series = method(series, n_astype, {n_float64.get()});
  return call_pandas_ta_on_positions(c);
}

const IndicatorDecl kJma{
    "jma",
    Style::Append,
    {param::columns({"CLOSE"}), param::integer("length", 7), param::integer("offset", 0)},
    {"Jurik Moving Average (JMA)",
     {"A smooth moving average with little lag that adapts to the volatility of prices."},
     {help::kDf, help::kColumns, ":param int length: Period of calculation,",
      ":param int offset: How many lengths to offset the result,"}},
    {nullptr, jma_on_positions}};

}  // namespace

TARNIC_INDICATOR_MODULE(_jma, kJma)
