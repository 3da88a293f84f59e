// sma: simple moving average of one column, written into a named output column.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Writes into one named column rather than appending. length comes first with default 10, then
// column with default CLOSE. out_column accepts a str or None; per the help, None yields SMA_
// followed by the length, so length 20 names the column SMA_20. The help text is used verbatim.
const IndicatorDecl kSma{
    "sma",
    Style::OutColumn,
    {param::integer("length", 10), param::column("column", Default::text("CLOSE")),
     {"out_column", "Optional[str]", Check::StrOrNone, Role::OutColumn, Default::none()}},
    Help::verbatim({
        "단순이동평균(SMA: Simple Moving Average) 계산 함수",
        "",
        ":param pd.DataFrame df: 가격 데이터를 포함한 데이터프레임",
        ":param int length: 단순평균 기간을 나타내는 양의 정수. 디폴트 10",
        ":param str column: 데이터프레임의 가격 컬럼의 이름. 디폴트 \"CLOSE\"",
        ":param Optional[str] out_column: 결과 컬럼명 문자열. None이면 f\"SMA_{length}\"",
        ":param bool inplace: True면 계산 결과를 입력 데이터프레임에 추가. 디폴트 False",
        ":return pd.DataFrame: 출력 데이터프레임",
    }),
    {},
    {"SMA_", "length"},
    {/*all=*/false, {"Optional"}}};

}  // namespace

// Registers the extension module _sma with kSma.
TARNIC_INDICATOR_MODULE(_sma, kSma)
