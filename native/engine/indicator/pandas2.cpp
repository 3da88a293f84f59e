/*
 * Gives pandas 2's rolling variance, skewness and kurtosis, and pandas_ta's variance and stdev, on
 * any pandas. A Series is read into float64 (window_values), window_moments walks trailing windows
 * over it, and the result goes back as a Series of the module's `pd` on the input's index. ta_int
 * and long_enough copy pandas_ta's own argument checks, and check_series copies the interpreter's
 * TypeError for a wrong number of input Series. `pd` and `ta` are looked up in the module globals
 * at each call.
 */
#include "indicator/pandas2.hpp"

#include "tarnic/array.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tarnic::indicator::pandas2 {

namespace {

const Name n_dtype("dtype"), n_index("index"), n_name("name"), n_array("array"),
    n_to_numpy("to_numpy"), n_na_value("na_value"), n_nan("nan"), n_Series("Series"), n_pd("pd"), n_ta("ta");

// In the handler of a failed conversion to float: pandas' DataError, raised from the TypeError or
// ValueError that made the values unreadable; any other error goes on as it is.
[[noreturn]] void raise_no_numeric_types() {
  // `throw;` rethrows the ErrorAlreadySet the caller is handling, so any other Python error leaves
  // unchanged; only a TypeError or ValueError is turned into DataError.
  if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError)) throw;
  // The pending TypeError or ValueError is kept here so that it becomes the cause of the
  // DataError.
  SavedError cause;
  Ref errors = import_module("pandas.errors");
  raise_from(attr(errors, "DataError").get(), "No numeric types to aggregate", cause);
}

// The values as pandas' rolling windows read them: float64, infinities made NaN.
std::vector<double> window_values(Borrowed series) {
  const Py_ssize_t rows = length(series);
  Ref numpy = import_module("numpy");
  Ref dtype = attr(series, n_dtype);
  Ref values;
  // A numpy dtype is converted directly. Datetime ('M') and timedelta ('m') kinds are refused
  // before any conversion is tried.
  if (is_instance(dtype, attr(numpy, n_dtype))) {
    const char kind = dtype_kind(series);
    if (kind == 'M' || kind == 'm') {
      Ref errors = import_module("pandas.errors");
      raise_utf8(attr(errors, "DataError").get(), "No numeric types to aggregate");
    }
    try {
      values = column_array(series, "float64", rows, "values");
    } catch (const ErrorAlreadySet&) {
      raise_no_numeric_types();
    }
  } else {
    // an extension array: its missing values as NaN
    try {
      Ref array = attr(series, n_array);
      // Extension arrays go through to_numpy with NaN for their missing values, then through
      // column_array to check the float64 array and its row count.
      values = method(array, n_to_numpy, {}, {{n_dtype, str("float64")}, {n_na_value, attr(numpy, n_nan)}});
      values = column_array(values, "float64", rows, "values");
    } catch (const ErrorAlreadySet&) {
      raise_no_numeric_types();
    }
  }
  ArrayView<double> view(values);
  std::vector<double> out(view.data(), view.data() + view.size());
  // Infinities become NaN, so the window walks skip them as missing values.
  for (double& v : out)
    if (std::isinf(v)) v = std::numeric_limits<double>::quiet_NaN();
  return out;
}

Ref to_array(const std::vector<double>& values) {
  Ref array = new_array(static_cast<Py_ssize_t>(values.size()), "float64");
  MutableArrayView<double> view(array);
  if (view.size() != static_cast<Py_ssize_t>(values.size())) raise_utf8(PyExc_SystemError, "array of the wrong size");
  for (size_t i = 0; i < values.size(); ++i) view[static_cast<Py_ssize_t>(i)] = values[i];
  return array;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": the interpreter's list of missing parameters.
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // Two names are joined by " and ". With three, i=1 adds ", " and i=2 adds ", and ", which
    // gives "'a', 'b', and 'c'".
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

}  // namespace

Ref rolling_moment(IndicatorCall& c, Borrowed input, Moment moment, int64_t window, int64_t min_periods,
                   int64_t ddof) {
  if (window < 0) raise_value("window must be an integer 0 or greater");
  // For example, min_periods 5 with window 3 raises here, before any values are read.
  if (min_periods > window) raise(PyExc_ValueError, "min_periods %lld must be <= window %lld",
                                  static_cast<long long>(min_periods), static_cast<long long>(window));
  const std::vector<double> values = window_values(input);
  const int64_t rows = static_cast<int64_t>(values.size());
  std::vector<double> out;
  // An empty series leaves `out` empty, and the result is an empty Series on the input's index.
  if (rows > 0) {
    // Row i's window is [max(0, i+1-window), i+1), so with window 3, row 0 covers only row 0 and
    // row 4 covers rows 2 to 4.
    const window_moments::Bounds bounds = window_moments::trailing(rows, window);
    switch (moment) {
      case Moment::Variance:
        out = window_moments::variance(values.data(), bounds, min_periods, ddof);
        break;
      case Moment::Skewness:
        out = window_moments::skewness(values.data(), rows, bounds, min_periods);
        break;
      case Moment::Kurtosis:
        out = window_moments::kurtosis(values.data(), rows, bounds, min_periods);
        break;
    }
  }
  return series(c, to_array(out), attr(input, n_index), attr(input, n_name));
}

int64_t ta_int(Borrowed value, int64_t above, int64_t fallback) {
  // bool is a subclass of int, so True passes this check and counts as 1.
  if (!PyLong_Check(value.p)) raise(PyExc_TypeError, "expected an int, got %.200s", Py_TYPE(value.p)->tp_name);
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.p, &overflow);
  // -1 is also the error return, so it is checked for a pending error.
  if (v == -1 && !overflow) check_no_error();
  // An overflow above int64 becomes the maximum, so long_enough fails on any frame. An overflow
  // below falls back. For example, with above=1 and fallback=30: 10 gives 10, while 1 and 0 give
  // 30.
  if (overflow > 0) return std::numeric_limits<int64_t>::max();
  if (overflow < 0) return fallback;
  return v > above ? v : fallback;
}

PyObject* keyword(const IndicatorCall& c, const char* name) {
  for (size_t i = 0; i < c.kwnames.size(); ++i)
    if (std::strcmp(c.kwnames[i]->c_str(), name) == 0) return c.kwvalues[i].get();
  raise(PyExc_SystemError, "%s: no keyword '%s'", c.decl.name, name);
}

bool long_enough(Borrowed series, int64_t length) { return static_cast<int64_t>(tarnic::length(series)) >= length; }

Ref ta_variance(IndicatorCall& c, Borrowed close, Borrowed length_value, int64_t ddof) {
  // With above=1, a length of 1 becomes 30. ddof must lie in [0, length): a negative ddof (None)
  // or a ddof of 10 with length 10 becomes 1.
  const int64_t length = ta_int(length_value, 1, 30);
  ddof = ddof >= 0 && ddof < length ? ddof : 1;
  if (!long_enough(close, length)) return none();
  // Window and min_periods are both `length`, so the first length-1 rows are NaN.
  Ref out = rolling_moment(c, close, Moment::Variance, length, length, ddof);
  set_name(out, numbered_name("VAR_", length));
  return out;
}

Ref ta_stdev(IndicatorCall& c, Borrowed close, Borrowed length_value, int64_t ddof) {
  // stdev accepts a length of 1 here. Its variance call then turns 1 into 30, so on 20 rows that
  // call returns None.
  const int64_t length = ta_int(length_value, 0, 30);
  ddof = ddof >= 0 && ddof < length ? ddof : 1;
  if (!long_enough(close, length)) return none();
  // pandas_ta's variance checks the length again, by its own rule (a length of 1 becomes 30)
  Ref var = ta_variance(c, close, integer(length), ddof);
  // That None is reported as pandas_ta's own stdev fails on it, by calling .apply.
  if (is_none(var)) raise_utf8(PyExc_AttributeError, "'NoneType' object has no attribute 'apply'");
  std::vector<double> values(static_cast<size_t>(tarnic::length(var)));
  {
    // A NaN variance stays NaN under sqrt.
    ArrayView<double> view = read_column<double>(var, static_cast<Py_ssize_t>(values.size()), "variance");
    for (size_t i = 0; i < values.size(); ++i) values[i] = std::sqrt(view[static_cast<Py_ssize_t>(i)]);
  }
  // The name uses stdev's own length, not the one variance may have replaced it with.
  return series(c, to_array(values), attr(var, n_index), numbered_name("STDEV_", length));
}

void check_series(const IndicatorCall& c, const char* function, std::initializer_list<const char*> required,
                  std::initializer_list<const char*> optional, const char* surplus) {
  const size_t given = c.args.size();
  const std::vector<const char*> names(required);
  if (given < names.size()) {
    // For example, required {"high", "low", "close"} with one Series gives "missing 2 required
    // positional arguments: 'low' and 'close'".
    const std::vector<const char*> missing(names.begin() + static_cast<std::ptrdiff_t>(given), names.end());
    const std::string text = std::string(function) + "() missing " + std::to_string(missing.size()) +
                             " required positional argument" + (missing.size() == 1 ? "" : "s") + ": " +
                             quoted_list(missing);
    raise_utf8(PyExc_TypeError, text.c_str());
  }
  const size_t most = names.size() + optional.size();
  if (given <= most) return;
  // The Series one past `most` lands on a parameter the call also passes by keyword, hence the
  // "multiple values" error.
  if (surplus) raise(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, surplus);
  // With 2 required and 1 optional the text is "from 2 to 3". "argument" stays singular only when
  // there is exactly one required parameter and no optional one.
  const std::string range = names.size() == most ? std::to_string(most)
                                                  : "from " + std::to_string(names.size()) + " to " + std::to_string(most);
  const std::string text = std::string(function) + "() takes " + range + " positional argument" +
                           (most == 1 && names.size() == most ? "" : "s") + " but " + std::to_string(given) +
                           " were given";
  raise_utf8(PyExc_TypeError, text.c_str());
}

Ref numbered_name(const char* prefix, int64_t n) {
  return check(PyUnicode_FromFormat("%s%lld", prefix, static_cast<long long>(n)));
}

void set_name(Borrowed series, Borrowed name) { check_int(PyObject_SetAttr(series.p, n_name.get(), name.p)); }

// `ta` is read from the module globals at each call, so patching the module's `ta` reaches these
// lookups.
Ref ta_function(IndicatorCall& c, const Name& name) { return attr(c.parsed.global(n_ta), name); }

Ref series(IndicatorCall& c, Borrowed values, Borrowed index, Borrowed name) {
  return call(attr(c.parsed.global(n_pd), n_Series), {values}, {{n_index, index}, {n_name, name}});
}

}  // namespace tarnic::indicator::pandas2
