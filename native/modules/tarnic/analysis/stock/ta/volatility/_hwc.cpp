// hwc: Holt-Winter channel of one column, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// The coefficients go over as given, None included: pandas_ta then uses its own (the figures
// the help text names). pandas_ta's hwc reads its input by the labels 0, 1, ...:
// call_on_positions.
const IndicatorDecl kHwc{
    "hwc",
    Style::Append,
    {param::column("column", Default::text("CLOSE")), param::optional_number("na"), param::optional_number("nb"),
     param::optional_number("nc"), param::optional_number("nd"), param::optional_number("scaler", "scalar")},
    Help{"홀트-윈터 채널 (Holt-Winter Channel)",
         {"홀트-윈터 이동평균에 근거한 변동성 지표. 계산법은 다음과 같습니다.",
          "",
          "- HWMA[i] = F[i] + V[i] + 0.5 * A[i]",
          "- F[i] = (1-na) * (F[i-1] + V[i-1] + 0.5 * A[i-1]) + na * Price[i]",
          "- V[i] = (1-nb) * (V[i-1] + A[i-1]) + nb * (F[i] - F[i-1])",
          "- A[i] = (1-nc) * A[i-1] + nc * (V[i] - V[i-1])",
          "- Top = HWMA + Multiplier * StDt",
          "- Bottom = HWMA - Multiplier * StDt",
          "- StDt[i] = Sqrt(Var[i-1])",
          "- Var[i] = (1-nd) * Var[i-1] + nd * (Price[i-1] - HWMA[i-1]) * (Price[i-1] - HWMA[i-1])"},
         {help::kDf, help::kColumnClose,
          ":param float na: 홀트-윈터 이동평균 계수. 디폴트 0.2", ":param float nb: 홀트-윈터 이동평균 계수. 디폴트 0.1",
          ":param float nc: 홀트-윈터 이동평균 계수. 디폴트 0.1", ":param float nd: 홀트-윈터 이동평균 계수. 디폴트 0.1",
          ":param float scaler: 홀트-윈터 이동평균의 multiplier 계수. 디폴트 1"}}
        .with_inplace(help::inplace_named())
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.hwc(df)",
                       ">>> print(df2[[\"HWM\", \"HWU\",\"HWL\"]])"}),
    {nullptr, call_on_positions},
    {},
    {/*all=*/true, {"Optional"}}};

}  // namespace

TARNIC_INDICATOR_MODULE(_hwc, kHwc)
