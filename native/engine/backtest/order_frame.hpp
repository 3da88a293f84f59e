// The checks an order frame passes before a run takes its orders from it, shared by the
// single-stock backtest and the portfolio: their messages and their order are what callers see.
#pragma once
#include "backtest/hooks.hpp"
#include "tarnic/call.hpp"

#include <cstdint>
#include <vector>

namespace tarnic::backtest {

constexpr const char* kDuplicateDate = "중복된 날짜가 존재";
constexpr const char* kWeekendDate = "주말인 날짜가 존재";
constexpr const char* kDateFormat = "날짜 열 형식이 datetime64[ns] 또는 to_datetime 함수로 변환가능한 문자열이 아님";
constexpr const char* kTimeZone = "날짜 열 'DATE'에 시간대 포함";

// ValueError unless the frame has the columns DATE, SYMBOL (only `with_symbol`, where the codes
// come from the frame) and ORDER, checked in this order, and ORDER is of an integer dtype (as
// `is_integer_dtype` of `names` says).
void check_order_columns(const Globals& names, Borrowed df_order, bool with_symbol);

// The DATE Series `dates` of an order frame, its texts parsed, as the runs take it. Orders are
// placed on days: dates in a time zone (pandas' DatetimeTZDtype or pyarrow's timestamps with
// one) would match no day of the calendar, and are refused with ValueError(kTimeZone). pyarrow's
// timestamps without one are taken as numpy's datetime64[ns] (beyond its range, ValueError
// (kDateRange)), as dates of any unit are. Any other Series comes back as it is; `pd` is the
// pandas module the run looks up.
Ref order_dates(Borrowed pd, Borrowed dates);

// ValueError(kDuplicateDate) where a date stands twice in the DATE Series `dates`.
// The array form below decides the same for datetime64[ns] dates without NaT.
void check_no_duplicate_date(Borrowed dates);
// The same on nanosecond dates in ascending order, none of them NaT (the form above is the one
// for any Series).
void check_no_duplicate_date_sorted(const std::vector<int64_t>& sorted_ns);

// ValueError(kWeekendDate) where a date of the DATE Series `dates` is a Saturday or a Sunday.
// The array form below decides the same for datetime64[ns] dates without NaT.
void check_no_weekend(Borrowed dates);
// The same on nanosecond dates, none of them NaT (the form above is the one for any Series).
void check_no_weekend(const std::vector<int64_t>& ns);

}  // namespace tarnic::backtest
