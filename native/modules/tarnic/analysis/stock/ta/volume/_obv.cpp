// obv: on-balance volume, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// There are no tuning parameters, only CLOSE and VOLUME. The output is a single OBV column with no
// numbers in its name. The example shows the cumulative total with a value from the first row on,
// not NaN.
const IndicatorDecl kObv{
    "obv",
    Style::Append,
    {param::columns({"CLOSE", "VOLUME"})},
    {"잔고 거래량 (On Balance Volume: OBV) 지표",
     {"거래량을 이용하여 매수 압력과 매도 압력을 측정하는 누적 지표"},
     {help::kDf, help::kColumns},
     {},
     help::kReturn,
     {help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.obv(df)", ">>> df2.OBV",
      "0       14900853.0",
      "1        4116681.0",
      "2      -14796011.0",
      "3      -34385399.0",
      "4      -41999867.0",
      "          ...     ",
      "241   -169554688.0",
      "242   -147204424.0",
      "243   -131341239.0",
      "244   -117664099.0",
      "245   -100552557.0",
      "Name: OBV, Length: 246, dtype: float64"}}};

}  // namespace

// Exposes kObv under the module name _obv.
TARNIC_INDICATOR_MODULE(_obv, kObv)
