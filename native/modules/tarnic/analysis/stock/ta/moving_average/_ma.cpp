// ma: the exponential moving average of the first listed column, through pandas_ta's ma
// utility, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const Name n_ema("ema");

// pandas_ta's ma takes the kind's name first and the source Series second; a Series in the
// name's place selects nothing and returns None, which concat drops without a word. Hand it the
// kind "ema" and the first listed Series.
void ema_of_first(IndicatorCall& c) {
  if (c.args.empty()) raise(PyExc_IndexError, "list index out of range");
  Ref source = c.args[0];
  c.args.clear();
  c.args.push_back(Ref::borrow(n_ema.get()));
  c.args.push_back(source);
}

const IndicatorDecl kMa{
    "ma",
    Style::Append,
    {param::columns({"CLOSE"}), param::integer("offset", 0)},
    {"Exponential Moving Average (EMA)",
     {"The ma utility of kind \"ema\" (exponential moving average) over the first column of columns."},
     {help::kDf, help::kColumns, ":param int offset: How many periods to offset the result,"}},
    {ema_of_first}};

}  // namespace

TARNIC_INDICATOR_MODULE(_ma, kMa)
