// chop: Choppiness Index, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// No `length`: pandas_ta's own window applies (a `length` keyword is unexpected here).
const IndicatorDecl kChop{
    "chop",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE"}), param::integer("atr_length", 14), param::integer("drift", 1),
     param::number("scalar", 100.0)},
    Help{"Choppiness Index (CHOP)",
         {"0에 가까울수록 가격이 추세를 따라 움직이고, 100에 가까울수록 추세 없이 횡보함을 나타내는 지표"},
         {help::kDf, help::kColumns, ":param int atr_length: ATR 구간. 디폴트 14", ":param int drift: 차분구간. 디폴트 1",
          ":param float scalar: 확대계수. 디폴트 100"}}
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.chop(df)",
                       ">>> print(df2[\"CHOP_14_14_100.0\"])"})};

}  // namespace

TARNIC_INDICATOR_MODULE(_chop, kChop)
