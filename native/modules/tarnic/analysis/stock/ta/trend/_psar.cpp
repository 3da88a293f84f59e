// psar: Parabolic SAR, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// The defaults 0.0 go over as they are: pandas_ta reads a factor that is not above 0 as its own
// default (af0: af; af: 0.02; max_af: 0.2), and names the columns by what it used.
const IndicatorDecl kPsar{
    "psar",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE"}), param::number("af0", 0.0), param::number("af", 0.0),
     param::number("max_af", 0.0)},
    Help{"Parabolic SAR (Stop and Reverse)",
         {"추세의 방향과 가격이 반전될 수 있는 시점을 찾는 데 쓰이는 기술적 지표"},
         {help::kDf, help::kColumnsWithDefault,
          ":param float af0: 초기 가속 인수. 디폴트 0.0 (0 이하이면 af 값)",
          ":param float af: 가속 인수. 디폴트 0.0 (0 이하이면 0.02)",
          ":param float max_af: 최대 가속 인수. 디폴트 0.0 (0 이하이면 0.2)"}}
        .with_outputs({"PSARl: PSAR Long", "PSARs: PSAR Short", "PSARaf: PSAR af", "PSARr: PSAR Reversal"})
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.psar(df)",
                       ">>> print(df2[[\"PSARl_0.02_0.2\", \"PSARs_0.02_0.2\", \"PSARaf_0.02_0.2\", "
                       "\"PSARr_0.02_0.2\"]][-20:])"})};

}  // namespace

TARNIC_INDICATOR_MODULE(_psar, kPsar)
