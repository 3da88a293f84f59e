// below: whether column A is at or below column B, row by row, written into a named output column.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kDecl = IndicatorDecl{
    "below",
    Style::OutColumn,
    {param::column("column_a", Default::required()), param::column("column_b", Default::required()),
     param::out_column("out_column", Default::text("BELOW"))},
    {"A 시계열 값이 B 시계열 값 이하이면 True, 초과면 False를 반환하는 함수",
     {},
     {":param pd.DataFrame df: pandas 데이터프레임", ":param str column_a: 입력 컬럼 A의 이름",
      ":param str column_b: 입력 컬럼 B의 이름", ":param str out_column: 출력 컬럼의 이름. 디폴트 \"BELOW\""},
     {},
     help::kReturn,
     {help::kExampleImportPd, help::kExampleImportTn,
      ">>> df = pd.DataFrame({\"A\": [0, 1, 2, 3, 2, 1, 0], \"B\": [1, 1, 1, 1, 1, 1, 1]})",
      ">>> tn.below(df, \"A\", \"B\")"}}}
    .passing("asint", Default::boolean(false));

}  // namespace

TARNIC_INDICATOR_MODULE(_below, kDecl)
