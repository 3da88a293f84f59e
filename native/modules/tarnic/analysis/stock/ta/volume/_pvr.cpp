// pvr: price volume rank, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Only CLOSE and VOLUME are taken, with no parameters. The help reads a PVR below 2.5 as a buy
// signal and 2.5 or more as a sell signal.
const IndicatorDecl kPvr{
    "pvr",
    Style::Append,
    {param::columns({"CLOSE", "VOLUME"})},
    {"가격 거래량 순위 (Price Volume Rank) 지표",
     {"1994년에 발표된 지표로, 값이 2.5 미만이면 매수, 2.5 이상이면 매도 신호로 봄"},
     {help::kDf, help::kColumns},
     {},
     help::kReturn,
     {help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.pvr(df)", ">>> df2.PVR"}}};

}  // namespace

// Exposes kPvr under the module name _pvr.
TARNIC_INDICATOR_MODULE(_pvr, kPvr)
