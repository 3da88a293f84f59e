// The checks of an order frame (order_frame.hpp).
#include "backtest/order_frame.hpp"

#include "backtest/accounting/dates.hpp"
#include "backtest/frames/columns.hpp"

#include <algorithm>

namespace tarnic::backtest {

namespace {

const Name n_is_integer_dtype("is_integer_dtype"), n_duplicated("duplicated"), n_any("any"), n_dt("dt"),
    n_day_of_week("day_of_week");

// the names of the DATE dtype check
const Name n_dtype("dtype"), n_DatetimeTZDtype("DatetimeTZDtype"), n_ArrowDtype("ArrowDtype"),
    n_pyarrow_dtype("pyarrow_dtype"), n_tz("tz"), n_unit("unit"), n_kind("kind"), n_astype("astype");

// Whether `dtype` is pyarrow's timestamp type held by pandas (ArrowDtype of kind "M").
bool arrow_timestamp(Borrowed pd, Borrowed dtype) {
  if (!is_instance(dtype, attr(pd, n_ArrowDtype))) return false;
  Ref kind = attr(dtype, n_kind);
  return PyUnicode_Check(kind.get()) && PyUnicode_CompareWithASCIIString(kind.get(), "M") == 0;
}

}  // namespace

void check_order_columns(const Globals& names, Borrowed df_order, bool with_symbol) {
  if (!has_column(df_order, "DATE")) raise_value("날짜 열 'DATE' 없음");
  if (with_symbol && !has_column(df_order, "SYMBOL")) raise_value("종목코드 열 'SYMBOL' 없음");
  // "수문수량" stands for 주문수량 (order quantity): the message is kept letter for letter, as
  // callers match it.
  if (!has_column(df_order, "ORDER")) raise_value("수문수량 열 'ORDER' 없음");
  if (!truth(call(names.global(n_is_integer_dtype), {item(df_order, "ORDER")})))
    raise_value("주문수량 열 형식이 정수가 아님");
}

Ref order_dates(Borrowed pd, Borrowed dates) {
  Ref dtype = attr(dates, n_dtype);
  if (is_instance(dtype, attr(pd, n_DatetimeTZDtype))) raise_value(kTimeZone);
  if (!arrow_timestamp(pd, dtype)) return Ref::borrow(dates.p);
  Ref arrow_type = attr(dtype, n_pyarrow_dtype);
  if (!is_none(attr(arrow_type, n_tz))) raise_value(kTimeZone);
  // numpy's datetime64 of the same unit holds every timestamp exactly (missing ones as NaT);
  // from there to nanoseconds as any other unit goes.
  Ref numpy_type = format_text("datetime64[%S]", {attr(arrow_type, n_unit)});
  return dates_in_ns(method(dates, n_astype, {numpy_type}));
}

void check_no_duplicate_date(Borrowed dates) {
  if (truth(method(method(dates, n_duplicated), n_any))) raise_value(kDuplicateDate);
}

void check_no_duplicate_date_sorted(const std::vector<int64_t>& sorted_ns) {
  if (std::adjacent_find(sorted_ns.begin(), sorted_ns.end()) != sorted_ns.end()) raise_value(kDuplicateDate);
}

void check_no_weekend(Borrowed dates) {
  Ref weekday = attr(attr(dates, n_dt), n_day_of_week);
  if (truth(method(compare(weekday, integer(5), Py_GE), n_any))) raise_value(kWeekendDate);
}

void check_no_weekend(const std::vector<int64_t>& ns) {
  for (int64_t d : ns)
    if (weekday(day_of_ns(d)) >= 5) raise_value(kWeekendDate);
}

}  // namespace tarnic::backtest
