// vhf: Vertical Horizontal Filter of one column, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kVhf{
    "vhf",
    Style::Append,
    {param::column("column", Default::text("CLOSE")), param::integer("length", 28)},
    Help{"Vertical Horizontal Filter (VHF)",
         {"추세의 확인에 쓰이는 지표"},
         {help::kDf, help::kColumnClose, ":param int length: 구간. 디폴트 28"}}
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.vhf(df)",
                       ">>> print(df2[\"VHF_28\"])"})};

}  // namespace

TARNIC_INDICATOR_MODULE(_vhf, kVhf)
