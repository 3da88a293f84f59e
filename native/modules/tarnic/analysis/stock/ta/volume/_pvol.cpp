// pvol: price times volume, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Only CLOSE and VOLUME are taken, with no parameters. The output column is plain PVOL.
const IndicatorDecl kPvol{
    "pvol",
    Style::Append,
    {param::columns({"CLOSE", "VOLUME"})},
    {"가격-거래량 곱 지표 (Price-Volume)",
     {"가격과 거래량의 곱"},
     {help::kDf, help::kColumns},
     {},
     help::kReturn,
     {help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.pvol(df)", ">>> df2.PVOL"}}};

}  // namespace

// Exposes kPvol under the module name _pvol.
TARNIC_INDICATOR_MODULE(_pvol, kPvol)
