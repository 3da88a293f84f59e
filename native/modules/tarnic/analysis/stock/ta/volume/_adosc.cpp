// adosc: accumulation/distribution (Chaikin) oscillator, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// fast 12 and slow 26 are the two windows, and the example column ADOSC_12_26 names them in that
// order. The example shows NaN in the leading rows and a value in each later row. The output keeps
// the frame's length of 246 rows.
const IndicatorDecl kAdosc{
    "adosc",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE", "VOLUME", "OPEN"}), param::integer("fast", 12),
     param::integer("slow", 26)},
    {"매집/분산 오실레이터 (Accumulation/Distribution Oscillator) 또는 Chaikin 오실레이터",
     {"매집/분산 지표를 바탕으로 만든 오실레이터"},
     {help::kDf, help::kColumnsWithDefault,
      ":param int fast: 단기 구간 인수. 디폴트 12",
      ":param int slow: 장기 구간 인수. 디폴트 26"},
     {},
     help::kReturn,
     {help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.adosc(df)", ">>> df2.ADOSC_12_26",
      "0               NaN",
      "1               NaN",
      "2               NaN",
      "3               NaN",
      "4               NaN",
      "           ...     ",
      "241   -2.908332e+06",
      "242   -1.502323e+06",
      "243   -1.305401e+05",
      "244    7.274953e+05",
      "245    1.846463e+06",
      "Name: ADOSC_12_26, Length: 246, dtype: float64"}}};

}  // namespace

// Exposes kAdosc under the module name _adosc.
TARNIC_INDICATOR_MODULE(_adosc, kAdosc)
