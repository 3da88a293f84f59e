// efi: Elder's force index, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Only CLOSE and VOLUME are taken, so the help cites help::kColumns rather than the with-default
// variant the price-range declarations use. length 13 is the window and drift 1 the difference
// step. Only length shows in the name EFI_13, so calls that differ only in drift share a column
// name.
const IndicatorDecl kEfi{
    "efi",
    Style::Append,
    {param::columns({"CLOSE", "VOLUME"}), param::integer("length", 13), param::integer("drift", 1)},
    {"엘더 포스 지수 (Elder's Force Index)",
     {"가격과 거래량을 함께 이용하여 가격을 움직이는 힘을 측정하는 지수로, 잠재적인 반전과 가격 조정도 보여줌"},
     {help::kDf, help::kColumns, ":param int length: 구간 인수. 디폴트 13", ":param int drift: 차분구간 인수. 디폴트 1"},
     {},
     help::kReturn,
     {help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.efi(df)", ">>> df2.EFI_13",
      "0               NaN",
      "1               NaN",
      "2               NaN",
      "3               NaN",
      "4               NaN",
      "           ...     ",
      "241   -2.154943e+09",
      "242    3.900117e+09",
      "243    4.022808e+09",
      "244    3.643509e+09",
      "245    4.834162e+09",
      "Name: EFI_13, Length: 246, dtype: float64"}}};

}  // namespace

// Exposes kEfi under the module name _efi.
TARNIC_INDICATOR_MODULE(_efi, kEfi)
