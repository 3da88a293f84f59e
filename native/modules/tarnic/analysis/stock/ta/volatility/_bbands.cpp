// bbands: Bollinger Bands of one column, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;

namespace {

const IndicatorDecl kBbands{
    "bbands",
    Style::Append,
    {param::column("column", Default::text("CLOSE")), param::integer("length", 5), param::number("std", 2.0)},
    Help{"볼린저밴드(Bollinger Bands)",
         {"1980년대에 소개된 지표로, 세 개의 선으로 밴드를 이룹니다. 중앙선은 단순이동평균(SMA)이고,",
          "  상단밴드와 하단밴드는 중앙선에서 표준편차의 2배만큼 떨어진 곳에 있습니다."},
         {help::kDf, help::kColumnClose,
          ":param int length: 이동평균선을 계산할 평균일수. 디폴트 5",
          ":param float std: 상하한밴드를 계산할 표준편차의 배수. 디폴트 2.0"}}
        .with_inplace(help::inplace_named())
        .with_outputs({"- BBL: 하단(LOWER)밴드", "- BBM: 중앙(MID)선", "- BBU: 상단(UPPER)밴드",
                       "- BBB: Bandwidth = 100 * (UPPER - LOWER) / MID",
                       "- BBP: PERCENT = (close - LOWER) / (UPPER - LOWER)"})
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.bbands(df)",
                       ">>> print(df2[[\"BBL_5_2.0\", \"BBM_5_2.0\", \"BBU_5_2.0\", \"BBB_5_2.0\", \"BBP_5_2.0\"]][20:30])"}),
    {},
    {},
    {/*all=*/true, {}, /*pandas_ta=*/true, /*title=*/"볼린저 밴드"}};

}  // namespace

TARNIC_INDICATOR_MODULE(_bbands, kBbands)
