// rvi: relative volatility index, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;

namespace {

// pandas_ta's rvi takes the close first (then high and low, which it reads only in its refined
// modes): the default list hands the Series over in that order. A given list goes over as it is.
const IndicatorDecl kRvi{
    "rvi",
    Style::Append,
    {param::columns({"CLOSE", "HIGH", "LOW"}), param::integer("length", 14), param::number("scalar", 100.0)},
    Help{"RVI (Relative Volatility Index) 지표. RSI와 달리 표준편차를 누적.",
         {"- STD = 첫 번째 입력 컬럼의 length 구간 표준편차",
          "- 값이 오른 날의 STD는 상승(UP), 내린 날의 STD는 하락(DOWN)으로 셈",
          "- UPavg = EMA(UP, length), DOWNavg = EMA(DOWN, length)",
          "- RVI = scalar * UPavg / (UPavg + DOWNavg)"},
         {help::kDf,
          ":param list[str] columns: 입력 컬럼들의 이름 문자열 리스트. 첫 번째 컬럼으로 지표를 계산",
          ":param int length: 구간. 디폴트 14", ":param float scalar: 확대계수. 디폴트 100.0"}}
        .with_inplace(help::inplace_named())
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.rvi(df)",
                       ">>> print(df2[\"RVI_14\"])"})};

}  // namespace

TARNIC_INDICATOR_MODULE(_rvi, kRvi)
