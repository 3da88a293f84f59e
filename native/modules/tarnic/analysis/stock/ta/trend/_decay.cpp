// decay: linear or exponential decay of one column, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// pandas_ta's decay seeds itself with `close[0]`, a label: call_on_positions.
const IndicatorDecl kDecay{
    "decay",
    Style::Append,
    {param::column("column", Default::text("CLOSE")), param::integer("length", 5),
     param::choice("mode", "Literal['exp', 'lin']", "lin")},
    Help{"Decay",
         {"지수함수적 혹은 선형적 감쇄(decay) 신호"},
         {help::kDf, help::kColumnClose, ":param int length: length 인수. 디폴트 5",
          ":param Literal['exp', 'lin'] mode: 지수함수적(\"exp\") 혹은 선형적(\"lin\") 감쇄. 디폴트 \"lin\""}}
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.decay(df)", ">>> df2.LDECAY_5",
                       "0      81400.0",
                       "1      81399.8",
                       "2      79799.8",
                       "3      79199.8",
                       "4      77899.8",
                       "        ...",
                       "241    63300.0",
                       "242    64500.0",
                       "243    64499.8",
                       "244    64700.0",
                       "245    64699.8",
                       "Name: LDECAY_5, Length: 246, dtype: float64"}),
    {nullptr, call_on_positions},
    {},
    {/*all=*/true, {"Literal"}}};

}  // namespace

// The declaration above sends its call through call_on_positions, so the seed row is found by
// position rather than by label. Its last brace list sets all=true and names "Literal", the same
// as qstick's. The example column LDECAY_5 carries the default length 5. Its sample shows 246
// rows. The help's mode line must keep the same two choices, exp and lin, as the Literal string
// given to param::choice.
TARNIC_INDICATOR_MODULE(_decay, kDecay)
