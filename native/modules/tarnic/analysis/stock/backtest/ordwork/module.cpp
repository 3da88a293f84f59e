// tarnic.analysis.stock.backtest.ordwork: corporate actions on a position frame: a stock split
// multiplies the shares of every parcel, a merge folds parcels into whole new shares.
//
// No __all__: the backtest modules star-import this module (the constants of `const` come
// along with it).
#include "ordwork.hpp"

#include "backtest/frames/columns.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace tarnic;

namespace {

const Name n_pd("pd"), n_EMPTY_DF_POSITION("EMPTY_DF_POSITION"), n_copy("copy"),
    n_QTY("QTY"), n_FEE("FEE"), n_TRADE_PRICE("TRADE_PRICE"), n_DATE("DATE"), n_SYMBOL("SYMBOL"), n_iat("iat"),
    n_columns("columns"), n_DataFrame("DataFrame"), n_reset_index("reset_index"), n_drop("drop");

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

// The values of an integer column as int64, exactly. numpy would wrap an unsigned value beyond
// int64 into a negative one; it is refused as arithmetic beyond int64 is.
std::vector<int64_t> int64_values(const Ref& column, Py_ssize_t rows, const char* label) {
  std::vector<int64_t> out;
  if (dtype_kind(column) == 'u') {
    ArrayView<uint64_t> values = read_column<uint64_t>(column, rows, label);
    out.reserve(static_cast<size_t>(values.size()));
    for (Py_ssize_t i = 0; i < values.size(); ++i) {
      if (values[i] > static_cast<uint64_t>(INT64_MAX)) raise_int64_overflow();
      out.push_back(static_cast<int64_t>(values[i]));
    }
    return out;
  }
  ArrayView<int64_t> values = read_column<int64_t>(column, rows, label);
  out.assign(values.data(), values.data() + values.size());
  return out;
}

// The fees of the parcels as int64 (a float fee truncated, as casting it does); a fee that is no
// number cannot be carried into a merged parcel.
std::vector<int64_t> fee_values(const Ref& column, Py_ssize_t rows) {
  const char kind = dtype_kind(column);
  if (kind == 'i' || kind == 'u') return int64_values(column, rows, "FEE");
  if (kind != 'f') {
    ArrayView<int64_t> values = read_column<int64_t>(column, rows, "FEE");
    return std::vector<int64_t>(values.data(), values.data() + values.size());
  }
  ArrayView<double> values = read_column<double>(column, rows, "FEE");
  std::vector<int64_t> out;
  out.reserve(static_cast<size_t>(values.size()));
  for (Py_ssize_t i = 0; i < values.size(); ++i) {
    if (std::isnan(values[i])) raise_utf8(PyExc_ValueError, "FEE 열에 숫자가 아닌 값이 있음");
    out.push_back(trunc_to_i64(values[i]));
  }
  return out;
}

// A new int64 array of the values.
Ref int64_array(const std::vector<int64_t>& values) {
  Ref array = new_array(static_cast<Py_ssize_t>(values.size()), "int64");
  MutableArrayView<int64_t> out(array);
  std::copy(values.begin(), values.end(), out.data());
  return array;
}

Ref handle_stock_split_body(Args& args) {
  PyObject* ratio_obj = args[corporate_action::ratio];
  check_ratio(ratio_obj);
  // Made the way of pandas 3 (dates of another unit, texts of the str dtype), the frame is taken
  // as its pandas 2 equivalent.
  const Ref plain = backtest::plain_frame(args[corporate_action::df_position]);
  PyObject* df_position = plain.get();
  Ref qty = integer_column(df_position, n_QTY);
  Ref price = integer_column(df_position, n_TRADE_PRICE);

  Ref df_position_new = method(df_position, n_copy);
  const Py_ssize_t rows = length(df_position);
  // Computed here rather than by pandas, which multiplies within the column's own dtype (int8
  // or uint64 wrap silently): QTY × ratio, and TRADE_PRICE ÷ ratio as a float division truncated
  // toward zero, the results int64 like the rest of the schema.
  std::vector<int64_t> qty_new = int64_values(qty, rows, "QTY");
  std::vector<int64_t> price_new = int64_values(price, rows, "TRADE_PRICE");
  // Quantities are int64; a ratio beyond that range cannot split anything (OverflowError).
  const int64_t ratio = as_long_long(ratio_obj);
  for (int64_t& q : qty_new) q = mul_i64(q, ratio);
  for (int64_t& p : price_new) p = trunc_to_i64(static_cast<double>(p) / static_cast<double>(ratio));

  set_item(df_position_new, "QTY", int64_array(qty_new));
  set_item(df_position_new, "TRADE_PRICE", int64_array(price_new));
  // Labelled as pandas 2 labels the caller's frame, also where pandas 3 made them its str dtype.
  labels_as_objects(df_position_new);
  return df_position_new;
}

Ref positional(PyObject* column, Py_ssize_t i) { return item(attr(column, n_iat), integer(i)); }

Ref handle_stock_merge_body(Args& args) {
  PyObject* ratio_obj = args[corporate_action::ratio];
  check_ratio(ratio_obj);
  // Made the way of pandas 3, the frame is taken as its pandas 2 equivalent.
  const Ref plain = backtest::plain_frame(args[corporate_action::df_position]);
  PyObject* df_position = plain.get();
  // Quantities are int64; a ratio beyond that range cannot merge anything (OverflowError).
  const int64_t ratio = as_long_long(ratio_obj);

  Ref df_position_new = method(args.global(n_EMPTY_DF_POSITION), n_copy);

  const Py_ssize_t n = length(df_position);
  Ref qty_column = integer_column(df_position, n_QTY);
  Ref price_column = integer_column(df_position, n_TRADE_PRICE);
  const std::vector<int64_t> qty = int64_values(qty_column, n, "QTY");
  std::vector<int64_t> fee, price;
  if (n > 0) fee = fee_values(attr(df_position, n_FEE), n);
  Ref date_column, symbol_column;  // read on the first completing parcel only

  Ref rows = check(PyList_New(0));
  int64_t new_qty = 0, new_fee = 0, merged_qty = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    new_qty = add_i64(new_qty, qty[static_cast<size_t>(i)]);
    new_fee = add_i64(new_fee, fee[static_cast<size_t>(i)]);
    if (new_qty < ratio) continue;

    const int64_t new_qty_temp = new_qty / ratio;  // new_qty >= ratio > 0: truncation is floor
    if (price.empty()) price = int64_values(price_column, n, "TRADE_PRICE");
    // The merged parcel is priced from the parcel that completes it alone.
    const int64_t trade_price = mul_i64(price[static_cast<size_t>(i)], ratio);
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
    // The merged parcels after the empty frame, as pandas 2 joins them: the empty frame leaves
    // their dtypes as they come (pandas 3 would take its dtypes in, pandas 2.3 warns that it
    // will), their codes plain text objects (pandas 3 makes texts its str dtype).
    Ref pd = args.global(n_pd);
    Ref added = call(attr(pd, n_DataFrame), {rows}, {{n_columns, attr(df_position_new, n_columns)}});
    df_position_new = backtest::plain_frame(added);
  }

  int64_t qty_total = 0;
  for (int64_t q : qty) qty_total = add_i64(qty_total, q);
  const int64_t left = sub_i64(qty_total, mul_i64(merged_qty, ratio));
  const double merge_remainder = static_cast<double>(left) / static_cast<double>(ratio);

  df_position_new = method(df_position_new, n_reset_index, {}, {{n_drop, Py_True}});
  return tuple({df_position_new, floating(merge_remainder)});
}

// Either one's declaration: the two parameters above, its own name, return annotation, doc and body.
FunctionDecl corporate_action_decl(const char* name, const char* returns, const char* doc, Body body) {
  return FunctionDecl{name, param_table<corporate_action::kCount>(corporate_action::params), returns, doc, body};
}

const FunctionDecl handle_stock_split_decl =
    corporate_action_decl("handle_stock_split", "pd.DataFrame", ordwork::kSplitDoc, handle_stock_split_body);
const FunctionDecl handle_stock_merge_decl = corporate_action_decl(
    "handle_stock_merge", "tuple[pd.DataFrame, float]", ordwork::kMergeDoc, handle_stock_merge_body);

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
