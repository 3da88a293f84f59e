// kvo: Klinger volume oscillator and its signal line, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// pandas_ta's kvo takes its long window and signal length as `slow` and `signal`; under our
// names `long` and `length_sig` it would ignore them and compute (and label) its defaults.
const IndicatorDecl kKvo{
    "kvo",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE", "VOLUME"}), param::integer("fast", 34),
     {"long", "int", Check::Int, Role::Keyword, Default::integer(55), "slow"},
     {"length_sig", "int", Check::Int, Role::Keyword, Default::integer(13), "signal"}},
    {"클린저 거래량 오실레이터 (Klinger Volume Oscillator)",
     {"거래량과 가격을 비교하여 시장의 가격 반전을 예측하는 오실레이터"},
     {help::kDf, help::kColumns, ":param int fast: 단기 인수. 디폴트 34", ":param int long: 장기 인수. 디폴트 55",
      ":param int length_sig: 신호 인수. 디폴트 13"},
     {},
     help::kReturn,
     {help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.kvo(df)",
      ">>> print(df2[[\"KVO_34_55_13\", \"KVOs_34_55_13\"]])",
      "     KVO_34_55_13  KVOs_34_55_13",
      "0             NaN            NaN",
      "1             NaN            NaN",
      "2             NaN            NaN",
      "3             NaN            NaN",
      "4             NaN            NaN",
      "..            ...            ...",
      "241  2.606890e+04 -586224.069269",
      "242  5.441870e+05 -424736.775546",
      "243  8.751321e+05 -239041.226298",
      "244  1.127392e+06  -43836.461159",
      "245  1.428036e+06  166431.088498",
      "",
      "[246 rows x 2 columns]"}}};

}  // namespace

TARNIC_INDICATOR_MODULE(_kvo, kKvo)
