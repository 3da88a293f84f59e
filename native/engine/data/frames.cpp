/*
 * Builds pandas frames, columns and dtypes that come out the same across pandas versions.
 * rows_frame lets pandas infer a DataFrame, then rebuilds every string-dtype column as an object
 * column holding the original values. text_dtype and object_column give fixed dtypes, and
 * in_nanoseconds converts datetime Series to the ns unit. Both that conversion and
 * parsed_in_nanoseconds run inside unless_out_of_range, which turns pandas' OutOfBoundsDatetime
 * into a ValueError naming the column.
 */
#include "data/frames.hpp"

#include "tarnic/array.hpp"

namespace tarnic::data {

namespace {

const Name n_pd("pd"), n_StringDtype("StringDtype"), n_Series("Series"), n_index("index"), n_dtype("dtype"),
    n_columns("columns"), n_is_datetime64_any_dtype("is_datetime64_any_dtype"), n_dt("dt"),
    n_unit("unit"), n_as_unit("as_unit"), n_DataFrame("DataFrame"), n_dtypes("dtypes"),
    n_DatetimeTZDtype("DatetimeTZDtype"), n_ArrowDtype("ArrowDtype"), n_pyarrow_dtype("pyarrow_dtype"), n_tz("tz");

// The base object type, passed as dtype= to get pandas' object dtype.
PyObject* object_type() { return reinterpret_cast<PyObject*>(&PyBaseObject_Type); }

[[noreturn]] void raise_out_of_range(Borrowed column, SavedError& cause) {
  Ref message = format_text("%S 열의 날짜가 datetime64[ns]의 범위(1677-09-21 ~ 2262-04-11)를 벗어남", {column});
  raise_from(PyExc_ValueError, message, cause);
}

// Runs `body`, turning pandas' OutOfBoundsDatetime into the ValueError naming `column`.
Ref unless_out_of_range(Borrowed column, const std::function<Ref()>& body) {
  try {
    return body();
  } catch (const ErrorAlreadySet&) {
    SavedError cause;
    // Only OutOfBoundsDatetime is converted; any other error is rethrown as it was caught.
    if (!is_instance(cause.get(), attr(import_module("pandas.errors"), "OutOfBoundsDatetime"))) throw;
    raise_out_of_range(column, cause);
  }
}

// Whether `dtype`, a datetime dtype, holds its dates in a time zone: pandas' DatetimeTZDtype, or
// pyarrow's timestamp type with one.
bool zoned(Borrowed dtype) {
  Ref pd = import_module("pandas");
  if (is_instance(dtype, attr(pd, n_DatetimeTZDtype))) return true;
  if (!is_instance(dtype, attr(pd, n_ArrowDtype))) return false;
  // An ArrowDtype without pyarrow_dtype.tz, such as a non-timestamp type, raises AttributeError,
  // which yields the empty Ref and so counts as not zoned.
  Ref tz = unless_raised(PyExc_AttributeError, Ref(), [&] { return attr(attr(dtype, n_pyarrow_dtype), n_tz); });
  // A tz of None is a naive timestamp, so it is not zoned.
  return tz && !is_none(tz);
}

}  // namespace

Ref rows_frame(Args& args, Borrowed rows) {
  Ref pd = args.global(n_pd);
  Ref frame = attr(pd, n_DataFrame);
  Ref df = call(frame, {rows});
  // The columns for which pandas inferred its str dtype, taken again without inference.
  Ref string_dtype = attr(pd, n_StringDtype);
  Ref labels = tolist(attr(df, n_columns));
  Ref dtypes = tolist(attr(df, n_dtypes));
  // The two lists are indexed in step below, so a length mismatch is refused before any access.
  if (PyList_GET_SIZE(dtypes.get()) != PyList_GET_SIZE(labels.get()))
    raise(PyExc_ValueError, "a frame of %zd columns has %zd dtypes", PyList_GET_SIZE(labels.get()),
          PyList_GET_SIZE(dtypes.get()));
  Ref texts = check(PyList_New(0));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(labels.get()); ++i) {
    // The dtype test runs Python code, which may reach the lists: their lengths are asked anew.
    if (i >= PyList_GET_SIZE(dtypes.get()))
      raise(PyExc_ValueError, "a frame of %zd columns has %zd dtypes", PyList_GET_SIZE(labels.get()),
            PyList_GET_SIZE(dtypes.get()));
    Ref dtype = Ref::borrow(PyList_GET_ITEM(dtypes.get(), i)), label = Ref::borrow(PyList_GET_ITEM(labels.get(), i));
    // Only columns whose dtype is a pd.StringDtype are collected, so columns pandas already left
    // in the object dtype stay as they are.
    if (is_instance(dtype, string_dtype)) check_int(PyList_Append(texts.get(), label.get()));
  }
  if (PyList_GET_SIZE(texts.get()) > 0) {
    // The same rows are built again with just those labels and dtype=object, which keeps each
    // value uninferred (None where missing). Each such column then replaces its inferred
    // counterpart in df by label.
    Ref objects = call(frame, {rows}, {{n_columns, texts}, {n_dtype, object_type()}});
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(texts.get()); ++i) {
      Ref label = Ref::borrow(PyList_GET_ITEM(texts.get(), i));
      set_item(df, label, item(objects, label));
    }
  }
  labels_as_objects(df, /*any_text_dtype=*/true);
  return df;
}

Ref text_dtype(Args& args) { return call(attr(args.global(n_pd), n_StringDtype), {str("python")}); }

Ref object_column(Args& args, Borrowed values, Borrowed index) {
  return call(attr(args.global(n_pd), n_Series), {values}, {{n_index, index}, {n_dtype, object_type()}});
}

Ref in_nanoseconds(Borrowed dates, Borrowed column) {
  Ref is_datetime = attr(import_module("pandas.api.types"), n_is_datetime64_any_dtype);
  // Values that are not datetimes come back as a new reference to the same object.
  if (!truth(call(is_datetime, {dates}))) return Ref::borrow(dates.p);
  if (zoned(attr(dates, n_dtype))) raise_text(PyExc_ValueError, "%S 열의 날짜에 시간대 포함", {column});
  Ref accessor = attr(dates, n_dt);
  Ref nanoseconds = str("ns");
  // An ns Series is returned as it is. Any other unit, for example "s", goes through
  // as_unit("ns"), and a date past what datetime64[ns] holds raises OutOfBoundsDatetime, which is
  // caught by the guard.
  if (equals(attr(accessor, n_unit), nanoseconds)) return Ref::borrow(dates.p);
  return unless_out_of_range(column, [&] { return method(accessor, n_as_unit, {nanoseconds}); });
}

Ref parsed_in_nanoseconds(Borrowed column, const std::function<Ref()>& parse) {
  // Parsing runs inside the same guard, so an out-of-range date during pd.to_datetime gives the
  // same ValueError. A zoned result is then refused by in_nanoseconds.
  Ref dates = unless_out_of_range(column, parse);
  return in_nanoseconds(dates, column);
}

}  // namespace tarnic::data
