// amat: the long-run and short-run trend flags of two moving averages, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kAmat{
    "amat",
    Style::Append,
    {param::column("column", Default::text("CLOSE")), param::integer("fast", 8), param::integer("slow", 21),
     param::integer("lookback", 2)},
    Help{"AMAT (Archer Moving Averages Trends)",
         {},
         {help::kDf, help::kColumnClose,
          ":param int fast: 단기 이동평균 구간. 디폴트 8", ":param int slow: 장기 이동평균 구간. 디폴트 21",
          ":param int lookback: 추세를 판정할 구간. 디폴트 2"}}
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.amat(df)",
                       ">>> print(df2[[\"AMATe_LR_8_21_2\", \"AMATe_SR_8_21_2\"]])"})};

}  // namespace

TARNIC_INDICATOR_MODULE(_amat, kAmat)
