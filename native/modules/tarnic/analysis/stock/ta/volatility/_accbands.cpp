// accbands: acceleration bands, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// c is the band-width multiple, an integer defaulting to 4, and drift is the difference span. The
// inplace note calls help::inplace_named with its default argument, where aberration passes
// joined=true. Only length reaches the example names, as in ACCBL_10.
const IndicatorDecl kAccbands{
    "accbands",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE"}), param::integer("length", 10), param::integer("c", 4),
     param::integer("drift", 1)},
    Help{"ACCBANDS (Acceleration Bands)",
         {},
         {help::kDf, help::kColumnsWithDefault,
          ":param int length: 구간. 디폴트 10", ":param int c: 밴드 폭의 배수. 디폴트 4",
          ":param int drift: 차분구간. 디폴트 1"}}
        .with_inplace(help::inplace_named())
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.accbands(df)",
                       ">>> print(df2[[\"ACCBL_10\", \"ACCBM_10\", \"ACCBU_10\"]])"})};

}  // namespace

// The macro takes kAccbands by name.
TARNIC_INDICATOR_MODULE(_accbands, kAccbands)
