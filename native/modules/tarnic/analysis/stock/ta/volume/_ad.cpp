// ad: accumulation/distribution, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Help is built here by aggregate braces, with an empty list and help::kReturn, not by the
// with_inplace/with_example chain. OPEN comes last among the default columns. The example shows a
// float64 column ADo with a value in every row (246 here) and no leading NaN.
const IndicatorDecl kAd{
    "ad",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE", "VOLUME", "OPEN"})},
    {"매집/분산 지표 (Accumulation/Distribution)",
     {"종가를 고가 및 저가와 비교하고 거래량으로 누적하여 투자 자금의 누적 유입과 유출을 반영하는 거래량 기반 지표"},
     {help::kDf, help::kColumnsWithDefault},
     {},
     help::kReturn,
     {help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.ad(df)", ">>> df2.ADo",
      "0      1.390746e+07",
      "1      4.061045e+06",
      "2     -3.504032e+06",
      "3     -1.480560e+07",
      "4     -1.575741e+07",
      "           ...     ",
      "241   -5.039818e+07",
      "242   -3.148642e+07",
      "243   -2.831378e+07",
      "244   -3.104921e+07",
      "245   -2.534536e+07",
      "Name: ADo, Length: 246, dtype: float64"}}};

}  // namespace

// Exposes kAd under the module name _ad.
TARNIC_INDICATOR_MODULE(_ad, kAd)
