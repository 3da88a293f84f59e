// macd: MACD, its histogram and signal of one column, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Declares macd on one column, CLOSE by default, with fast 12, slow 26 and signal 9. As the
// example shows, the outputs carry those numbers in their names: MACD_12_26_9, MACDh_12_26_9 and
// MACDs_12_26_9. The help gives MACD = EMA(fast) - EMA(slow), the signal as EMA(MACD, signal) and
// the histogram as MACD minus the signal.
const IndicatorDecl kMacd{
    "macd",
    Style::Append,
    {param::column("column", Default::text("CLOSE")), param::integer("fast", 12), param::integer("slow", 26),
     param::integer("signal", 9)},
    Help{"MACD (Moving Average Convergence Divergence)",
         {"MACD는 장기 이동평균과 단기 이동평균의 수렴과 확산으로 추세를 따라가는 기술적 지표입니다.",
          "",
          "- EMA = 지수이동평균 (Exponential Moving Average)",
          "- MACD = EMA(close, fast) - EMA(close, slow)",
          "- 시그널 Signal = EMA(MACD, signal)",
          "- 히스토그램 Histogram = MACD - Signal"},
         {help::kDf, ":param str column: 주가 컬럼의 이름 문자열. 디폴트 \"CLOSE\"",
          ":param int fast: 단기 이동평균의 평균계산 일수. 디폴트 12",
          ":param int slow: 장기 이동평균의 평균계산 일수. 디폴트 26",
          ":param int signal: 시그널 평균계산 일수. 디폴트 9"}}
        .with_inplace(help::inplace_named())
        .with_outputs({"- MACD: MACD 값", "- MACDh: 히스토그램", "- MACDs: 시그널"})
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.macd(df)",
                       ">>> print(df2[[\"MACD_12_26_9\", \"MACDh_12_26_9\", \"MACDs_12_26_9\"]][50:60])"})};

}  // namespace

// Registers the extension module _macd with kMacd.
TARNIC_INDICATOR_MODULE(_macd, kMacd)
