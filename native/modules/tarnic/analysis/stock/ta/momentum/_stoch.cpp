// stoch: Stochastic Oscillator %K and %D, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Declares stoch over HIGH, LOW and CLOSE with k 14, d 3 and smooth_k 3. The outputs are named
// with all three numbers, as in STOCHk_14_3_3 and STOCHd_14_3_3. Per the help, the raw value is
// 100 * (close - LL) / (HH - LL) over k rows; close 105, LL 100 and HH 110 give 50. That value is
// smoothed by SMA(smooth_k) into %K, and %K by SMA(d) into %D. The example prints rows 30 to 39 of
// a year's data.
const IndicatorDecl kStoch{
    "stoch",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE"}), param::integer("k", 14), param::integer("d", 3),
     param::integer("smooth_k", 3)},
    Help{"스토케스틱 오실레이터 (Stochastic Oscillator)",
         {"1950년대에 소개된 지표로, 두 곡선이 두 수준 사이를 오가며 과매도, 과매수 구간을 찾는 데 쓰입니다.",
          "",
          "- HH = 과거 k일 동안의 최고가 (highest high)",
          "- LL = 과거 k일 동안의 최저가 (lowest low)",
          "- STOCH = 100 * (close - LL) / (HH - LL)",
          "- STOCHk = SMA(STOCH, smooth_k)",
          "- STOCHd = SMA(STOCHk, d)"},
         {help::kDf, help::kColumns, ":param int k: 최고가, 최저가를 계산하기 위한 기간. 디폴트 14.",
          ":param int d: 스토케스틱 d를 계산하기 위한 이동평균 기간. 디폴트 3.",
          ":param int smooth_k: 스토케스틱 k를 계산하기 위한 이동평균 기간. 디폴트 3."}}
        .with_inplace(help::inplace_one_line())
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.stoch(df)",
                       ">>> print(df2[[\"STOCHk_14_3_3\", \"STOCHd_14_3_3\"]][30:40])",
                       "    STOCHk_14_3_3  STOCHd_14_3_3",
                       "30      33.888889      44.629630",
                       "31      25.000000      34.444444",
                       "32      13.691020      24.193303",
                       "33       8.295282      15.662100",
                       "34       5.120678       9.035660",
                       "35       6.588389       6.668116",
                       "36       6.699889       6.136319",
                       "37       6.256921       6.515066",
                       "38       6.946144       6.634318",
                       "39       6.717562       6.640209"})};

}  // namespace

// Registers the extension module _stoch with kStoch.
TARNIC_INDICATOR_MODULE(_stoch, kStoch)
