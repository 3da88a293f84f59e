// adx: average directional movement with its two directional movement lines, appended.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Style::Append adds the three outputs to the frame, and the example reads them as ADX_14, DMP_14
// and DMN_14, the suffix being the default length. The help lines repeat every default by hand, so
// a changed default has to be changed in the help line too.
const IndicatorDecl kAdx{
    "adx",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE"}), param::integer("length", 14), param::integer("lensig", 14),
     param::number("scalar", 100.0), param::integer("drift", 1)},
    Help{"ADX (Average Directional Movement)",
         {},
         {help::kDf, help::kColumnsWithDefault,
          ":param int length: 구간. 디폴트 14", ":param int lensig: 신호길이. 디폴트 14",
          ":param float scalar: 확대계수. 디폴트 100.0", ":param int drift: 차분구간. 디폴트 1"}}
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.adx(df)",
                       ">>> print(df2[[\"ADX_14\", \"DMP_14\", \"DMN_14\"]])"})};

}  // namespace

// The macro names kAdx, so the declaration has to stay above it.
TARNIC_INDICATOR_MODULE(_adx, kAdx)
