// qstick: Q Stick, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// ma is a choice among five names with sma as its default. The Literal string given to
// param::choice and the help line list the same five names and must be kept in step. The trailing
// brace list sets all=true and names "Literal", the same as decay's.
const IndicatorDecl kQstick{
    "qstick",
    Style::Append,
    {param::columns({"OPEN", "CLOSE"}), param::integer("length", 10),
     param::choice("ma", "Literal['sma', 'dema', 'ema', 'hma', 'rma']", "sma")},
    Help{"Q Stick",
         {"시가와 종가의 차이를 평균하여 추세를 수치로 나타내는 지표"},
         {help::kDf, help::kColumnsWithDefault,
          ":param int length: 구간. 디폴트 10",
          ":param Literal['sma', 'dema', 'ema', 'hma', 'rma'] ma: 이동평균의 종류 "
          "(\"sma\", \"dema\", \"ema\", \"hma\", \"rma\"). 디폴트 \"sma\""}}
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.qstick(df)",
                       ">>> print(df2[\"QS_10\"])"}),
    {},
    {},
    {/*all=*/true, {"Literal"}}};

}  // namespace

// The macro takes kQstick by name.
TARNIC_INDICATOR_MODULE(_qstick, kQstick)
