// kc: Keltner channels, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// The defaults are HIGH, LOW and CLOSE, length 20 and scalar 2.0. As the help example shows, each
// of the three output columns carries both numbers, e.g. KCLe_20_2.0, so changing length or scalar
// changes the names callers read.
const IndicatorDecl kKc{
    "kc",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE"}), param::integer("length", 20), param::number("scalar", 2.0)},
    Help{"켈트너 채널 (Keltner Channels). 볼린저 밴드와 유사한 변동성 지표.",
         {},
         {help::kDf, help::kColumnsWithDefault,
          ":param int length: 구간. 디폴트 20", ":param float scalar: 채널 폭의 배수. 디폴트 2.0"}}
        .with_inplace(help::inplace_named())
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.kc(df)",
                       ">>> print(df2[[\"KCLe_20_2.0\", \"KCBe_20_2.0\", \"KCUe_20_2.0\"]])"})};

}  // namespace

// Exposes kKc under the module name _kc.
TARNIC_INDICATOR_MODULE(_kc, kKc)
