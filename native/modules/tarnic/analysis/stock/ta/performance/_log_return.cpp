// log_return: period or cumulative log return of one column, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kDecl{
    "log_return",
    Style::Append,
    {param::column("column", Default::text("CLOSE")), param::integer("length", 1),
     param::flag("cumulative", false)},
    {"로그 수익률 (Log Return)",
     {},
     {help::kDf, help::kColumnClose, ":param int length: 수익률을 계산할 기간의 행 개수. 디폴트 1",
      ":param bool cumulative: True면 누적 수익률. 디폴트 False"},
     {},
     help::kReturn,
     {help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.log_return(df)",
      ">>> df2.LOGRET_1[-10:]"}}};

}  // namespace

TARNIC_INDICATOR_MODULE(_log_return, kDecl)
