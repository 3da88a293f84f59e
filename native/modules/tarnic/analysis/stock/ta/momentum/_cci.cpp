// cci: Commodity Channel Index, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Declares cci over HIGH, LOW and CLOSE. Per its help, CCI = (tp - SMA(tp, length)) / (c * mean
// absolute deviation of tp), with tp = (high + low + close) / 3. For example, c 0.015 and a
// deviation of 2 give a divisor of 0.03.
const IndicatorDecl kCci{
    "cci",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE"}), param::integer("length", 14), param::number("c", 0.015)},
    Help{"CCI (Commodity Channel Index)",
         {"1980년대에 소개된 모멘텀 오실레이터로, 가격이 통계적 평균에서 얼마나 벗어났는지를 측정하여",
          "  과매수, 과매도 수준을 찾는 데 쓰입니다.",
          "",
          "- tp = typical price = hlc3 = (high + low + close) / 3",
          "- mean_tp = SMA(tp, length)",
          "- mad_tp = tp의 length 구간 평균 절대 편차 (mean absolute deviation)",
          "- CCI = (tp - mean_tp) / (c * mad_tp)"},
         {help::kDf, help::kColumnsWithDefault,
          ":param int length: 이동평균 구간. 디폴트 14.", ":param float c: 스케일링 상수. 디폴트 0.015"}}
        .with_inplace(help::inplace_one_line())};

}  // namespace

// Registers the extension module _cci with kCci.
TARNIC_INDICATOR_MODULE(_cci, kCci)
