// The total frame of a portfolio (calc_df_result_total).
#include "total.hpp"

#include "backtest/frames/columns.hpp"

#include <algorithm>

namespace tarnic::portfolio {

namespace {

const Name n_DataFrame("DataFrame"), n_zeros("zeros"), n_DF_RESULT_INFO("DF_RESULT_INFO"), n_set_index("set_index"),
    n_add("add"), n_fill_value("fill_value"), n_Series("Series"), n_cummax("cummax"), n_to_numpy("to_numpy"),
    n_to_list("to_list"), n_tolist("tolist"), n_isna("isna"), n_any("any"), n_full("full");

// The summed columns in the order they are totalled.
constexpr const char* kSummed[] = {"POSITION",   "FEE",         "TRADE_TAX",   "SLIPPAGE",
                                   "CASHFLOW",   "CASH",        "HIST_VALUE",  "STOCK_VALUE",
                                   "TOTAL_VALUE", "REAL_PROFIT", "UNREAL_PROFIT", "PROFIT"};

// The stock frames of a result dictionary and their codes, in its order, the "TOTAL" entry left
// out.
std::vector<Ref> stock_frames(PyObject* dict_df_result, std::vector<Ref>& codes) {
  std::vector<Ref> frames;
  Ref items = check(PyDict_Items(dict_df_result));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* pair = PyList_GET_ITEM(items.get(), i);
    if (is_total_key(PyTuple_GET_ITEM(pair, 0))) continue;
    frames.push_back(Ref::borrow(PyTuple_GET_ITEM(pair, 1)));
    codes.push_back(Ref::borrow(PyTuple_GET_ITEM(pair, 0)));
  }
  return frames;
}

// A row without a date would become a total row of no day.
void check_dated(Args& args, const std::vector<Ref>& frames, const std::vector<Ref>& codes) {
  Ref isna = attr(args.global(n_pd), n_isna);
  for (size_t k = 0; k < frames.size(); ++k)
    if (truth(method(call(isna, {item(frames[k], "DATE")}), n_any)))
      raise_object(PyExc_ValueError, concat(str("df_result의 DATE 열에 날짜가 없는 행이 있음: "), text_of(codes[k])).get());
}

// The total as pandas makes it, date by date: the way for frames on different dates (whose
// sums become floats) and for anything unusual in them.
Ref total_by_dates(Args& args, const std::vector<Ref>& given, const std::vector<Ref>& codes, PyObject* init_cash) {
  check_dated(args, given, codes);
  // Made the way of pandas 3 (dates of another unit), the frames are added up as their pandas 2
  // equivalents.
  std::vector<Ref> frames;
  for (const Ref& frame : given) frames.push_back(bt::plain_frame(frame));
  Ref pd = args.global(n_pd), np = args.global(n_np);
  Ref all_dates = check(PyList_New(0));
  for (const Ref& frame : frames) {
    Ref dates = method(item(frame, "DATE"), n_to_list);
    all_dates = check(PyNumber_Add(all_dates.get(), dates.get()));
  }
  Ref builtins = Ref::borrow(PyEval_GetBuiltins());
  Ref dates = call(item(builtins, "sorted"), {call(item(builtins, "set"), {all_dates})});
  Ref zeros = method(np, n_zeros, {integer(length(dates))}, {{n_dtype, method(np, n_dtype, {args.global(n_DF_RESULT_INFO)})}});
  Ref total = call(attr(pd, n_DataFrame), {zeros});
  labels_as_objects(total);
  set_item(total, "SYMBOL", total_codes(args, length(dates)));
  set_item(total, "DATE", dates);
  total = method(total, n_set_index, {str("DATE")}, {{n_drop, Py_False}});
  std::vector<Ref> indexed;
  for (const Ref& frame : frames) indexed.push_back(method(frame, n_set_index, {str("DATE")}));
  Ref zero = integer(0);
  for (const char* name : kSummed) {
    Ref sum = item(indexed.front(), name);
    for (size_t k = 1; k < indexed.size(); ++k)
      sum = method(sum, n_add, {item(indexed[k], name)}, {{n_fill_value, zero}});
    set_item(total, name, sum);
  }
  total = method(total, n_reset_index, {}, {{n_drop, Py_True}});
  for (const char* name : {"CASH", "TOTAL_VALUE"}) set_item(total, name, check(PyNumber_Add(item(total, name).get(), init_cash)));
  Ref values = check(PyNumber_Add(list({init_cash}).get(), method(item(total, "TOTAL_VALUE"), n_tolist).get()));
  Ref running = method(method(call(attr(pd, n_Series), {values}), n_cummax), n_to_numpy);
  set_item(total, "HIGHWATERMARK", check(PySequence_GetSlice(running.get(), 1, PY_SSIZE_T_MAX)));
  set_item(total, "DRAWDOWN", check(PyNumber_Subtract(item(total, "HIGHWATERMARK").get(), item(total, "TOTAL_VALUE").get())));
  return total;
}

}  // namespace

PyObject* total_code() {
  static PyObject* code = PyUnicode_InternFromString(kTotalKey);  // kept for the process
  if (!code) throw ErrorAlreadySet{};
  return code;
}

Ref total_codes(Args& args, Py_ssize_t n) {
  Ref object_type = Ref::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  Ref codes = method(args.global(n_np), n_full, {check(PyLong_FromSsize_t(n)), total_code()}, {{n_dtype, object_type}});
  return call(attr(args.global(n_pd), n_Series), {codes}, {{n_dtype, object_type}});
}

Ref total_frame_of(bt::Pandas& pd, bt::Ledger total) {
  bt::Symbols symbols;
  bt::ResultBook book;
  book.rows = std::move(total);
  Ref frame = bt::make_result_frame(pd, symbols, book, nullptr);
  // The total's code is plain text, as in a frame made from the schema.
  Ref object_type = Ref::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  set_item(frame, "SYMBOL", method(item(frame, "SYMBOL"), n_astype, {object_type}));
  return frame;
}

Ref total_body(Args& args) {
  PyObject* dict_df_result = args[total_args::dict_df_result];
  PyObject* init_cash = args[total_args::init_cash];
  std::vector<Ref> codes;
  const std::vector<Ref> frames = stock_frames(dict_df_result, codes);
  // Nothing to add up: a total frame without rows.
  if (frames.empty()) return method(args.global(n_EMPTY_DF_RESULT), n_copy);

  int overflow = 0;
  const long long cash = PyLong_AsLongLongAndOverflow(init_cash, &overflow);
  if (cash == -1 && !overflow) check_no_error();
  // Frames of the result schema on the very same dates, in order: summed as columns.
  bt::Pandas pd(args.global(n_pd));
  std::vector<bt::ResultBook> books(frames.size());
  bool plain = !overflow;
  for (size_t k = 0; k < frames.size() && plain; ++k) {
    bt::read_result_frame(pd, frames[k], books[k]);
    const bt::Ledger& rows = books[k].rows;
    const bt::Ledger& first = books.front().rows;
    plain = !books[k].carried && bt::dates_ascend(rows) && rows.size() == first.size() &&
            std::equal(rows.dates(), rows.dates() + rows.size(), first.dates());
  }
  // Frames of the schema are read only when every row is dated; any other goes the pandas way.
  if (!plain) return total_by_dates(args, frames, codes, init_cash);
  std::vector<const bt::Ledger*> stocks;
  for (const bt::ResultBook& b : books) stocks.push_back(&b.rows);
  bt::Ledger total;
  bt::append_total_rows(total, stocks, 0, stocks.front()->size(), cash, total_code());
  return total_frame_of(pd, std::move(total));
}

}  // namespace tarnic::portfolio
