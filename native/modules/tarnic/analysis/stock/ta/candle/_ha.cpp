// ha: Heikin-Ashi candles from the open, high, low and close columns, appended to the frame.
#include "indicator/pandas2.hpp"

#include "tarnic/array.hpp"

#include <vector>

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const Name n_iloc("iloc"), n_DataFrame("DataFrame"), n_max("max"), n_min("min"), n_axis("axis"), n_index("index"),
    n_array("array"), n_copy("copy"), n_pd("pd");

// The running open: row 0 keeps the seed, row i is 0.5 * (open[i-1] + close[i-1]).
Ref running_open(IndicatorCall& c, Borrowed frame) {
  Ref seeded = item(frame, "HA_open");
  Ref closes = item(frame, "HA_close");
  const Py_ssize_t rows = length(seeded);
  Ref values;
  if (dtype_kind(seeded) == 'f' && dtype_kind(closes) == 'f' && equals(attr(seeded, "dtype"), str("float64")) &&
      equals(attr(closes, "dtype"), str("float64"))) {
    ArrayView<double> open = read_column<double>(seeded, rows, "HA_open");
    ArrayView<double> close = read_column<double>(closes, rows, "HA_close");
    values = new_array(rows, "float64");
    MutableArrayView<double> out(values);
    if (out.size() != rows) raise_utf8(PyExc_SystemError, "array of the wrong size");
    if (rows > 0) out[0] = open[0];
    for (Py_ssize_t i = 1; i < rows; ++i) out[i] = 0.5 * (out[i - 1] + close[i - 1]);
  } else {
    // Other dtypes (float32, extension arrays): the same steps on their own scalars, each value
    // stored back as the column stores it.
    values = method(attr(seeded, n_array), n_copy);
    Ref close = attr(closes, n_array);
    Ref half = floating(0.5);
    for (Py_ssize_t i = 1; i < rows; ++i) {
      Ref before = integer(i - 1);
      Ref sum = check(PyNumber_Add(item(values, before).get(), item(close, before).get()));
      set_item(values, integer(i), check(PyNumber_Multiply(half.get(), sum.get())));
    }
  }
  return pandas2::series(c, values, attr(frame, n_index), str("HA_open"));
}

// pandas_ta's ha, its row-by-row open kept: pandas_ta writes it through chained indexing
// (df["HA_open"][i] = ...), which copy-on-write (always on in pandas 3) ignores, leaving the
// seed in every row. The frame is made as pandas_ta makes it, the running open computed here,
// the high and low taken over the same columns. A fifth Series lands in pandas_ta's `offset`,
// which ignores it.
Ref candles(IndicatorCall& c) {
  pandas2::check_series(c, "ha", {"open_", "high", "low", "close"}, {"offset"}, nullptr);
  const Ref &open = c.args[0], &high = c.args[1], &low = c.args[2], &close = c.args[3];
  Ref zero = integer(0);
  Ref first = check(PyNumber_Add(item(attr(open, n_iloc), zero).get(), item(attr(close, n_iloc), zero).get()));
  Ref seed = check(PyNumber_Multiply(floating(0.5).get(), first.get()));
  Ref sum = check(PyNumber_Add(check(PyNumber_Add(check(PyNumber_Add(open.get(), high.get())).get(), low.get())).get(),
                               close.get()));
  Ref data = dict();
  set_item(data, "HA_open", seed);
  set_item(data, "HA_high", high);
  set_item(data, "HA_low", low);
  set_item(data, "HA_close", check(PyNumber_Multiply(floating(0.25).get(), sum.get())));
  Ref frame = call(attr(c.parsed.global(n_pd), n_DataFrame), {data});

  set_item(frame, "HA_open", running_open(c, frame));
  set_item(frame, "HA_high",
           method(item(frame, list_of_str({"HA_open", "HA_high", "HA_close"})), n_max, {}, {{n_axis, integer(1)}}));
  set_item(frame, "HA_low",
           method(item(frame, list_of_str({"HA_open", "HA_low", "HA_close"})), n_min, {}, {{n_axis, integer(1)}}));
  return frame;
}

// The candles go by position: seeded from the first row and stepped through the rows in frame
// order, whatever the labels (a slice, dates, labels out of order), then back on the frame's
// own index.
Ref positional_candles(IndicatorCall& c) { return on_positions(c, candles); }

const IndicatorDecl kDecl{
    "ha",
    Style::Append,
    {param::columns({"OPEN", "HIGH", "LOW", "CLOSE"})},
    {"Heikin Ashi Candles (HA)",
     {"The Heikin-Ashi technique averages price data to create a Japanese"},
     {help::kDf, help::kColumns}},
    {nullptr, positional_candles}};

}  // namespace

TARNIC_INDICATOR_MODULE(_ha, kDecl)
