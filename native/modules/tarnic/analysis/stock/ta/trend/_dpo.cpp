// dpo: detrended price oscillator of one column, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// centered defaults to True. The example passes length=5, so the output is named DPO_5 rather than
// DPO_20. Its sample shows NaN at the first row and at the last three rows. Because the example
// fixes length, its printed values do not follow a change to the length default.
const IndicatorDecl kDpo{
    "dpo",
    Style::Append,
    {param::column("column", Default::text("CLOSE")), param::integer("length", 20), param::flag("centered", true)},
    Help{"추세제거 가격 오실레이터 (Detrend Price Oscillator)",
         {"가격에서 추세를 제거하고 주기를 더 쉽게 식별할 수 있도록 설계된 지표입니다."},
         {help::kDf, help::kColumnClose,
          ":param int length: length 인수. 디폴트 20", ":param bool centered: centered 인수. 디폴트 True"}}
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.dpo(df, length=5)",
                       ">>> df2.DPO_5",
                       "0        NaN",
                       "1      660.0",
                       "2      540.0",
                       "3     -460.0",
                       "4     -580.0",
                       "       ...",
                       "241   -600.0",
                       "242    520.0",
                       "243      NaN",
                       "244      NaN",
                       "245      NaN",
                       "Name: DPO_5, Length: 246, dtype: float64"})};

}  // namespace

// The macro takes kDpo by name, so the declaration stays above it.
TARNIC_INDICATOR_MODULE(_dpo, kDpo)
