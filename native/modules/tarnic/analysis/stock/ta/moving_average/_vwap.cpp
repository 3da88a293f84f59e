// vwap: volume weighted average price, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const Name n_pd("pd"), n_index("index"), n_columns("columns"), n_DatetimeIndex("DatetimeIndex"),
    n_set_axis("set_axis"), n_DATE("DATE");

// pandas_ta's vwap groups the rows by their index's dates. A daily frame carries its dates in a
// DATE column over a RangeIndex, so the inputs are given DATE as their index for the call and
// the result is put back on the frame's own index, so that it lines up with the frame's rows.
Ref vwap_on_dates(IndicatorCall& c) {
  Ref pd = c.parsed.global(n_pd);
  Ref frame_index = attr(c.df, n_index);
  Ref datetime_index = attr(pd, n_DatetimeIndex);
  bool dated = check_int(PyObject_IsInstance(frame_index.get(), datetime_index.get())) == 1;
  if (dated || check_int(PySequence_Contains(attr(c.df, n_columns).get(), n_DATE.get())) == 0)
    return call_pandas_ta(c);

  Ref dates = call(datetime_index, {item(c.df, n_DATE.get())});
  for (Ref& series : c.args) series = method(series, n_set_axis, {dates});
  Ref out = call_pandas_ta(c);
  if (is_none(out)) return out;
  return method(out, n_set_axis, {frame_index});
}

const IndicatorDecl kVwap{
    "vwap",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE", "VOLUME"}), param::integer("offset", 0)},
    {"Volume Weighted Average Price (VWAP)",
     {"The Volume Weighted Average Price that measures the average typical price"},
     {help::kDf, help::kColumns, ":param int offset: How many periods to offset the result,"}},
    {nullptr, vwap_on_dates}};

}  // namespace

TARNIC_INDICATOR_MODULE(_vwap, kVwap)
