// nvi: negative volume index, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// pandas_ta's nvi lines its Series up by label, which sorts them, then seeds the first row of
// that order and totals down it: on labels out of order it totals in the wrong order.
// call_on_positions.
const IndicatorDecl kNvi{
    "nvi",
    Style::Append,
    {param::columns({"CLOSE", "VOLUME"}), param::integer("length", 13), param::integer("initial", 1000)},
    {"음수 거래량 지수 (Negative Volume Index)",
     {"거래량이 줄어든 날의 가격 변동으로 신호를 주는 기술적 지표"},
     {help::kDf, help::kColumns, ":param int length: length 인수. 디폴트 13", ":param int initial: initial 인수. 디폴트 1000"},
     {},
     help::kReturn,
     {help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.nvi(df)", ">>> df2.NVI_13"}},
    {nullptr, call_on_positions}};

}  // namespace

TARNIC_INDICATOR_MODULE(_nvi, kNvi)
