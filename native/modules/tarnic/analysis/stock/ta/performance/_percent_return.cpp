// percent_return: period or cumulative percent return of one column, appended to the frame.
#include "indicator/pandas2.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const Name n_ffill("ffill"), n_shift("shift");

// pandas_ta's percent_return; its period returns come from close.pct_change(length), which on
// pandas 2 first carries the last value forward over missing ones (FutureWarning) and on
// pandas 3 no longer does. Here the period returns are pandas 2's: data / data.shift(length) - 1
// on the close carried forward, named PCTRET_<length> (a length below 1 taken as 1; None for
// fewer rows than the length). Cumulative returns go to pandas_ta as they are.
Ref percent_return(IndicatorCall& c) {
  if (truth(pandas2::keyword(c, "cumulative"))) return call_pandas_ta(c);
  const int64_t length = pandas2::ta_int(pandas2::keyword(c, "length"), 0, 1);
  const Ref& close = c.args.at(0);
  if (!pandas2::long_enough(close, length)) return none();
  Ref data = method(close, n_ffill);
  Ref ratio = check(PyNumber_TrueDivide(data.get(), method(data, n_shift, {integer(length)}).get()));
  Ref out = check(PyNumber_Subtract(ratio.get(), integer(1).get()));
  pandas2::set_name(out, pandas2::numbered_name("PCTRET_", length));
  return out;
}

const IndicatorDecl kDecl{
    "percent_return",
    Style::Append,
    {param::column("column", Default::text("CLOSE")), param::integer("length", 1),
     param::flag("cumulative", false)},
    {"퍼센트 수익률 (Percent Return)",
     {},
     {help::kDf, help::kColumnClose, ":param int length: 수익률을 계산할 기간의 행 개수. 디폴트 1",
      ":param bool cumulative: True면 누적 수익률. 디폴트 False"},
     {},
     help::kReturn,
     {help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.percent_return(df)",
      ">>> df2.PCTRET_1[-10:]"}},
    {nullptr, percent_return}};

}  // namespace

TARNIC_INDICATOR_MODULE(_percent_return, kDecl)
