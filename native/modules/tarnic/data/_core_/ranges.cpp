// The integer columns of format_columns: astype would wrap a number outside the dtype's range
// silently, so every such number is refused first.
#include "core.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace tarnic::core {

namespace {

const Name n_columns("columns"), n_pandas_dtype("pandas_dtype"), n_dtype("dtype"), n_itemsize("itemsize"),
    n_kind("kind");

// The values an integer dtype holds: [lo, hi]. A float fits when its whole part lies in
// [lo_float, hi_float_exclusive): both are powers of two, exact as doubles.
struct IntegerRange {
  bool is_signed;
  int bits;

  int64_t lo() const { return is_signed ? (bits == 64 ? INT64_MIN : -(int64_t{1} << (bits - 1))) : 0; }
  uint64_t hi() const {
    if (is_signed) return (uint64_t{1} << (bits - 1)) - 1;
    return bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  }
  bool holds(int64_t v) const { return v >= lo() && (v < 0 || static_cast<uint64_t>(v) <= hi()); }
  bool holds(uint64_t v) const { return v <= hi(); }
  bool holds(double v) const {
    double whole = std::trunc(v);
    double top = std::ldexp(1.0, is_signed ? bits - 1 : bits);
    return whole >= (is_signed ? -top : 0.0) && whole < top;
  }
};

// The range of a numpy integer dtype that `type` names; false for any other type (pandas'
// own dtypes included: they refuse what does not fit themselves), and for a type that pandas
// does not know (astype says so).
bool integer_range_of(PyObject* type, IntegerRange* range) {
  Ref types = import_module("pandas.api.types");
  PyObject* dtype = PyObject_CallOneArg(attr(types, n_pandas_dtype).get(), type);
  if (!dtype) {
    clear_expected(PyExc_TypeError);
    return false;
  }
  Ref held = Ref::steal(dtype);
  if (!is_instance(held, attr(import_module("numpy"), n_dtype))) return false;
  Ref kind = attr(held, n_kind);
  bool is_signed = PyUnicode_Check(kind.get()) && PyUnicode_CompareWithASCIIString(kind.get(), "i") == 0;
  bool is_unsigned = PyUnicode_Check(kind.get()) && PyUnicode_CompareWithASCIIString(kind.get(), "u") == 0;
  if (!is_signed && !is_unsigned) return false;
  long long itemsize = as_long_long(attr(held, n_itemsize));
  if (itemsize < 1 || itemsize > 8) return false;
  *range = {is_signed, static_cast<int>(itemsize * 8)};
  return true;
}

// Whether a Python int lies in the range.
bool int_fits(PyObject* value, const IntegerRange& range) {
  int overflow = 0;
  long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
  check_no_error();
  if (overflow == 0) return range.holds(static_cast<int64_t>(small));
  if (overflow < 0 || range.is_signed || range.bits != 64) return false;
  unsigned long long big = PyLong_AsUnsignedLongLong(value);
  if (big != static_cast<unsigned long long>(-1) || !PyErr_Occurred()) return true;
  clear_expected(PyExc_OverflowError);
  return false;
}

// The type object that `type` must be, valid while the caller holds `type`.
PyTypeObject* type_object(const Ref& type) {
  if (!PyType_Check(type.get())) raise_expected("type", type.get());
  return reinterpret_cast<PyTypeObject*>(type.get());
}
PyTypeObject* type_object(Ref&& type) = delete;

struct IntegerColumn {
  Ref code;  // the service's field
  IntegerRange range;
};

[[noreturn]] void raise_out_of_range(PyObject* column, const IntegerColumn& target, Borrowed dtype_name, Borrowed value) {
  raise_text(PyExc_ValueError, "서비스 응답의 %S 값이 %S 열(%S)의 범위를 벗어남: %S",
             {target.code, column, dtype_name, value});
}

// The values of one column that goes to an integer dtype. NaN, inf, texts and other objects
// are left to astype, which refuses them itself; only a number that would wrap is caught here.
void check_column_range(PyObject* label, Borrowed values, const IntegerColumn& target, Borrowed dtype_name) {
  const IntegerRange& range = target.range;
  Py_ssize_t n = length(values);
  char kind = dtype_kind(values);
  int source_bits = static_cast<int>(as_long_long(attr(attr(values, n_dtype), n_itemsize))) * 8;
  if (kind == 'b') return;
  if (kind == 'i') {
    if (range.is_signed && range.bits >= source_bits) return;
    ArrayView<int64_t> v(column_array(values, "int64", n, "values"));
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!range.holds(v[i])) raise_out_of_range(label, target, dtype_name, integer(v[i]));
  } else if (kind == 'u') {
    if (range.bits > source_bits || (!range.is_signed && range.bits == source_bits)) return;
    ArrayView<uint64_t> v(column_array(values, "uint64", n, "values"));
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!range.holds(v[i]))
        raise_out_of_range(label, target, dtype_name, check(PyLong_FromUnsignedLongLong(v[i])));
  } else if (kind == 'f') {
    ArrayView<double> v(column_array(values, "float64", n, "values"));
    for (Py_ssize_t i = 0; i < n; ++i)
      if (std::isfinite(v[i]) && !range.holds(v[i])) raise_out_of_range(label, target, dtype_name, floating(v[i]));
  } else if (kind == 'O') {
    // numpy's integers are no Python ints and of its floats only float64 is a Python float;
    // astype wraps them as it wraps Python numbers, so they are read as those.
    Ref numpy = import_module("numpy");
    Ref integer_class = attr(numpy, "integer"), floating_class = attr(numpy, "floating");
    PyTypeObject* numpy_integer = type_object(integer_class);
    PyTypeObject* numpy_floating = type_object(floating_class);
    ArrayView<PyObject*> v(column_array(values, "object", n, "values"));
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref item = Ref::borrow(v[i]);  // held: numpy's conversions run Python code
      Ref number = item;
      if (!PyFloat_Check(item.get()) && !PyLong_Check(item.get())) {
        if (PyObject_TypeCheck(item.get(), numpy_integer)) number = check(PyNumber_Index(item.get()));
        else if (PyObject_TypeCheck(item.get(), numpy_floating)) number = check(PyNumber_Float(item.get()));
      }
      bool fits = true;
      if (PyFloat_Check(number.get())) {
        double d = PyFloat_AS_DOUBLE(number.get());
        fits = !std::isfinite(d) || range.holds(d);
      } else if (PyLong_Check(number.get())) {
        fits = int_fits(number.get(), range);
      }
      if (!fits) raise_out_of_range(label, target, dtype_name, item);
    }
  }
}

}  // namespace

// Every column whose entry asks for a numpy integer dtype holds only numbers of its range:
// astype would wrap the others silently (2**63 and 1e300 to INT64_MIN, 2**64 - 1 to -1).
void check_integer_ranges(PyObject* df, PyObject* conversions, const std::vector<ColumnEntry>& entries) {
  Ref targets = dict();  // column name -> its IntegerColumn's position in `columns`
  std::vector<IntegerColumn> columns;
  // The tables name a handful of types many times over: each is resolved once.
  struct Resolved {
    Ref type;
    bool integer;
    IntegerRange range;
  };
  std::vector<Resolved> resolved;
  Ref items = check(PyDict_Items(conversions));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    Ref pair = Ref::borrow(PyList_GET_ITEM(items.get(), i));
    PyObject* type = PyTuple_GET_ITEM(pair.get(), 1);
    const Resolved* known = nullptr;
    for (const Resolved& r : resolved)
      if (r.type.get() == type) known = &r;
    if (!known) {
      Resolved r{Ref::borrow(type), false, {}};
      r.integer = integer_range_of(type, &r.range);
      resolved.push_back(r);
      known = &resolved.back();
    }
    if (!known->integer) continue;
    IntegerRange range = known->range;
    PyObject* name = PyTuple_GET_ITEM(pair.get(), 0);
    // The entry that type_dict kept for the name: the last one.
    Ref code;
    for (const ColumnEntry& e : entries)
      if (equals(e.name, name)) code = e.code;
    set_item(targets, name, integer(static_cast<long long>(columns.size())));
    columns.push_back({code, range});
  }
  if (columns.empty()) return;
  // By position: a name given to several columns converts each of them.
  Ref labels = tolist(attr(df, n_columns));
  for (Py_ssize_t pos = 0; pos < PyList_GET_SIZE(labels.get()); ++pos) {
    Ref label = Ref::borrow(PyList_GET_ITEM(labels.get(), pos));
    PyObject* found = PyDict_GetItemWithError(targets.get(), label.get());
    if (!found) {
      check_no_error();
      continue;
    }
    const IntegerColumn& target = columns[static_cast<size_t>(as_long_long(found))];
    Ref dtype_name = str(target.range.is_signed ? "int" : "uint");
    dtype_name = format_text("%S%S", {dtype_name, integer(target.range.bits)});
    check_column_range(label.get(), frame_column(df, pos), target, dtype_name);
  }
}

}  // namespace tarnic::core
