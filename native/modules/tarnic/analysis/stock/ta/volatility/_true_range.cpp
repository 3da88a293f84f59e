// true_range: true range, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Only drift is tunable. It is the shift that gives prev_close, so with drift 1 each row is
// compared with the previous row's close. The example reads TRUERANGE_1, with the drift in the
// name.
const IndicatorDecl kTrueRange{
    "true_range",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE"}), param::integer("drift", 1)},
    Help{"True Range. 가장 단순한 변동성 지표.",
         {"- ABS = Absolute Value", "- prev_close = close.shift(drift)",
          "- TRUE_RANGE = MAX(ABS([high - low, high - prev_close, low - prev_close]))"},
         {help::kDf, help::kColumnsWithDefault,
          ":param int drift: 차분구간. 디폴트 1"}}
        .with_inplace(help::inplace_named())
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.true_range(df)",
                       ">>> df2.TRUERANGE_1"})};

}  // namespace

// Exposes kTrueRange under the module name _true_range.
TARNIC_INDICATOR_MODULE(_true_range, kTrueRange)
