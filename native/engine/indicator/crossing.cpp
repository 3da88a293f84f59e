/*
 * Computes, row by row, whether one pandas series crosses above or below another. Each row's
 * relation is packed as four bits, one per comparison (>, <, <=, >=). Plain numpy numeric pairs
 * get these bits from exact typed comparisons through the `order` overloads, and every other pair
 * gets them from pandas' own operators. `crossing_flags` then sets the up flag and the down flag
 * of each row from that row's bits and the previous row's bits.
 */
#include "indicator/crossing.hpp"

#include "tarnic/array.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace tarnic::indicator {

namespace {

const Name n_dtype("dtype"), n_kind("kind"), n_itemsize("itemsize"), n_index("index"), n_equals("equals"),
    n_to_numpy("to_numpy"), n_na_value("na_value"), n_ascontiguousarray("ascontiguousarray");

// What the four comparisons a > b, a < b, a <= b and a >= b give for one row, as bits.
enum : uint8_t { kGt = 1, kLt = 2, kLe = 4, kGe = 8 };
// kUnordered is zero because a NaN makes all four comparisons false, so neither that row nor the
// one after it can carry a flag.
constexpr uint8_t kLess = kLt | kLe, kGreater = kGt | kGe, kEqual = kLe | kGe, kUnordered = 0;

template <class T>
uint8_t order_same(T x, T y) {
  if (x < y) return kLess;
  if (y < x) return kGreater;
  return x == y ? kEqual : kUnordered;  // unordered: a NaN
}

// Turns the answer for (y, x) into the answer for (x, y). For example, kLess (Lt|Le) becomes
// kGreater (Gt|Ge), and kEqual stays kEqual.
uint8_t flip(uint8_t r) {
  return static_cast<uint8_t>(((r & kGt) ? kLt : 0) | ((r & kLt) ? kGt : 0) | ((r & kLe) ? kGe : 0) |
                              ((r & kGe) ? kLe : 0));
}

// Both powers of two are exact doubles, so comparing a double against them needs no rounding.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// Integers against doubles exactly, not through a rounding conversion of the integer.
uint8_t order_int_real(int64_t x, double y) {
  if (std::isnan(y)) return kUnordered;
  // Any double at or above 2^63 is greater than every int64, and the check in the next line bounds
  // it from below, so the trunc that follows fits in int64.
  if (y >= kTwo63) return kLess;
  if (y < -kTwo63) return kGreater;
  double whole = std::trunc(y);  // in [-2^63, 2^63): converts exactly
  uint8_t r = order_same<int64_t>(x, static_cast<int64_t>(whole));
  // For example, with x = 3 and y = 3.5, the whole parts are equal (3 and 3), so the fraction
  // decides: 3.0 < 3.5 gives kLess.
  return r != kEqual ? r : order_same<double>(whole, y);  // equal whole parts: the fraction decides
}

uint8_t order_uint_real(uint64_t x, double y) {
  if (std::isnan(y)) return kUnordered;
  if (y >= kTwo64) return kLess;
  if (y < 0) return kGreater;
  double whole = std::trunc(y);  // in [0, 2^64)
  uint8_t r = order_same<uint64_t>(x, static_cast<uint64_t>(whole));
  return r != kEqual ? r : order_same<double>(whole, y);
}

uint8_t order(int64_t x, int64_t y) { return order_same(x, y); }
uint8_t order(uint64_t x, uint64_t y) { return order_same(x, y); }
uint8_t order(double x, double y) { return order_same(x, y); }
// A negative int64 is below every uint64. Otherwise x is non-negative and converts to uint64
// exactly.
uint8_t order(int64_t x, uint64_t y) { return x < 0 ? kLess : order_same(static_cast<uint64_t>(x), y); }
uint8_t order(uint64_t x, int64_t y) { return flip(order(y, x)); }
uint8_t order(int64_t x, double y) { return order_int_real(x, y); }
uint8_t order(double x, int64_t y) { return flip(order_int_real(y, x)); }
uint8_t order(uint64_t x, double y) { return order_uint_real(x, y); }
uint8_t order(double x, uint64_t y) { return flip(order_uint_real(y, x)); }

// The columns read as arrays: plain numpy dtypes whose values convert without loss.
enum class Kind : uint8_t { Signed, Unsigned, Real, Other };

Kind numeric_kind(Borrowed series) {
  PyObject* raw = PyObject_GetAttr(series.p, n_dtype.get());
  if (!raw) {
    clear_expected(PyExc_AttributeError);
    return Kind::Other;
  }
  Ref dtype = Ref::steal(raw);
  Ref numpy_dtype = attr(import_module("numpy"), n_dtype);
  if (!check_int(PyObject_IsInstance(dtype.get(), numpy_dtype.get()))) return Kind::Other;
  Ref kind = attr(dtype, n_kind);
  // Wider dtypes are refused because a float wider than 8 bytes would lose precision as a double.
  if (!PyUnicode_Check(kind.get()) || as_long_long(attr(dtype, n_itemsize)) > 8) return Kind::Other;
  if (PyUnicode_CompareWithASCIIString(kind.get(), "i") == 0) return Kind::Signed;
  if (PyUnicode_CompareWithASCIIString(kind.get(), "u") == 0) return Kind::Unsigned;
  // Bool columns take the unsigned path.
  if (PyUnicode_CompareWithASCIIString(kind.get(), "b") == 0) return Kind::Unsigned;
  if (PyUnicode_CompareWithASCIIString(kind.get(), "f") == 0) return Kind::Real;
  return Kind::Other;
}

// The values of `series` as an array of its kind, holding exactly `rows` values.
template <class F>
void with_values(Borrowed series, Kind kind, Py_ssize_t rows, const char* label, F&& f) {
  switch (kind) {
    case Kind::Signed:
      f(read_column<int64_t>(series, rows, label));
      return;
    case Kind::Unsigned:
      f(read_column<uint64_t>(series, rows, label));
      return;
    case Kind::Real:
      f(read_column<double>(series, rows, label));
      return;
    case Kind::Other:
      break;
  }
  // Reached only for Kind::Other. crossing_flags sends such pairs to relate_by_pandas instead.
  raise_utf8(PyExc_SystemError, "not a numeric column");
}

[[noreturn]] void raise_unaligned() {
  raise_utf8(PyExc_ValueError, "Can only compare identically-labeled Series objects");
}

std::vector<uint8_t> relate_numeric(Borrowed a, Kind ka, Borrowed b, Kind kb) {
  // As pandas compares two Series: on the same row labels only.
  Ref index_a = attr(a, n_index);
  Ref index_b = attr(b, n_index);
  // The identity test skips the cost of Index.equals when both series share one index object.
  if (index_a.get() != index_b.get() && !truth(method(index_a, n_equals, {index_b}))) raise_unaligned();

  // The row count comes from a's index alone, which is enough because the two indexes were just
  // found equal.
  const Py_ssize_t rows = length(index_a);
  std::vector<uint8_t> rel;
  with_values(a, ka, rows, "a", [&](const auto& va) {
    with_values(b, kb, rows, "b", [&](const auto& vb) {
      rel.resize(static_cast<size_t>(rows));
      const auto* pa = va.data();
      const auto* pb = vb.data();
      for (size_t i = 0; i < rel.size(); ++i) rel[i] = order(pa[i], pb[i]);
    });
  });
  return rel;
}

// Any other pair: pandas' own comparison operators, each result read as bools with a missing
// value taken as false.
std::vector<uint8_t> relate_by_pandas(Borrowed a, Borrowed b) {
  struct Comparison {
    int op;
    uint8_t bit;
  };
  // All four comparisons are asked for separately, because with pandas' operators they need not be
  // complements of each other.
  static constexpr Comparison kComparisons[] = {{Py_GT, kGt}, {Py_LT, kLt}, {Py_LE, kLe}, {Py_GE, kGe}};
  Ref numpy = import_module("numpy");
  Ref bool_dtype = str("bool");
  std::vector<uint8_t> rel;
  bool first = true;
  for (const Comparison& cmp : kComparisons) {
    Ref result = check(PyObject_RichCompare(a.p, b.p, cmp.op));
    // With na_value set to False, a missing result leaves its bit clear, the same as an unordered
    // row.
    Ref values = method(result, n_to_numpy, {}, {{n_dtype, bool_dtype}, {n_na_value, Py_False}});
    ArrayView<bool> view(method(numpy, n_ascontiguousarray, {values}));
    const size_t n = static_cast<size_t>(view.size());
    if (first) {
      rel.assign(n, 0);
      first = false;
    } else if (n != rel.size()) {
      raise_unaligned();
    }
    // Bytes, not bool: a numpy bool buffer may hold bytes other than 0 and 1.
    const auto* bytes = reinterpret_cast<const unsigned char*>(view.data());
    for (size_t i = 0; i < n; ++i)
      if (bytes[i]) rel[i] |= cmp.bit;
  }
  return rel;
}

}  // namespace

CrossingFlags crossing_flags(Borrowed a, Borrowed b) {
  const Kind ka = numeric_kind(a);
  // The kind of b is looked up only when a is numeric, since one non-numeric side already sends
  // the pair to pandas.
  const Kind kb = ka == Kind::Other ? Kind::Other : numeric_kind(b);
  const std::vector<uint8_t> rel =
      (ka == Kind::Other || kb == Kind::Other) ? relate_by_pandas(a, b) : relate_numeric(a, ka, b, kb);

  const Py_ssize_t n = static_cast<Py_ssize_t>(rel.size());
  CrossingFlags flags{new_array(n, "bool"), new_array(n, "bool")};
  MutableArrayView<bool> up(flags.up);
  MutableArrayView<bool> down(flags.down);
  if (up.size() != n || down.size() != n) raise_utf8(PyExc_SystemError, "flag arrays of the wrong size");
  for (Py_ssize_t i = 0; i < n; ++i) {
    const uint8_t now = rel[static_cast<size_t>(i)];
    // Row 0 is treated as following an unordered row, so it never carries a flag.
    const uint8_t before = i > 0 ? rel[static_cast<size_t>(i - 1)] : kUnordered;
    // For example, a previous row of kEqual (Le|Ge) followed by kGreater sets up. So does a
    // previous kLess, because kLess also carries Le.
    up[i] = (now & kGt) && (before & kLe);
    down[i] = (now & kLt) && (before & kGe);
  }
  return flags;
}

}  // namespace tarnic::indicator
