// vp: volume profile, a table of price ranges joined beside the frame by row label.
#include "indicator/pandas2.hpp"

#include <string>

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const Name n_signed_series("signed_series"), n_name("name"), n_concat("concat"), n_axis("axis"), n_columns("columns"),
    n_iloc("iloc"), n_min("min"), n_mean("mean"), n_max("max"), n_sum("sum"), n_DataFrame("DataFrame"), n_pd("pd");

Ref prefixed(const char* prefix, Borrowed name) { return check(PyUnicode_FromFormat("%s%U", prefix, name.p)); }

// pandas_ta's vp: the close and the volume of rising and of falling closes side by side, cut
// into `width` runs of rows of equal size (the first ones a row longer where the rows do not
// divide), each run giving the lowest, mean and highest close and the two volume sums. pandas_ta
// cuts with numpy.array_split, which needs DataFrame.swapaxes (deprecated in pandas 2.1, gone in
// 3); the runs here are the same rows taken by position. A width below 1 is taken as 10; None
// for fewer rows than the width.
Ref vp(IndicatorCall& c) {
  pandas2::check_series(c, "vp", {"close", "volume"}, {}, "width");
  const int64_t width = pandas2::ta_int(pandas2::keyword(c, "width"), 0, 10);
  const Ref &close = c.args[0], &volume = c.args[1];
  if (!pandas2::long_enough(close, width) || !pandas2::long_enough(volume, width)) return none();

  Ref sign = call_quietly(pandas2::ta_function(c, n_signed_series), {close, integer(1)});
  Ref zero = integer(0);
  Ref volume_name = attr(volume, n_name);
  Ref rising = check(PyNumber_Multiply(volume.get(), item(sign, compare(sign, zero, Py_GT)).get()));
  pandas2::set_name(rising, volume_name);
  Ref falling = check(PyNumber_Multiply(check(PyNumber_Negative(volume.get())).get(), item(sign, compare(sign, zero, Py_LT)).get()));
  pandas2::set_name(falling, volume_name);
  Ref pd = c.parsed.global(n_pd);
  Ref table = call(attr(pd, n_concat), {list({close, rising, falling})}, {{n_axis, integer(1)}});

  Ref columns = attr(table, n_columns);
  Ref close_col = check(PyObject_Format(item(columns, integer(0)).get(), nullptr));
  Ref volume_col = check(PyObject_Format(item(columns, integer(1)).get(), nullptr));
  Ref low_col = prefixed("low_", close_col), mean_col = prefixed("mean_", close_col),
      high_col = prefixed("high_", close_col), pos_col = prefixed("pos_", volume_col),
      neg_col = prefixed("neg_", volume_col), total_col = prefixed("total_", volume_col);
  check_int(PyObject_SetAttr(table.get(), n_columns.get(), list({close_col, pos_col, neg_col}).get()));

  // numpy.array_split's runs: rows // width each, the first rows % width of them one longer
  const int64_t rows = static_cast<int64_t>(length(table));
  const int64_t each = rows / width, longer = rows % width;
  Ref runs = check(PyList_New(0));
  Ref iloc = attr(table, n_iloc);
  int64_t start = 0;
  for (int64_t k = 0; k < width; ++k) {
    const int64_t stop = start + each + (k < longer ? 1 : 0);
    Ref run = item(iloc, check(PySlice_New(integer(start).get(), integer(stop).get(), nullptr)));
    Ref closes = item(run, close_col);
    Ref row = dict();
    set_item(row, low_col, method(closes, n_min));
    set_item(row, mean_col, method(closes, n_mean));
    set_item(row, high_col, method(closes, n_max));
    set_item(row, pos_col, method(item(run, pos_col), n_sum));
    set_item(row, neg_col, method(item(run, neg_col), n_sum));
    check_int(PyList_Append(runs.get(), row.get()));
    start = stop;
  }
  Ref profile = call(attr(pd, n_DataFrame), {runs});
  set_item(profile, total_col, check(PyNumber_Add(item(profile, pos_col).get(), item(profile, neg_col).get())));
  return profile;
}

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
      "[246 rows x 5 columns]"}},
    {nullptr, vp}};

}  // namespace

TARNIC_INDICATOR_MODULE(_vp, kVp)
