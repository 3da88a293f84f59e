// drawdown: drawdown of one column from its running peak, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kDecl{
    "drawdown",
    Style::Append,
    {param::column("column", Default::text("CLOSE"))},
    {"고점대비 하락 (Draw Down)",
     {},
     {help::kDf, help::kColumnClose},
     {},
     help::kReturn,
     {help::kExampleImportTn, ">>> df = tn.daily_stock(\"005930\", \"20230101\", \"20230630\")",
      ">>> df2 = tn.drawdown(df)", ">>> print(df2[[\"CLOSE\", \"DD\", \"DD_PCT\", \"DD_LOG\"]])"}},
    {},
    {},
    {/*all=*/true, {}, /*pandas_ta=*/true, /*title=*/"Draw Down"}};

}  // namespace

TARNIC_INDICATOR_MODULE(_drawdown, kDecl)
