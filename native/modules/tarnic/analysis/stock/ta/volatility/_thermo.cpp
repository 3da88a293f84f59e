// thermo: Elder's thermometer, its average and its long and short flags, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// There are two integer windows and two float factors. length sets the EMA behind THERMOma, and
// drift sets the shift. long and short scale THERMOma into the thresholds for the 0/1 flags
// THERMOl and THERMOs. Per the help example, every output name carries length, long and short but
// not drift, e.g. THERMO_20_2.0_0.5, so calls differing only in drift give the same column names.
const IndicatorDecl kThermo{
    "thermo",
    Style::Append,
    {param::columns({"HIGH", "LOW"}), param::integer("length", 20), param::integer("drift", 1),
     param::number("long", 2.0), param::number("short", 0.5)},
    Help{"엘더 온도 지표 (Elders Thermometer). 변동성 측정 지표",
         {"- THERMO = MAX(ABS(high - high.shift(drift)), ABS(low.shift(drift) - low))",
          "- THERMOma = EMA(THERMO, length)",
          "- THERMOl = THERMO < THERMOma * long 이면 1, 아니면 0",
          "- THERMOs = THERMO > THERMOma * short 이면 1, 아니면 0"},
         {help::kDf, help::kColumnsWithDefault,
          ":param int length: 이동평균 구간. 디폴트 20", ":param int drift: 차분구간. 디폴트 1",
          ":param float long: long 신호 계수. 디폴트 2.0", ":param float short: short 신호 계수. 디폴트 0.5"}}
        .with_inplace(help::inplace_named())
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.thermo(df)",
                       ">>> print(df2[[\"THERMO_20_2.0_0.5\", \"THERMOma_20_2.0_0.5\", \"THERMOl_20_2.0_0.5\", "
                       "\"THERMOs_20_2.0_0.5\"]])"})};

}  // namespace

// Exposes kThermo under the module name _thermo.
TARNIC_INDICATOR_MODULE(_thermo, kThermo)
