// vp: volume profile, a table of price ranges joined beside the frame by row label.
#include "indicator/engine.hpp"

using namespace tarnic;

namespace {

const IndicatorDecl kVp{
    "vp",
    Style::Append,
    {param::columns({"CLOSE", "VOLUME"}), param::integer("width", 10)},
    {"거래량 분포 (Volume Profile)",
     {"가격이 오른 날의 거래량과 내린 날의 거래량을 따로 합산하는 지표"},
     {help::kDf, help::kColumns, ":param int width: 가격 구간의 단위. 디폴트 10"},
     {},
     help::kReturn,
     {help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.vp(df)",
      ">>> print(df2[[\"mean_CLOSE\", \"high_CLOSE\", \"pos_VOLUME\", \"neg_VOLUME\", \"total_VOLUME\"]])",
      "     mean_CLOSE  high_CLOSE   pos_VOLUME   neg_VOLUME  total_VOLUME",
      "0       76180.0     81400.0  101812675.0  192581095.0   294393770.0",
      "1       71576.0     76900.0   85353280.0  223659598.0   309012878.0",
      "2       68384.0     70700.0  191417325.0  181197057.0   372614382.0",
      "3       70876.0     75300.0  193122533.0  160352902.0   353475435.0",
      "4       74828.0     77400.0  169651014.0  126199014.0   295850028.0",
      "..          ...         ...          ...          ...           ...",
      "241         NaN         NaN          NaN          NaN           NaN",
      "242         NaN         NaN          NaN          NaN           NaN",
      "243         NaN         NaN          NaN          NaN           NaN",
      "244         NaN         NaN          NaN          NaN           NaN",
      "245         NaN         NaN          NaN          NaN           NaN",
      "",
      "[246 rows x 5 columns]"}}};

}  // namespace

TARNIC_INDICATOR_MODULE(_vp, kVp)
