// cksp: Chande Kroll Stop, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// The defaults p=10, x=1.0 and q=9 appear in the output names in that order, with x printed as a
// float: CKSPl_10_1.0_9 and CKSPs_10_1.0_9. Changing any default therefore changes the column
// names the example prints. The sample output is fixed text: two columns over 246 rows, NaN at the
// start. The short column stays at 63805.971385 through its last five rows.
const IndicatorDecl kCksp{
    "cksp",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE"}), param::integer("p", 10), param::number("x", 1.0),
     param::integer("q", 9)},
    Help{"Chande Kroll Stop",
         {"가격의 평균 실제 범위(ATR)로 손절(stop) 가격을 정하는 추세추종 지표"},
         {help::kDf, help::kColumnsWithDefault,
          ":param int p: 1차 stop 구간. 디폴트 10", ":param float x: ATR scalar. 디폴트 1.0",
          ":param int q: 2차 stop 구간. 디폴트 9"}}
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.cksp(df)",
                       ">>> print(df2[[\"CKSPl_10_1.0_9\", \"CKSPs_10_1.0_9\"]])",
                       "     CKSPl_10_1.0_9  CKSPs_10_1.0_9",
                       "0               NaN             NaN",
                       "1               NaN             NaN",
                       "2               NaN             NaN",
                       "3               NaN             NaN",
                       "4               NaN             NaN",
                       "..              ...             ...",
                       "241    68465.501210    63805.971385",
                       "242    68438.951089    63805.971385",
                       "243    67665.055980    63805.971385",
                       "244    66838.550382    63805.971385",
                       "245    66084.695344    63805.971385",
                       "",
                       "[246 rows x 2 columns]"})};

}  // namespace

// The macro takes kCksp by name, so the declaration must come before it.
TARNIC_INDICATOR_MODULE(_cksp, kCksp)
