// atr: average true range, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// No compute function is passed here, unlike the declarations that give {nullptr, fn}. The
// defaults are the HIGH, LOW and CLOSE columns, length 14 and drift 1. The help example reads the
// output as ATRr_14, so the length becomes part of the column name.
const IndicatorDecl kAtr{
    "atr",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE"}), param::integer("length", 14), param::integer("drift", 1)},
    Help{"ATR (Average True Range)",
         {"주가의 변동성을 측정하는 데 쓰이는 기술적 지표"},
         {help::kDf, help::kColumnsWithDefault,
          ":param int length: 구간. 디폴트 14", ":param int drift: 차분구간. 디폴트 1"}}
        .with_inplace(help::inplace_named())
        .with_example({help::kExampleImportTn, ">>> df = tn.daily_stock(\"005930\", \"20230101\", \"20230630\")",
                       ">>> df2 = tn.atr(df)", ">>> df2.ATRr_14"})};

}  // namespace

// Exposes kAtr under the module name _atr.
TARNIC_INDICATOR_MODULE(_atr, kAtr)
