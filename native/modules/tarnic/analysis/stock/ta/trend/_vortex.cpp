// vortex: the vortex indicator's rising and falling lines, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// VTXP_14 and VTXM_14 take their suffix from length alone, so drift never shows in the column
// names. The sample output is fixed text of 246 rows, NaN until the 14-row window fills. In its
// last row VTXP is 0.859155 and VTXM is 1.075117.
const IndicatorDecl kVortex{
    "vortex",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE"}), param::integer("length", 14), param::integer("drift", 1)},
    Help{"Vortex 추세 지표",
         {"상승 추세와 하락 추세, 두 가지의 추세에 대한 오실레이터 지표"},
         {help::kDf, help::kColumns, ":param int length: 구간 인수. 디폴트 14",
          ":param int drift: 차분구간 인수. 디폴트 1"}}
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.vortex(df)",
                       ">>> print(df2[[\"VTXP_14\", \"VTXM_14\"]])",
                       "      VTXP_14   VTXM_14",
                       "0         NaN       NaN",
                       "1         NaN       NaN",
                       "2         NaN       NaN",
                       "3         NaN       NaN",
                       "4         NaN       NaN",
                       "..        ...       ...",
                       "241  0.767196  1.227513",
                       "242  0.834197  1.124352",
                       "243  0.865979  1.108247",
                       "244  0.857143  1.078818",
                       "245  0.859155  1.075117",
                       "",
                       "[246 rows x 2 columns]"})};

}  // namespace

// The macro takes kVortex by name, so the declaration must stay above it.
TARNIC_INDICATOR_MODULE(_vortex, kVortex)
