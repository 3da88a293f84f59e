// natr: average true range normalised by the close, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// The columns are the same as atr's, but the default length is 20, not 14. The help formula scales
// ATR by 100 / close, and the example reads NATR_20, so only the length is in the name.
const IndicatorDecl kNatr{
    "natr",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE"}), param::integer("length", 20), param::integer("drift", 1)},
    Help{"NATR (Normailized Average True Range)",
         {"ATR을 종가로 정규화한 지표", "- NATR = (100 / close) * ATR(high, low, close)"},
         {help::kDf, help::kColumnsWithDefault,
          ":param int length: 구간. 디폴트 20", ":param int drift: 차분구간. 디폴트 1"}}
        .with_inplace(help::inplace_named())
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.natr(df)", ">>> df2.NATR_20"})};

}  // namespace

// Exposes kNatr under the module name _natr.
TARNIC_INDICATOR_MODULE(_natr, kNatr)
