// pvi: positive volume index, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// pandas_ta's pvi lines its Series up by label, which sorts them, then seeds the first row of
// that order and totals down it: on labels out of order it totals in the wrong order.
// call_on_positions.
const IndicatorDecl kPvi{
    "pvi",
    Style::Append,
    {param::columns({"CLOSE", "VOLUME"}), param::integer("length", 13), param::integer("initial", 1000)},
    {"양수 거래량 지수 (Positive Volume Index)",
     {"거래량이 늘어난 날의 가격 변동으로 신호를 주는 기술적 지표"},
     {help::kDf, help::kColumns, ":param int length: length 인수. 디폴트 13", ":param int initial: initial 인수. 디폴트 1000"},
     {},
     help::kReturn,
     {help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.pvi(df)", ">>> df2.PVI_13",
      "0      1000.000000",
      "1      1000.000000",
      "2      1000.000000",
      "3      1000.000000",
      "4      1000.000000",
      "          ...     ",
      "241     909.720960",
      "242     909.568521",
      "243     909.568521",
      "244     909.568521",
      "245     914.285502",
      "Name: PVI_13, Length: 246, dtype: float64"}},
    {nullptr, call_on_positions}};

}  // namespace

TARNIC_INDICATOR_MODULE(_pvi, kPvi)
