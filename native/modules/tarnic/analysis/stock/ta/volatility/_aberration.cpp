// aberration: a channel akin to Keltner channels, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// The example loads its own half-year range through tn.daily_stock instead of
// help::kExampleLoadYear. The help adds an inplace note built by help::inplace_named with
// joined=true. The output names carry both defaults, length 5 then atr_length 15, as in
// ABER_ZG_5_15.
const IndicatorDecl kAberration{
    "aberration",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE"}), param::integer("length", 5), param::integer("atr_length", 15)},
    Help{"Keltner Channels과 유사한 변동성 지표",
         {},
         {help::kDf, help::kColumnsWithDefault,
          ":param int length: length 인수. 디폴트 5", ":param int atr_length: atr_length 인수. 디폴트 15"}}
        .with_inplace(help::inplace_named(/*joined=*/true))
        .with_example({help::kExampleImportTn, ">>> df = tn.daily_stock(\"005930\", \"20230101\", \"20230630\")",
                       ">>> df2 = tn.aberration(df)",
                       ">>> print(df2[[\"ABER_ZG_5_15\", \"ABER_SG_5_15\", \"ABER_XG_5_15\", \"ABER_ATR_5_15\"]])"})};

}  // namespace

// The macro takes kAberration by name.
TARNIC_INDICATOR_MODULE(_aberration, kAberration)
