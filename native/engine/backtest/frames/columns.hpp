// Columns of frames as C++ vectors, each checked to hold as many values as the frame has rows (the
// portfolio reads its stocks' result frames, order frames and prices so; a price frame replayed day
// by day is read by prices.hpp).
#pragma once
#include "tarnic/call.hpp"

#include <cstdint>
#include <vector>

namespace tarnic::backtest {

Py_ssize_t row_count(Borrowed frame);

// The frames handed out are those pandas 2 makes, whatever pandas runs, and frames made the way of
// pandas 3 are taken as their pandas 2 equivalents: dates of another unit than nanoseconds
// (pandas 3 makes microseconds from texts) as their exact nanoseconds, texts of pandas' str dtype
// (pandas 3's, or pandas 2's with future.infer_string) as plain text objects. A date beyond the
// range of datetime64[ns] has no equivalent.
constexpr const char* kDateRange = "날짜 열 'DATE'에 datetime64[ns] 범위 밖의 날짜 포함";
// A datetime Series (time zone or not) of another unit at nanoseconds, converted exactly; any
// other Series as it is. A date beyond the range: ValueError(kDateRange).
Ref dates_in_ns(Borrowed series);
// The frame with its DATE column so and its columns of the str dtype as objects: a shallow copy
// where a column changes, else the frame itself (and any object that is no pandas DataFrame).
Ref plain_frame(Borrowed frame);
// The frames a backtest function hands back labelled as pandas 2 labels them (an object Index
// where pandas made them its str dtype, labels_as_objects): `frames` itself, or each value of a
// dict of frames; anything else is left as it is. A frame the caller gave, and the function
// hands back, is relabelled in place.
void pandas2_labels(Borrowed frames);
// The numpy array that a pandas DataFrame (of that class itself) holds as its only column
// `name`, as frame[name] would show it; null where it holds none such (an extension dtype, a name
// given to several columns, another kind of frame), for the caller to read frame[name].
Ref numpy_column(Borrowed frame, const char* name);
// A datetime column as nanoseconds, whatever its unit (kNaT where missing).
std::vector<int64_t> ns_column(Borrowed frame, const char* name);
// The same, checked to hold `rows` values: several columns of a frame read against one row count
// (each len() of a frame is a call into Python, and two need not agree).
std::vector<int64_t> ns_column(Borrowed frame, const char* name, Py_ssize_t rows);
// The same of a Series of `rows` values.
std::vector<int64_t> ns_series(Borrowed series, Py_ssize_t rows, const char* name);
// A money column as whole won: integers as they are, floats only without a fraction.
std::vector<int64_t> money_column(Borrowed frame, const char* name);
std::vector<int64_t> money_column(Borrowed frame, const char* name, Py_ssize_t rows);
std::vector<double> float_column(Borrowed frame, const char* name);
std::vector<double> float_column(Borrowed frame, const char* name, Py_ssize_t rows);

// A price as int() makes it of a close, or none for a missing close.
struct PriceValue {
  int64_t price = 0;
  bool present = false;
};
std::vector<PriceValue> price_column(Borrowed frame, const char* name);

// values.tolist(), checked to be a list of `rows` items, held by the caller alone (a copy where
// other code holds it too).
Ref tolist_checked(Borrowed values, Py_ssize_t rows, const char* name);

}  // namespace tarnic::backtest
