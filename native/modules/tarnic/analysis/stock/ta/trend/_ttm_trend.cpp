// ttm_trend: TTM Trend, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// length (default 6) is the only tuning value, and it forms the suffix of the example column
// TTM_TRND_6. The input columns default to HIGH, LOW and CLOSE.
const IndicatorDecl kTtmTrend{
    "ttm_trend",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE"}), param::integer("length", 6)},
    Help{"TTM Trend",
         {"종가가 앞선 봉들의 평균 가격보다 위에 있으면 1, 아래에 있으면 -1을 나타내는 지표"},
         {help::kDf, help::kColumnsWithDefault,
          ":param int length: 평균 가격을 계산할 구간. 디폴트 6"}}
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.ttm_trend(df)",
                       ">>> print(df2[\"TTM_TRND_6\"])"})};

}  // namespace

// The macro takes kTtmTrend by name.
TARNIC_INDICATOR_MODULE(_ttm_trend, kTtmTrend)
