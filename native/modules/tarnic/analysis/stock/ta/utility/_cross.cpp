// cross: the rows where column A crosses column B upward and downward, as two flag columns.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Style::Cross writes two outputs, out_column_up and out_column_down, which default to CROSS_UP
// and CROSS_DOWN. column_a and column_b have no default and must be given. The return line
// promises True on crossing rows and False elsewhere. The trailing brace list sets all=true with
// no listed names and pandas_ta=false; the trend declarations leave that third field out.
const IndicatorDecl kDecl{
    "cross",
    Style::Cross,
    {param::column("column_a", Default::required()), param::column("column_b", Default::required()),
     param::out_column("out_column_up", Default::text("CROSS_UP")),
     param::out_column("out_column_down", Default::text("CROSS_DOWN"))},
    {"두 시그널이 교차하는 지점을 찾아내는 함수",
     {},
     {":param pd.DataFrame df: 두 시그널 컬럼을 포함한 데이터프레임", ":param str column_a: 시그널 A 컬럼의 이름",
      ":param str column_b: 시그널 B 컬럼의 이름",
      ":param str out_column_up: 첫 번째 시그널이 두 번째 시그널보다 커지는 지점을 표시할 출력 컬럼의 이름. "
      "디폴트 \"CROSS_UP\"",
      ":param str out_column_down: 첫 번째 시그널이 두 번째 시그널보다 작아지는 지점을 표시할 출력 컬럼의 이름. "
      "디폴트 \"CROSS_DOWN\""},
     {},
     ":return pd.DataFrame: 교차 컬럼이 포함된 데이터프레임. 교차 지점은 True, 그 외의 행은 False",
     {help::kExampleImportPd, help::kExampleImportTn,
      ">>> df = pd.DataFrame({\"A\": [0, 1, 2, 3, 2, 1, 0, 0], \"B\": [1, 1, 1, 1, 1, 1, 1, 1]})",
      ">>> tn.cross(df, \"A\", \"B\")"}},
    {},
    {},
    {/*all=*/true, {}, /*pandas_ta=*/false}};

}  // namespace

// The macro takes kDecl by name, so the declaration comes first.
TARNIC_INDICATOR_MODULE(_cross, kDecl)
