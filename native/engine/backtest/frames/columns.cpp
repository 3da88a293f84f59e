// Columns of frames as C++ vectors, each checked to hold as many values as the frame has rows.
#include "backtest/frames/columns.hpp"

#include "tarnic/array.hpp"

#include <cmath>

namespace tarnic::backtest {

namespace {
const Name n_kind("kind"), n_to_numpy("to_numpy"), n_isna("isna"), n_dtype("dtype"), n_columns("columns"),
    n_get_loc("get_loc"), n_DataFrame("DataFrame"), n_ndarray("ndarray"), n_asarray("asarray"),
    n_datetime_data("datetime_data"), n_unit("unit"), n_dt("dt"), n_as_unit("as_unit"), n_copy("copy"),
    n_deep("deep"), n_dtypes("dtypes"), n_isetitem("isetitem"), n_iloc("iloc"), n_StringDtype("StringDtype"),
    n_na_value("na_value"), n_astype("astype");

// An attribute of a module (a class, a function), looked up once and kept for the process (as the interpreter keeps the
// module).
PyObject* class_of(PyObject*& slot, const char* module, const Name& name) {
  if (!slot) slot = attr(import_module(module), name).release();
  return slot;
}

char kind_of_dtype(Borrowed dtype) {
  Ref kind = attr(dtype, n_kind);
  if (!PyUnicode_Check(kind.get()) || PyUnicode_GET_LENGTH(kind.get()) != 1) return '?';
  return static_cast<char>(PyUnicode_READ_CHAR(kind.get(), 0));
}

char kind_of(Borrowed series) { return kind_of_dtype(attr(series, n_dtype)); }

// The values as `T`, read as the price reading reads its columns (column_array checks the rows).
template <class T>
std::vector<T> to_vector(Borrowed values, Py_ssize_t rows, const char* name) {
  ArrayView<T> v = read_column<T>(values, rows, name);
  return std::vector<T>(v.data(), v.data() + v.size());
}

// The unit of a datetime dtype: numpy's datetime64, or pandas' with a time zone; null for any other
// dtype.
Ref datetime_unit(Borrowed dtype) {
  static PyObject* numpy_dtype = nullptr;
  static PyObject* datetime_data = nullptr;
  if (is_instance(dtype, Ref::borrow(class_of(numpy_dtype, "numpy", n_dtype)))) {
    if (kind_of_dtype(dtype) != 'M') return Ref();
    Ref data = call(Ref::borrow(class_of(datetime_data, "numpy", n_datetime_data)), {dtype});
    if (!PyTuple_Check(data.get()) || PyTuple_GET_SIZE(data.get()) < 1) raise_expected("tuple", data.get());
    return Ref::borrow(PyTuple_GET_ITEM(data.get(), 0));
  }
  if (kind_of_dtype(dtype) != 'M') return Ref();
  return unless_raised(PyExc_AttributeError, Ref(), [&] { return attr(dtype, n_unit); });
}

}  // namespace

Py_ssize_t row_count(Borrowed frame) {
  const Py_ssize_t n = PyObject_Length(frame.p);
  if (n < 0) throw ErrorAlreadySet{};
  return n;
}

Ref dates_in_ns(Borrowed series) {
  Ref unit = datetime_unit(attr(series, n_dtype));
  if (!unit || (PyUnicode_Check(unit.get()) && PyUnicode_CompareWithASCIIString(unit.get(), "ns") == 0))
    return Ref::borrow(series.p);
  try {
    return method(attr(series, n_dt), n_as_unit, {str("ns")});
  } catch (const ErrorAlreadySet&) {
    // pandas refuses a date beyond the range (OutOfBoundsDatetime, a ValueError)
    if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_OverflowError)) throw;
    SavedError conversion;
    raise_during(PyExc_ValueError, kDateRange, conversion);
  }
}

Ref plain_frame(Borrowed frame) {
  static PyObject* numpy_dtype = nullptr;
  static PyObject* string_dtype = nullptr;
  static PyObject* frame_type = nullptr;
  // Objects that only look like frames are read as they are.
  if (!is_instance(frame, Ref::borrow(class_of(frame_type, "pandas", n_DataFrame)))) return Ref::borrow(frame.p);
  Ref dtypes = tolist(attr(frame, n_dtypes));
  Ref names = tolist(attr(frame, n_columns));
  const Py_ssize_t n = PyList_GET_SIZE(dtypes.get());
  if (PyList_GET_SIZE(names.get()) != n)
    raise(PyExc_ValueError, "the frame has %zd dtypes for %zd columns", n, PyList_GET_SIZE(names.get()));
  Ref copy;
  auto replace = [&](Py_ssize_t i, const Ref& values) {
    if (!copy) copy = method(frame, n_copy, {}, {{n_deep, Py_False}});
    method(copy, n_isetitem, {check(PyLong_FromSsize_t(i)), values});
  };
  auto column = [&](Py_ssize_t i) {
    return item(attr(frame, n_iloc), tuple({check(PySlice_New(nullptr, nullptr, nullptr)), check(PyLong_FromSsize_t(i))}));
  };
  Ref object_type = Ref::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // held: the checks below may run code that changes the lists
    Ref dtype = Ref::borrow(PyList_GET_ITEM(dtypes.get(), i));
    Ref name = Ref::borrow(PyList_GET_ITEM(names.get(), i));
    // numpy's dtypes: only datetimes of another unit change, in the column DATE
    if (is_instance(dtype, Ref::borrow(class_of(numpy_dtype, "numpy", n_dtype)))) {
      if (kind_of_dtype(dtype) != 'M' || !PyUnicode_Check(name.get()) ||
          PyUnicode_CompareWithASCIIString(name.get(), "DATE") != 0)
        continue;
    }
    if (is_instance(dtype, Ref::borrow(class_of(string_dtype, "pandas", n_StringDtype)))) {
      // The str dtype is the one whose missing value is NaN (pd.NA in pandas' "string").
      if (PyFloat_Check(attr(dtype, n_na_value).get())) replace(i, method(column(i), n_astype, {object_type}));
      continue;
    }
    if (!PyUnicode_Check(name.get()) || PyUnicode_CompareWithASCIIString(name.get(), "DATE") != 0) continue;
    Ref dates = column(i);
    Ref converted = dates_in_ns(dates);
    if (converted.get() != dates.get()) replace(i, converted);
  }
  return copy ? copy : Ref::borrow(frame.p);
}

void pandas2_labels(Borrowed frames) {
  if (!PyDict_Check(frames.p)) {
    labels_as_objects(frames);
    return;
  }
  // The values held: relabelling runs no code that changes the dict, but they are held anyway.
  Ref values = check(PyDict_Values(frames.p));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) labels_as_objects(Ref::borrow(PyList_GET_ITEM(values.get(), i)));
}

Ref numpy_column(Borrowed frame, const char* name) {
  static PyObject* frame_type = nullptr;
  static PyObject* array_type = nullptr;
  static PyObject* dtype_type = nullptr;
  static PyObject* asarray = nullptr;
  if (reinterpret_cast<PyObject*>(Py_TYPE(frame.p)) != class_of(frame_type, "pandas", n_DataFrame)) return Ref();
  Ref values;
  try {
    Ref loc = method(attr(frame, n_columns), n_get_loc, {str(name)});
    if (!PyLong_CheckExact(loc.get())) return Ref();
    const Py_ssize_t pos = PyLong_AsSsize_t(loc.get());
    if (pos == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
    values = pandas_column_values(frame, pos);
    if (!values) throw ErrorAlreadySet{};
  } catch (const ErrorAlreadySet&) {
    // A missing column, say: frame[name] raises what it raises.
    clear_expected(PyExc_Exception);
    return Ref();
  }
  if (reinterpret_cast<PyObject*>(Py_TYPE(values.get())) == class_of(array_type, "numpy", n_ndarray)) return values;
  // Datetimes without a time zone are held in an array of pandas' own over a numpy one.
  if (!is_instance(attr(values, n_dtype), Ref::borrow(class_of(dtype_type, "numpy", n_dtype)))) return Ref();
  return call(Ref::borrow(class_of(asarray, "numpy", n_asarray)), {values});
}

std::vector<int64_t> ns_column(Borrowed frame, const char* name) {
  Ref values = numpy_column(frame, name);
  return ns_series(values ? values : item(frame, name), row_count(frame), name);
}

std::vector<int64_t> ns_column(Borrowed frame, const char* name, Py_ssize_t rows) {
  Ref values = numpy_column(frame, name);
  return ns_series(values ? values : item(frame, name), rows, name);
}

std::vector<int64_t> ns_series(Borrowed values, Py_ssize_t rows, const char* name) {
  return to_vector<int64_t>(values, rows, name);
}

namespace {
// A money column of `rows` values, as money_column reads it.
std::vector<int64_t> money_values(Borrowed series, Py_ssize_t rows, const char* name) {
  const char kind = kind_of(series);
  if (kind == 'i' || kind == 'u' || kind == 'b') return to_vector<int64_t>(series, rows, name);
  if (kind == 'f') {
    std::vector<double> values = to_vector<double>(series, rows, name);
    std::vector<int64_t> out(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      const double d = values[i];
      if (!std::isfinite(d) || d != std::trunc(d)) raise_text(PyExc_ValueError, "정수가 아닌 값: %R", {floating(d)});
      out[i] = trunc_to_i64(d);
    }
    return out;
  }
  raise(PyExc_TypeError, "column %s is not a column of numbers", name);
}

}  // namespace

std::vector<int64_t> money_column(Borrowed frame, const char* name) {
  Ref series = item(frame, name);
  return money_values(series, row_count(frame), name);
}

std::vector<int64_t> money_column(Borrowed frame, const char* name, Py_ssize_t rows) {
  return money_values(item(frame, name), rows, name);
}

std::vector<double> float_column(Borrowed frame, const char* name) {
  return float_column(frame, name, row_count(frame));
}

std::vector<double> float_column(Borrowed frame, const char* name, Py_ssize_t rows) {
  return to_vector<double>(item(frame, name), rows, name);
}

std::vector<PriceValue> price_column(Borrowed frame, const char* name) {
  Ref series = numpy_column(frame, name);
  char kind = series ? kind_of(series) : '?';
  if (kind != 'i' && kind != 'b' && kind != 'f') {
    series = item(frame, name);
    kind = kind_of(series);
  }
  const Py_ssize_t rows = row_count(frame);
  std::vector<PriceValue> out(static_cast<size_t>(rows));
  if (kind == 'i' || kind == 'b') {
    std::vector<int64_t> v = to_vector<int64_t>(series, rows, name);
    for (size_t i = 0; i < v.size(); ++i) out[i] = {v[i], true};
    return out;
  }
  if (kind == 'f') {
    std::vector<double> v = to_vector<double>(series, rows, name);
    for (size_t i = 0; i < v.size(); ++i)
      if (!std::isnan(v[i])) out[i] = {trunc_to_i64(v[i]), true};
    return out;
  }
  // Any other dtype (nullable integers, objects): value by value, a missing one left out.
  Ref object_type = Ref::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  Ref objects = tolist_checked(method(series, n_to_numpy, {}, {{n_dtype, object_type}}), rows, name);
  Ref isna = attr(import_module("pandas"), n_isna);
  for (Py_ssize_t i = 0; i < rows; ++i) {
    PyObject* v = PyList_GET_ITEM(objects.get(), i);
    if (truth(call(isna, {v}))) continue;
    out[static_cast<size_t>(i)] = {as_long_long(check(PyNumber_Long(v))), true};
  }
  return out;
}

Ref tolist_checked(Borrowed values, Py_ssize_t rows, const char* name) {
  // A list of its own: the caller walks it while calling back into Python (pd.isna, int()),
  // which could empty or grow a list that other code holds too.
  Ref list = tarnic::tolist(values);
  if (PyList_GET_SIZE(list.get()) != rows)
    raise(PyExc_ValueError, "column %s holds %zd values for %zd rows", name, PyList_GET_SIZE(list.get()), rows);
  return list;
}

}  // namespace tarnic::backtest
