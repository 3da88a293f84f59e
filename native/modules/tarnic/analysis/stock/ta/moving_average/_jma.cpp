// jma: Jurik moving average, appended to the frame.
#include "tarnic/indicator.hpp"

using namespace tarnic;

namespace {

const Name n_astype("astype"), n_float64("float64");

// pandas_ta's jma builds its work arrays with the input's dtype: on int64 prices they truncate
// and then fail on NaN. It gets float64 copies of the Series instead.
void float_inputs(IndicatorCall& c) {
  for (Ref& series : c.args) series = method(series, n_astype, {n_float64.get()});
}

const IndicatorSpec kJma{
    "jma",
    Style::Append,
    {param::columns({"CLOSE"}), param::integer("length", 7), param::integer("offset", 0)},
    {"Jurik Moving Average (JMA)",
     {"A smooth moving average with little lag that adapts to the volatility of prices."},
     {help::kDf, help::kColumns, ":param int length: Period of calculation,",
      ":param int offset: How many lengths to offset the result,"}},
    {float_inputs}};

}  // namespace

TARNIC_INDICATOR_MODULE(_jma, kJma)
