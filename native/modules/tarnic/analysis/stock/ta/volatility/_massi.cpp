// massi: mass index, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Only HIGH and LOW are taken, with two integer windows, fast 9 and slow 25. The example column
// MASSI_9_25 names both, fast first.
const IndicatorDecl kMassi{
    "massi",
    Style::Append,
    {param::columns({"HIGH", "LOW"}), param::integer("fast", 9), param::integer("slow", 25)},
    Help{"Mass Index (MASSI)",
         {"비방향성 변동성 지표"},
         {help::kDf, help::kColumnsWithDefault,
          ":param int fast: 단기구간 인수. 디폴트 9.", ":param int slow: 장기구간 인수. 디폴트 25."}}
        .with_inplace(help::inplace_named())
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.massi(df)", ">>> df2.MASSI_9_25"})};

}  // namespace

// Exposes kMassi under the module name _massi.
TARNIC_INDICATOR_MODULE(_massi, kMassi)
