// pvt: price-volume trend, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kPvt{
    "pvt",
    Style::Append,
    {param::columns({"CLOSE", "VOLUME"})},
    {"가격-거래량 추세 (Price-Volume Trend) 지표",
     {"거래량으로 가중한 가격 변화율과 그 누적합으로 계산한 자금 흐름"},
     {help::kDf, help::kColumns}}};

}  // namespace

TARNIC_INDICATOR_MODULE(_pvt, kPvt)
