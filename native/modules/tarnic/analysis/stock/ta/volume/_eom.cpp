// eom: ease of movement, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// The four default columns are HIGH, LOW, CLOSE and VOLUME, with no OPEN. Both length 14 and
// divisor 100000000 appear in the output name EOM_14_100000000, so a different divisor gives a
// different column name.
const IndicatorDecl kEom{
    "eom",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE", "VOLUME"}), param::integer("length", 14),
     param::integer("divisor", 100000000)},
    {"Ease of Movement 지표",
     {"가격과 거래량의 관계를 측정하는 지표"},
     {help::kDf, help::kColumns, ":param int length: 구간 인수. 디폴트 14", ":param int divisor: divisor 인수. 디폴트 100000000"},
     {},
     help::kReturn,
     {help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.eom(df)", ">>> df2.EOM_14_100000000",
      "0               NaN",
      "1               NaN",
      "2               NaN",
      "3               NaN",
      "4               NaN",
      "           ...     ",
      "241   -1.710487e+06",
      "242   -1.270657e+06",
      "243   -8.546121e+05",
      "244   -4.586565e+05",
      "245    2.248103e+05",
      "Name: EOM_14_100000000, Length: 246, dtype: float64"}}};

}  // namespace

// Exposes kEom under the module name _eom.
TARNIC_INDICATOR_MODULE(_eom, kEom)
