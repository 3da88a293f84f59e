// below_value: whether a column is at or below a value, row by row, written into a named output column.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kDecl = IndicatorDecl{
    "below_value",
    Style::OutColumn,
    {param::column("column", Default::required()),
     {"value", "float", Check::ToFloat, Role::Positional, Default::required()},
     param::out_column("out_column", Default::text("BELOW"))},
    {"시계열 값이 기준 설정값 이하이면 True, 초과면 False를 반환하는 함수",
     {},
     {help::kDf, ":param str column: 입력 컬럼의 이름", ":param float value: 기준 설정값",
      ":param str out_column: 출력 컬럼의 이름. 디폴트 \"BELOW\""},
     {},
     help::kReturn,
     {help::kExampleImportPd, help::kExampleImportTn, ">>> df = pd.DataFrame({\"A\": [0, 1, 2, 3, 2, 1, 0]})",
      ">>> tn.below_value(df, \"A\", 1)"}}}
    .passing("asint", Default::boolean(false));

}  // namespace

TARNIC_INDICATOR_MODULE(_below_value, kDecl)
