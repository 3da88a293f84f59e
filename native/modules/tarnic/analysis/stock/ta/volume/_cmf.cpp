// cmf: Chaikin money flow, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// The default columns follow ad's, OPEN included. The one window, length 20, appears in the output
// name CMF_20. The example shows NaN in the leading rows, then a float64 value in each later row,
// with the frame's length kept.
const IndicatorDecl kCmf{
    "cmf",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE", "VOLUME", "OPEN"}), param::integer("length", 20)},
    {"Chaikin 자금흐름 (Money Flow) 지표",
     {"일정 기간 동안의 자금 흐름의 양을 측정하는 지표"},
     {help::kDf, help::kColumnsWithDefault,
      ":param int length: 기간 인수. 디폴트 20"},
     {},
     help::kReturn,
     {help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.cmf(df)", ">>> df2.CMF_20",
      "0           NaN",
      "1           NaN",
      "2           NaN",
      "3           NaN",
      "4           NaN",
      "         ...   ",
      "241   -0.102661",
      "242   -0.006772",
      "243    0.046941",
      "244    0.007821",
      "245    0.047295",
      "Name: CMF_20, Length: 246, dtype: float64"}}};

}  // namespace

// Exposes kCmf under the module name _cmf.
TARNIC_INDICATOR_MODULE(_cmf, kCmf)
