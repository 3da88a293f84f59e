#include "backtest/frames/read.hpp"

#include "backtest/accounting/dates.hpp"
#include "backtest/frames/columns.hpp"
#include "tarnic/array.hpp"
#include "tarnic/datetime.hpp"

#include <cmath>
#include <string>

namespace tarnic::backtest {

namespace {

const Name n_columns("columns"), n_dtypes("dtypes"), n_copy("copy"), n_astype("astype"), n_iloc("iloc"),
    n_dt("dt"), n_date("date"), n_max("max"), n_isna("isna"), n_any("any"), n_StringDtype("StringDtype"),
    n_dtype("dtype");


// numpy dtype text of a column's dtype object, or empty for extension dtypes.
std::string dtype_text(PyObject* dtype) {
  PyObject* s = PyObject_GetAttrString(dtype, "str");
  if (!s) {
    clear_expected(PyExc_AttributeError);
    return {};
  }
  Ref text = Ref::steal(s);
  if (!PyUnicode_Check(text.get())) return {};
  return utf8(text);
}

// The dtype classes a schema dtype is of, pandas' "string" and numpy's, each looked up once a
// frame on first need.
class DtypeClasses {
 public:
  explicit DtypeClasses(Pandas& pd) : pd_(pd) {}
  const Ref& string_dtype() const {
    if (!string_dtype_) string_dtype_ = attr(pd_.pd(), n_StringDtype);
    return string_dtype_;
  }
  const Ref& numpy_dtype() const {
    if (!numpy_dtype_) numpy_dtype_ = attr(import_module("numpy"), n_dtype);
    return numpy_dtype_;
  }

 private:
  Pandas& pd_;
  mutable Ref string_dtype_, numpy_dtype_;
};

// Whether a column dtype is the one the schema gives (a text column may be object or "string").
bool is_schema_dtype(const DtypeClasses& classes, PyObject* dtype, Kind kind) {
  if (kind == Kind::Text) {
    if (dtype_text(dtype) == "|O") return true;
    return is_instance(dtype, classes.string_dtype());
  }
  // Extension dtypes (nullable integers, time zones) have no numpy `str` of this form, or a
  // different class: compare the class too.
  if (!is_instance(dtype, classes.numpy_dtype())) return false;
  const std::string s = dtype_text(dtype);
  switch (kind) {
    case Kind::Datetime: return s == "<M8[ns]";
    case Kind::Int64: return s == "<i8";
    case Kind::Float64: return s == "<f8";
    case Kind::Bool: return s == "|b1";
    default: return false;
  }
}

template <size_t N>
bool columns_are(Borrowed df, const Column (&schema)[N]) {
  Ref cols = attr(df, n_columns);
  if (length(cols) != static_cast<Py_ssize_t>(N)) return false;
  Ref names = tolist(cols);
  if (PyList_GET_SIZE(names.get()) != static_cast<Py_ssize_t>(N)) return false;
  for (size_t i = 0; i < N; ++i) {
    PyObject* c = PyList_GET_ITEM(names.get(), static_cast<Py_ssize_t>(i));
    if (!PyUnicode_Check(c) || PyUnicode_CompareWithASCIIString(c, schema[i].name) != 0) return false;
  }
  return true;
}

// Whether each column has the schema's dtype; the frame's columns are the schema's.
template <size_t N>
void schema_dtypes(Pandas& pd, Borrowed df, const Column (&schema)[N], bool (&out)[N]) {
  Ref dtypes = tolist(attr(df, n_dtypes));
  if (PyList_GET_SIZE(dtypes.get()) != static_cast<Py_ssize_t>(N))
    raise(PyExc_ValueError, "the frame has %zd dtypes for %zd columns", PyList_GET_SIZE(dtypes.get()),
          static_cast<Py_ssize_t>(N));
  const DtypeClasses classes(pd);
  for (size_t c = 0; c < N; ++c) {
    Ref dtype = Ref::borrow(PyList_GET_ITEM(dtypes.get(), static_cast<Py_ssize_t>(c)));
    out[c] = is_schema_dtype(classes, dtype.get(), schema[c].kind);
  }
}

// Whether a frame has the result schema's columns and dtypes.
bool of_result_schema(Pandas& pd, Borrowed df) {
  if (!columns_are(df, kResultSchema)) return false;
  bool dtypes[kResultColumns];
  schema_dtypes(pd, df, kResultSchema, dtypes);
  for (bool ok : dtypes)
    if (!ok) return false;
  return true;
}

// Values of a column as int64: int64 columns as they are, others converted by numpy. Floats go
// through int() one by one, so that a missing value raises instead of becoming a number.
Ref int64_values(Borrowed df, int pos, const char* name, bool schema_dtype, Py_ssize_t rows) {
  Ref values = frame_column(df, pos);
  if (schema_dtype || dtype_kind(values) != 'f') return column_array(values, "int64", rows, name);
  ArrayView<double> floats = read_column<double>(values, rows, name);
  Ref out = new_array(rows, "int64");
  MutableArrayView<int64_t> ints(out);
  for (Py_ssize_t i = 0; i < rows; ++i) ints[i] = trunc_to_i64(floats[i]);
  return out;
}

// A money value of a carried result frame as whole won; a value with a fraction is refused.
int64_t scalar_to_i64(PyObject* v) {
  if (PyFloat_Check(v)) {
    const double d = PyFloat_AS_DOUBLE(v);
    if (std::isfinite(d) && d == std::trunc(d)) return trunc_to_i64(d);
    raise_text(PyExc_ValueError, "정수가 아닌 값: %R", {v});
  }
  PyObject* index = PyNumber_Index(v);
  if (!index) {
    // numpy floats and other real numbers: only whole values
    clear_expected(PyExc_TypeError);
    Ref f = check(PyNumber_Float(v));
    return scalar_to_i64(f.get());
  }
  return as_long_long(Ref::steal(index));
}

}  // namespace

void carry_frame(Ref frame, Py_ssize_t rows, ResultBook& out) {
  out.carried = std::move(frame);
  out.carried_dtypes = attr(out.carried, n_dtypes);
  out.carried_rows = rows;
  out.carried_last = Carry();
  out.carried_day = CarriedDay::none;
  if (rows == 0) return;
  const Borrowed df = out.carried;
  Ref last_row = integer(-1);
  auto last_value = [&](const char* name) {
    Ref column = item(df, name);
    return scalar_to_i64(item(attr(column, n_iloc), last_row).get());
  };
  out.carried_last.has_row = true;
  out.carried_last.cash = last_value("CASH");
  out.carried_last.total_value = last_value("TOTAL_VALUE");
  out.carried_last.profit = last_value("PROFIT");
  out.carried_last.highwatermark = last_value("HIGHWATERMARK");
  Ref dates = item(df, "DATE");
  // Rows without a date have no day to compare; whoever needs the latest day refuses them.
  if (truth(method(method(dates, n_isna), n_any))) {
    out.carried_day = CarriedDay::missing_date;
    return;
  }
  Ref last_date = method(attr(attr(dates, n_dt), n_date), n_max);
  datetime_api();
  if (PyDate_Check(last_date.get())) {
    out.carried_last_day = days_from_civil(PyDateTime_GET_YEAR(last_date.get()), PyDateTime_GET_MONTH(last_date.get()),
                                           PyDateTime_GET_DAY(last_date.get()));
    out.carried_day = CarriedDay::known;
  }
}

void read_result_frame(Pandas& pd, Borrowed given, ResultBook& out) {
  out.clear();
  Ref frame = Ref::borrow(given.p);
  bool schema = of_result_schema(pd, frame);
  if (!schema) {
    // Made the way of pandas 3 (dates of another unit, texts of the str dtype), it is read, and
    // carried, as its pandas 2 equivalent.
    Ref plain = plain_frame(frame);
    if (plain.get() != frame.get()) {
      frame = std::move(plain);
      schema = of_result_schema(pd, frame);
    }
  }
  const Borrowed df = frame;
  const Py_ssize_t n = length(df);
  Ref dates;
  if (schema) {
    dates = column_array(frame_column(df, R_DATE), "int64", n, "DATE");
    ArrayView<int64_t> dv(dates);
    for (Py_ssize_t i = 0; i < n && schema; ++i)
      if (dv[i] == kNaT) schema = false;  // missing dates: carried, compared as pandas compares them
  }
  if (!schema) {
    // Kept as it came; the rows settled later are appended to it one at a time (fold_carried).
    carry_frame(method(df, n_copy), n, out);
    return;
  }

  if (n == 0) return;
  ArrayView<int64_t> dv(dates);
  ArrayView<PyObject*> objects = read_column<PyObject*>(frame_column(df, R_SYMBOL), n, "SYMBOL");
  std::vector<ArrayView<int64_t>> ints;
  ints.reserve(kResultInts);
  const int64_t* int_columns[kResultInts];
  for (int k = 0; k < kResultInts; ++k) {
    const int c = kResultIntColumns[k];
    ints.push_back(read_column<int64_t>(frame_column(df, c), n, kResultSchema[c].name));
    int_columns[k] = ints.back().data();
  }
  ArrayView<double> avg = read_column<double>(frame_column(df, R_AVG_PRICE), n, "AVG_PRICE");
  out.rows.assign(static_cast<size_t>(n), dv.data(), objects.data(), int_columns, avg.data());
}

void read_position_frame(Pandas& pd, Symbols& symbols, Borrowed given, Parcels& parcels, PositionDtypes& dtypes_out) {
  parcels.resize(0);
  dtypes_out.dtypes = Ref();
  if (!columns_are(given, kPositionSchema))
    raise_utf8(PyExc_ValueError, "포지션 데이터프레임의 열은 DF_POSITION_INFO의 열과 같아야 함");
  Ref frame = Ref::borrow(given.p);
  bool schema[kPositionColumns];
  auto of_schema = [&] {
    schema_dtypes(pd, frame, kPositionSchema, schema);
    bool all = true;
    for (bool ok : schema) all = all && ok;
    return all;
  };
  bool all_schema = of_schema();
  if (!all_schema) {
    // Made the way of pandas 3, it is read, and its dtypes handed back, as its pandas 2 equivalent.
    Ref plain = plain_frame(frame);
    if (plain.get() != frame.get()) {
      frame = std::move(plain);
      all_schema = of_schema();
    }
  }
  const Borrowed df = frame;
  const Py_ssize_t n = length(df);
  if (!all_schema) dtypes_out.dtypes = attr(df, n_dtypes);
  parcels.resize(static_cast<size_t>(n));
  if (n == 0) {
    parcels.refresh();
    return;
  }

  {
    Ref dates = frame_column(df, P_DATE);
    if (!schema[P_DATE]) dates = method(dates, n_astype, {str("datetime64[ns]")});
    ArrayView<int64_t> v = read_column<int64_t>(dates, n, "DATE");
    for (Py_ssize_t i = 0; i < n; ++i) parcels[i].date = v[i];
  }
  {
    ArrayView<PyObject*> objects = read_column<PyObject*>(frame_column(df, P_SYMBOL), n, "SYMBOL");
    for (Py_ssize_t i = 0; i < n; ++i) parcels[i].symbol = symbols.intern(objects[i]);
  }
  for (int k = 0; k < kPositionInts; ++k) {
    const int c = kPositionIntColumns[k];
    ArrayView<int64_t> v(int64_values(df, c, kPositionSchema[c].name, schema[c], n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      Parcel& p = parcels[i];
      switch (c) {
        case P_QTY: p.qty = v[i]; break;
        case P_TRADE_PRICE: p.trade_price = v[i]; break;
        case P_HIST_VALUE: p.hist_value = v[i]; break;
        default: p.fee = v[i]; break;
      }
    }
  }
  {
    ArrayView<bool> v = read_column<bool>(frame_column(df, P_NOT_DELETE), n, "NOT_DELETE");
    for (Py_ssize_t i = 0; i < n; ++i) parcels[i].not_delete = v[i];
  }
  parcels.refresh();
}

}  // namespace tarnic::backtest
