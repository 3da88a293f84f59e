// tarnic.analysis.stock.backtest.ordwork: corporate actions on a position frame: a stock split
// multiplies the shares of every parcel, a merge folds parcels into whole new shares.
//
// No __all__: the backtest modules star-import this module (the constants of `const` come
// along with it).
#include "tarnic/runtime.hpp"

#include <optional>
#include <string>

using namespace tarnic;

namespace {

const Name n_pd("pd"), n_EMPTY_DF_POSITION("EMPTY_DF_POSITION"), n_int("int"), n_copy("copy"), n_astype("astype"),
    n_QTY("QTY"), n_FEE("FEE"), n_TRADE_PRICE("TRADE_PRICE"), n_DATE("DATE"), n_SYMBOL("SYMBOL"), n_iat("iat"),
    n_columns("columns"), n_DataFrame("DataFrame"), n_concat("concat"), n_reset_index("reset_index"), n_drop("drop");

// Split and merge take the same two arguments.
namespace corporate_action {
enum Arg : size_t { ratio, df_position, kCount };
const Param params[] = {{"ratio", "int", Check::Int}, {"df_position", "pd.DataFrame"}};
}  // namespace corporate_action

// A ratio of 0 or below would divide by zero or turn every quantity and price negative.
void check_ratio(PyObject* ratio) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(ratio, &overflow);
  if (v == -1 && !overflow) check_no_error();
  if (overflow < 0 || (overflow == 0 && v < 0)) raise_utf8(PyExc_ValueError, "ratio 값은 0 이상이어야 함");
  if (overflow == 0 && v == 0) raise_utf8(PyExc_ValueError, "ratio 값은 0일 수 없음");
}

// Quantities and prices are computed as integers: a text column would be repeated by the split
// ("10" × 3) and a float column truncated without a word.
Ref integer_column(PyObject* df_position, const Name& name) {
  Ref column = attr(df_position, name);
  const char kind = dtype_kind(column);
  if (kind != 'i' && kind != 'u')
    raise_utf8(PyExc_TypeError, (std::string(name.c_str()) + " 열 형식이 정수가 아님").c_str());
  return column;
}

// pandas multiplies int64 columns modulo 2**64; a split must not wrap a share count silently.
void check_split_quantities(const Ref& qty, PyObject* ratio, Py_ssize_t rows) {
  if (dtype_kind(qty) != 'i') return check_rows(qty, rows, "QTY");
  int overflow = 0;
  const long long r = PyLong_AsLongLongAndOverflow(ratio, &overflow);
  if (r == -1 && !overflow) check_no_error();
  ArrayView<int64_t> values = read_column<int64_t>(qty, rows, "QTY");
  if (overflow) return;  // pandas refuses a ratio beyond int64 itself (OverflowError)
  for (Py_ssize_t i = 0; i < values.size(); ++i) mul_i64(values[i], r);
}

Ref handle_stock_split_body(Frame& f) {
  PyObject* ratio = f[corporate_action::ratio];
  PyObject* df_position = f[corporate_action::df_position];
  check_ratio(ratio);
  Ref qty = integer_column(df_position, n_QTY);
  Ref price = integer_column(df_position, n_TRADE_PRICE);

  Ref df_position_new = method(df_position, n_copy);
  Ref int_type = f.global(n_int);

  check_split_quantities(qty, ratio, length(df_position));
  Ref qty_new = check(PyNumber_Multiply(qty.get(), ratio));
  set_item(df_position_new, "QTY", method(qty_new, n_astype, {int_type}));

  Ref price_new = check(PyNumber_TrueDivide(price.get(), ratio));
  set_item(df_position_new, "TRADE_PRICE", method(price_new, n_astype, {int_type}));
  return df_position_new;
}

Ref positional(PyObject* column, Py_ssize_t i) { return item(attr(column, n_iat), integer(i)); }

Ref handle_stock_merge_body(Frame& f) {
  PyObject* ratio_obj = f[corporate_action::ratio];
  PyObject* df_position = f[corporate_action::df_position];
  check_ratio(ratio_obj);
  // Quantities are int64; a ratio beyond that range cannot merge anything (OverflowError).
  const int64_t ratio = as_long_long(ratio_obj);

  Ref df_position_new = method(f.global(n_EMPTY_DF_POSITION), n_copy);

  const Py_ssize_t n = length(df_position);
  Ref qty_column = integer_column(df_position, n_QTY);
  Ref price_column = integer_column(df_position, n_TRADE_PRICE);
  ArrayView<int64_t> qty = read_column<int64_t>(qty_column, n, "QTY");
  std::optional<ArrayView<int64_t>> fee, price;
  if (n > 0) fee.emplace(read_column<int64_t>(attr(df_position, n_FEE), n, "FEE"));
  Ref date_column, symbol_column;  // read on the first completing parcel only

  Ref rows = check(PyList_New(0));
  int64_t new_qty = 0, new_fee = 0, merged_qty = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    new_qty = add_i64(new_qty, qty[i]);
    new_fee = add_i64(new_fee, (*fee)[i]);
    if (new_qty < ratio) continue;

    const int64_t new_qty_temp = new_qty / ratio;  // new_qty >= ratio > 0: truncation is floor
    if (!price) price.emplace(read_column<int64_t>(price_column, n, "TRADE_PRICE"));
    // The merged parcel is priced from the parcel that completes it alone.
    const int64_t trade_price = mul_i64((*price)[i], ratio);
    const int64_t hist_value = mul_i64(new_qty_temp, trade_price);
    if (!date_column) date_column = attr(df_position, n_DATE);
    if (!symbol_column) symbol_column = attr(df_position, n_SYMBOL);
    Ref row = list({positional(date_column.get(), i), positional(symbol_column.get(), i), integer(new_qty_temp),
                    integer(trade_price), integer(hist_value), integer(new_fee), boolean(true)});
    check_int(PyList_Append(rows.get(), row.get()));
    merged_qty = add_i64(merged_qty, new_qty_temp);

    // The old shares left over go into the next merged parcel, without fee.
    new_qty %= ratio;
    new_fee = 0;
  }

  if (PyList_GET_SIZE(rows.get()) > 0) {
    Ref pd = f.global(n_pd);
    Ref added = call(attr(pd, n_DataFrame), {rows}, {{n_columns, attr(df_position_new, n_columns)}});
    df_position_new = call(attr(pd, n_concat), {list({df_position_new, added})});
  }

  int64_t qty_total = 0;
  for (Py_ssize_t i = 0; i < qty.size(); ++i) qty_total = add_i64(qty_total, qty[i]);
  const int64_t left = sub_i64(qty_total, mul_i64(merged_qty, ratio));
  const double merge_remainder = static_cast<double>(left) / static_cast<double>(ratio);

  df_position_new = method(df_position_new, n_reset_index, {}, {{n_drop, Py_True}});
  return tuple({df_position_new, floating(merge_remainder)});
}

const FunctionDecl handle_stock_split_decl{
    "handle_stock_split",
    param_table<corporate_action::kCount>(corporate_action::params),
    "pd.DataFrame",
    "\n"
    "    액면분할을 처리하는 함수\n"
    "\n"
    "    :param int ratio: 분할비율\n"
    "    :param pd.DataFrame df_position: 변환 전 포지션 정보 데이터프레임\n"
    "    :return pd.DataFrame: 변환 후 포지션 정보 데이터프레임\n"
    "\n"
    "    ##### 예제 코드\n"
    "\n"
    "    >>> import tarnic as tn\n"
    "    >>> df_result1, df_position1 = tn.backtest_update_stock_daily(\n"
    "    ...     symbol=\"158430\", order=3, date=\"2023-09-05\", init_cash=100_000\n"
    "    ... )\n"
    "    >>> df_position1_adj = tn.handle_stock_split(5, df_position1)\n"
    "    >>> df_result2, df_position2 = tn.backtest_update_stock_daily(\n"
    "    ...     symbol=\"158430\", order=0, date=\"2023-09-06\",\n"
    "    ...     df_result=df_result1, df_position=df_position1_adj\n"
    "    ... )\n"
    "    ",
    handle_stock_split_body};

const FunctionDecl handle_stock_merge_decl{
    "handle_stock_merge",
    param_table<corporate_action::kCount>(corporate_action::params),
    "tuple[pd.DataFrame, float]",
    "\n"
    "    액면병합을 처리하는 함수\n"
    "\n"
    "    :param int ratio: 병합비율\n"
    "    :param pd.DataFrame df_position: 변환 전 포지션 정보 데이터프레임\n"
    "    :return tuple[pd.DataFrame, float]: 변환 후 포지션 정보 데이터프레임과\n"
    "        병합되지 못한 잔여 주식수(병합비율로 나눈 값)\n"
    "\n"
    "    ##### 예제 코드\n"
    "\n"
    "    >>> import tarnic as tn\n"
    "    >>> df_result1, df_position1 = tn.backtest_update_stock_daily(\n"
    "    ...     symbol=\"111870\", order=30, date=\"2023-08-16\", init_cash=100_000\n"
    "    ... )\n"
    "    >>> df_position1_adj, remainder = tn.handle_stock_merge(15, df_position1)\n"
    "    >>> df_result2, df_position2 = tn.backtest_update_stock_daily(\n"
    "    ...     symbol=\"111870\", order=0, date=\"2023-08-17\",\n"
    "    ...     df_result=df_result1, df_position=df_position1_adj\n"
    "    ... )\n"
    "    ",
    handle_stock_merge_body};

// The package this module lives in, for the relative import of its constants.
std::string parent_package(const Module& m) {
  std::string name = utf8(m.name());
  return name.substr(0, name.rfind('.'));
}

void exec_ordwork(Module& m) {
  m.import_as("pandas", "pd");
  m.star_import((parent_package(m) + ".const").c_str());
  m.def(handle_stock_split_decl);
  m.def(handle_stock_merge_decl);
}

}  // namespace

TARNIC_MODULE(ordwork, exec_ordwork)
