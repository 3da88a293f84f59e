// pdist: price distance, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// All four price columns are needed, OPEN first. drift is the only tuning parameter: it is the
// shift of the close in the help formula. The example reads a plain PDIST column with no
// parameters in its name.
const IndicatorDecl kPdist{
    "pdist",
    Style::Append,
    {param::columns({"OPEN", "HIGH", "LOW", "CLOSE"}), param::integer("drift", 1)},
    Help{"Price Distance (PDIST) 지표",
         {"가격의 움직임을 측정하는 변동성 지표",
          "- PDIST = 2(high - low) - ABS(close - open) + ABS(open - close[drift])"},
         {help::kDf,
          help::kColumnsWithDefault,
          ":param int drift: 차분구간. 디폴트 1"}}
        .with_inplace(help::inplace_named())
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.pdist(df)", ">>> df2.PDIST"})};

}  // namespace

// Exposes kPdist under the module name _pdist.
TARNIC_INDICATOR_MODULE(_pdist, kPdist)
