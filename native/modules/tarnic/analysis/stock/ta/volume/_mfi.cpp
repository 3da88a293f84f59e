// mfi: money flow index, appended to the frame.
#include "indicator/pandas2.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const Name n_hlc3("hlc3"), n_diff("diff"), n_where("where"), n_rolling("rolling"), n_sum("sum"), n_high("high"),
    n_low("low"), n_close("close");

// pandas_ta's mfi: the typical price (its hlc3) times the volume is the money flow of a row,
// counted as positive where the typical price rose over `drift` rows and as negative where it
// fell; MFI = 100 * positive / (positive + negative) summed over `length` rows. pandas_ta writes
// the flows into integer columns of zeros (a FutureWarning on pandas 2, an error on pandas 3);
// here they are the flow where it counts and 0 elsewhere, the same values. A length below 1 is
// taken as 14 and a drift of 0 as 1; None for fewer rows than the window.
Ref mfi(IndicatorCall& c) {
  pandas2::check_series(c, "mfi", {"high", "low", "close", "volume"}, {}, "length");
  const int64_t length = pandas2::ta_int(pandas2::keyword(c, "length"), 0, 14);
  PyObject* drift_value = pandas2::keyword(c, "drift");
  Ref drift = truth(drift_value) ? check(PyNumber_Long(drift_value)) : integer(1);
  for (size_t i = 0; i < 4; ++i)
    if (!pandas2::long_enough(c.args[i], length)) return none();
  const Ref &high = c.args[0], &low = c.args[1], &close = c.args[2], &volume = c.args[3];

  Ref typical = call_quietly(pandas2::ta_function(c, n_hlc3), {}, {{n_high, high}, {n_low, low}, {n_close, close}});
  Ref flow = check(PyNumber_Multiply(typical.get(), volume.get()));
  Ref change = method(typical, n_diff, {drift});
  Ref zero = integer(0);
  Ref window = integer(length);
  Ref positive = method(method(method(flow, n_where, {compare(change, zero, Py_GT), zero}), n_rolling, {window}), n_sum);
  Ref negative = method(method(method(flow, n_where, {compare(change, zero, Py_LT), zero}), n_rolling, {window}), n_sum);
  Ref scaled = check(PyNumber_Multiply(integer(100).get(), positive.get()));
  Ref out = check(PyNumber_TrueDivide(scaled.get(), check(PyNumber_Add(positive.get(), negative.get())).get()));
  pandas2::set_name(out, pandas2::numbered_name("MFI_", length));
  return out;
}

const IndicatorDecl kMfi{
    "mfi",
    Style::Append,
    {param::columns({"HIGH", "LOW", "CLOSE", "VOLUME"}), param::integer("length", 14), param::integer("drift", 1)},
    {"자금 흐름 지수 (Money Flow Index)",
     {"가격과 거래량을 함께 사용하여 매수 압력과 매도 압력을 측정하는 오실레이터"},
     {help::kDf, help::kColumns, ":param int length: 기간 인수. 디폴트 14", ":param int drift: 차분구간 인수. 디폴트 1"},
     {},
     help::kReturn,
     {help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.mfi(df)", ">>> df2.MFI_14",
      "0            NaN",
      "1            NaN",
      "2            NaN",
      "3            NaN",
      "4            NaN",
      "         ...    ",
      "241    39.205605",
      "242    50.345773",
      "243    59.820296",
      "244    68.538448",
      "245    77.693571",
      "Name: MFI_14, Length: 246, dtype: float64"}},
    {nullptr, mfi}};

}  // namespace

TARNIC_INDICATOR_MODULE(_mfi, kMfi)
