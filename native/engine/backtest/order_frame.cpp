// The checks of an order frame (order_frame.hpp).
#include "backtest/order_frame.hpp"

#include "backtest/accounting/dates.hpp"

#include <algorithm>

namespace tarnic::backtest {

namespace {

const Name n_is_integer_dtype("is_integer_dtype"), n_duplicated("duplicated"), n_any("any"), n_dt("dt"),
    n_day_of_week("day_of_week");

}  // namespace

void check_order_columns(const Names& names, Borrowed df_order, bool with_symbol) {
  if (!has_column(df_order, "DATE")) raise_value("날짜 열 'DATE' 없음");
  if (with_symbol && !has_column(df_order, "SYMBOL")) raise_value("종목코드 열 'SYMBOL' 없음");
  // "수문수량" stands for 주문수량 (order quantity): the message is kept letter for letter, as
  // callers match it.
  if (!has_column(df_order, "ORDER")) raise_value("수문수량 열 'ORDER' 없음");
  if (!truth(call(names.global(n_is_integer_dtype), {item(df_order, "ORDER")})))
    raise_value("주문수량 열 형식이 정수가 아님");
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
