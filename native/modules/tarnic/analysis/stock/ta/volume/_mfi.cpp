// mfi: money flow index, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;

namespace {

const IndicatorDecl kMfi{
    "mfi",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE", "VOLUME"}), param::integer("length", 14), param::integer("drift", 1)},
    {"자금 흐름 지수 (Money Flow Index)",
     {"가격과 거래량을 함께 사용하여 매수 압력과 매도 압력을 측정하는 오실레이터"},
     {help::kDf, help::kColumns, ":param int length: 기간 인수. 디폴트 14", ":param int drift: 차분구간 인수. 디폴트 1"},
     {},
     help::kReturn,
     {help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.mfi(df)", ">>> df2.MFI_14",
      "0            NaN",
      "1            NaN",
      "2            NaN",
      "3            NaN",
      "4            NaN",
      "         ...    ",
      "241    39.205605",
      "242    50.345773",
      "243    59.820296",
      "244    68.538448",
      "245    77.693571",
      "Name: MFI_14, Length: 246, dtype: float64"}}};

}  // namespace

TARNIC_INDICATOR_MODULE(_mfi, kMfi)
