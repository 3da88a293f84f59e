// cross_value: the rows where a column crosses a set value upward and downward, as two flag
// columns.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// value is declared inline as a required float checked by Check::ToFloat with Role::Value, whereas
// below_value uses Role::Positional for its value field. The example passes the integer 1 for it.
// As in cross, there are two defaulted output names and a trailing list with all=true and
// pandas_ta=false.
const IndicatorDecl kDecl{
    "cross_value",
    Style::Cross,
    {param::column("column", Default::required()),
     {"value", "float", Check::ToFloat, Role::Value, Default::required()},
     param::out_column("out_column_up", Default::text("CROSS_UP")),
     param::out_column("out_column_down", Default::text("CROSS_DOWN"))},
    {"시그널이 설정값을 교차하는 지점을 찾아내는 함수",
     {},
     {":param pd.DataFrame df: 시그널 컬럼을 포함한 데이터프레임", ":param str column: 시그널 컬럼의 이름",
      ":param float value: 설정값",
      ":param str out_column_up: 시그널이 설정값보다 커지는 지점을 표시할 출력 컬럼의 이름. 디폴트 \"CROSS_UP\"",
      ":param str out_column_down: 시그널이 설정값보다 작아지는 지점을 표시할 출력 컬럼의 이름. "
      "디폴트 \"CROSS_DOWN\""},
     {},
     ":return pd.DataFrame: 교차 컬럼이 포함된 데이터프레임. 교차 지점은 True, 그 외의 행은 False",
     {help::kExampleImportPd, help::kExampleImportTn, ">>> df = pd.DataFrame({\"A\": [0, 1, 2, 3, 2, 1, 0, 0]})",
      ">>> tn.cross_value(df, \"A\", 1)"}},
    {},
    {},
    {/*all=*/true, {}, /*pandas_ta=*/false}};

}  // namespace

// The macro takes kDecl by name.
TARNIC_INDICATOR_MODULE(_cross_value, kDecl)
