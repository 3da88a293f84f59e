// hwma: Holt-Winter moving average, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// pandas_ta's hwma takes one price Series; what follows it are its numeric smoothing factors,
// and a Series there fails the call. Only the first listed Series is handed over.
void first_input_only(IndicatorCall& c) {
  if (c.args.size() > 1) c.args.resize(1);
}

const IndicatorDecl kHwma{
    "hwma",
    Style::Append,
    {param::columns({"CLOSE", "CLOSE"})},
    {"HWMA (Holt-Winter Moving Average)",
     {"Indicator HWMA (Holt-Winter Moving Average) is a three-parameter moving average"},
     {help::kDf, help::kColumns}},
    {first_input_only}};

}  // namespace

TARNIC_INDICATOR_MODULE(_hwma, kHwma)
