// The order frame of the common types (a DataFrame of exactly a datetime64[ns] DATE and an int64
// ORDER, every row dated) worked out on its arrays: the same checks, messages and visits as the
// pandas steps of run.cpp, without building frames. Any other frame, and any price frame that is
// not plain, goes the pandas way.
#include "solvane.hpp"

#include "backtest/order_frame.hpp"

#include <algorithm>
#include <cstdio>

namespace tarnic::solvane {

namespace {

const Name n_columns("columns"), n_dtype("dtype"), n_str("str"), n_DataFrame("DataFrame"),
    n_StringDtype("StringDtype");

}  // namespace

std::string dtype_of(Borrowed df, const char* column) {
  Ref dtype = attr(item(df, column), n_dtype);
  PyObject* text = PyObject_GetAttr(dtype.get(), n_str.get());
  if (!text) {
    clear_expected(PyExc_AttributeError);
    return {};
  }
  Ref owned = Ref::steal(text);
  return PyUnicode_Check(text) ? utf8(owned) : std::string();
}

namespace {

// "%Y%m%d" of a day; false for a year that strftime would not write with four digits.
bool ymd_text(int64_t day, Ref& out) {
  int64_t y;
  unsigned m, d;
  bt::civil_from_days(day, y, m, d);
  if (y < 1000 || y > 9999) return false;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(y), m, d);
  out = str(buf);
  return true;
}

// A double holds every int64 up to this magnitude exactly (the pandas merge makes ORDER a float
// column whenever a trading day has no order).
constexpr int64_t kExactInDouble = int64_t{1} << 53;

}  // namespace

bool OrderArrays::read(Args& args, PyObject* order, PyObject* start_date, PyObject* end_date) {
  Ref frame_type = attr(args.global(n_pd), n_DataFrame);
  if (reinterpret_cast<PyObject*>(Py_TYPE(order)) != frame_type.get()) return false;
  Ref names = tolist(attr(order, n_columns));
  if (PyList_GET_SIZE(names.get()) != 2) return false;
  bool has_date = false, has_order = false;
  for (Py_ssize_t i = 0; i < 2; ++i) {
    PyObject* name = PyList_GET_ITEM(names.get(), i);
    if (!PyUnicode_CheckExact(name)) return false;
    has_date = has_date || PyUnicode_CompareWithASCIIString(name, "DATE") == 0;
    has_order = has_order || PyUnicode_CompareWithASCIIString(name, "ORDER") == 0;
  }
  if (!has_date || !has_order || dtype_of(order, "DATE") != "<M8[ns]" || dtype_of(order, "ORDER") != "<i8")
    return false;
  const Py_ssize_t n = length(order);
  if (n == 0) return false;
  ArrayView<int64_t> dv = read_column<int64_t>(frame_column(order, "DATE"), n, "DATE");
  ArrayView<int64_t> ov = read_column<int64_t>(frame_column(order, "ORDER"), n, "ORDER");
  date.assign(dv.data(), dv.data() + n);
  qty.assign(ov.data(), ov.data() + n);
  if (std::find(date.begin(), date.end(), bt::kNaT) != date.end()) return false;

  std::vector<int64_t> sorted = date;
  std::sort(sorted.begin(), sorted.end());
  // The array forms of the pandas checks of run.cpp.
  bt::check_no_duplicate_date_sorted(sorted);
  bt::check_no_weekend(date);
  // The range the caller left open runs from the first or to the last order date.
  start = Ref::borrow(start_date);
  end = Ref::borrow(end_date);
  if (is_none(start_date) && !ymd_text(bt::day_of_ns(sorted.front()), start)) return false;
  if (is_none(end_date) && !ymd_text(bt::day_of_ns(sorted.back()), end)) return false;
  return true;
}

bool OrderArrays::plan(Args& args, const Ref& df_price, RunPrices& prices, std::vector<Visit>& visits) const {
  for (const char* column : {"DATE", "SYMBOL", "CLOSE"})
    if (!has_column(df_price, column)) return false;
  // Plain prices: nanosecond dates, text codes, numeric closes (so that the pandas steps could
  // not fail nor tell two rows of one date apart).
  if (dtype_of(df_price, "DATE") != "<M8[ns]") return false;
  if (!is_instance(attr(item(df_price, "SYMBOL"), n_dtype), attr(args.global(n_pd), n_StringDtype))) return false;
  const std::string close = dtype_of(df_price, "CLOSE");
  if (close.size() < 2 || (close[1] != 'i' && close[1] != 'u' && close[1] != 'f')) return false;
  const std::vector<int64_t>& days = prices.dates();
  if (days.empty()) raise_utf8(PyExc_ValueError, kNoPrice);
  for (size_t i = 0; i < days.size(); ++i)
    if (days[i] == bt::kNaT || (i && days[i] <= days[i - 1])) return false;
  const int64_t first = days.front(), last = days.back();

  // Orders of the range, each on a trading day.
  std::vector<int64_t> order_of(days.size(), 0);
  size_t ordered = 0;
  bool beyond_double = false;
  for (size_t i = 0; i < date.size(); ++i) {
    if (date[i] < first || date[i] > last) continue;
    auto at = std::lower_bound(days.begin(), days.end(), date[i]);
    if (at == days.end() || *at != date[i]) raise_utf8(PyExc_Exception, "주문 데이터프레임에 주문 불가능 날자 포함");
    order_of[static_cast<size_t>(at - days.begin())] = qty[i];
    ++ordered;
    beyond_double = beyond_double || qty[i] > kExactInDouble || qty[i] < -kExactInDouble;
  }
  // A day without an order turns ORDER into floats on the pandas way: such orders go that way.
  if (beyond_double && ordered < days.size()) return false;

  // The first day, every day with an order, the last day; each once, in date order.
  visits.clear();
  for (size_t i = 0; i < days.size(); ++i)
    if (i == 0 || i + 1 == days.size() || order_of[i] != 0) visits.push_back({days[i], order_of[i]});
  return true;
}

}  // namespace tarnic::solvane
