// pandas_ta's own computations, for the indicators whose pandas_ta function the running pandas
// no longer carries out as pandas 2 does (pandas 3, or pandas 2 with copy-on-write). The
// indicator then gives pandas_ta's pandas-2 values on every pandas:
//
//   rolling moments  pandas 3 computes Rolling.var/.skew/.kurt differently (window_moments.hpp):
//                    variance, stdev, zscore, bbands, rvi, skew and kurtosis take them from the
//                    engine and do the rest of pandas_ta's arithmetic with the same pandas
//                    operations in the same order
//   element writes   ha writes its running open row by row into a column it reads through
//                    chained indexing: under copy-on-write the writes are lost (pandas 3 always)
//   dtype writes     mfi writes floats into integer columns: an error on pandas 3
//   array_split      vp splits a frame with numpy.array_split, which needs DataFrame.swapaxes
//                    (gone in pandas 3)
//   pct_change       pandas 3 no longer pads missing values before percent_return's ratios
//
// Each replica keeps pandas_ta's handling of its arguments (defaults for out-of-range lengths,
// None for fewer rows than the window) and its output names and dtypes.
#pragma once
#include "indicator/engine.hpp"
#include "indicator/window_moments.hpp"

#include <initializer_list>

namespace tarnic::indicator::pandas2 {

enum class Moment : uint8_t { Variance, Skewness, Kurtosis };

// series.rolling(window, min_periods=min_periods).var(ddof) / .skew() / .kurt() as pandas 2
// gives it: a float64 Series on the series' index under the series' name. The values are read
// as pandas reads them (as float64, missing values of extension arrays as NaN, infinities as
// NaN); a column of other values raises pandas' DataError.
Ref rolling_moment(IndicatorCall& c, Borrowed series, Moment moment, int64_t window, int64_t min_periods,
                   int64_t ddof = 1);

// `int(value) if value and value > above else fallback` for an int `value` (pandas_ta's checks of
// its lengths); a value too large for int64 counts as larger than any frame.
int64_t ta_int(Borrowed value, int64_t above, int64_t fallback);
// The keyword `name` the call hands to pandas_ta; SystemError if the table passes none.
PyObject* keyword(const IndicatorCall& c, const char* name);
// pandas_ta's verify_series(series, length): whether the series has at least `length` rows.
bool long_enough(Borrowed series, int64_t length);

// pandas_ta's variance(close, length, ddof) and stdev(close, length, ddof) (ddof None when
// `ddof` is negative): a Series named VAR_<length> / STDEV_<length>, or None for too few rows.
// stdev raises pandas_ta's AttributeError where its own variance call gives None.
Ref ta_variance(IndicatorCall& c, Borrowed close, Borrowed length, int64_t ddof);
Ref ta_stdev(IndicatorCall& c, Borrowed close, Borrowed length, int64_t ddof);

// The input Series of the call checked against pandas_ta's positional parameters, raising the
// interpreter's TypeError for a call of `function` with them: `required` names the Series
// parameters it needs, `optional` those after them that a Series may fill (pandas_ta ignores
// them in the modes the indicator uses); one more lands in `surplus`, a parameter the call
// passes by keyword too ("got multiple values"), or where that is null, is one too many.
void check_series(const IndicatorCall& c, const char* function, std::initializer_list<const char*> required,
                  std::initializer_list<const char*> optional, const char* surplus);

// "<prefix><n>", as pandas_ta names its results (f"SKEW_{length}").
Ref numbered_name(const char* prefix, int64_t n);
// series.name = name
void set_name(Borrowed series, Borrowed name);

// `pandas_ta.<name>` of the module's `ta` (patchable like the main function).
Ref ta_function(IndicatorCall& c, const Name& name);
// Series(values, index=index, name=name) of the module's `pd`.
Ref series(IndicatorCall& c, Borrowed values, Borrowed index, Borrowed name);

}  // namespace tarnic::indicator::pandas2
