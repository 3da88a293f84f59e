// _tarnic_testing_accounting: the backtest's accounting layer (native/engine/backtest/accounting)
// opened to the tests' tables, a function for each piece: the 256-bit integers and the correctly
// rounded quotient, the calendar and the texts of the log lines, days settled on one stock's
// book, and the rows of a ledger (frames/ledger.hpp) as they are appended, grown and cut.
// Test-only: built beside the package for the in-place and sanitizer builds, never put into
// a wheel. Its arguments are checked here, so that no input reaches the engine outside the ranges
// its callers keep to.
#include "backtest/accounting/book.hpp"
#include "backtest/accounting/dates.hpp"
#include "backtest/accounting/exact.hpp"
#include "backtest/accounting/schema.hpp"
#include "backtest/frames/ledger.hpp"
#include "tarnic/runtime.hpp"

#include <cmath>
#include <vector>

using namespace tarnic;
using namespace tarnic::backtest;

namespace {

using u128 = unsigned __int128;

// The calendar's arithmetic is written for the days of datetime64[ns] and datetime.date, far
// inside int64: these bounds keep every step of it in range with room to spare.
constexpr int64_t kMaxDays = 400'000'000;  // about 1.1 million years either side of 1970
constexpr int64_t kMaxYear = 1'000'000;

// The items of `obj`, which must be a tuple of `n` of them.
std::vector<PyObject*> items(PyObject* obj, Py_ssize_t n, const char* what) {
  if (!PyTuple_Check(obj) || PyTuple_GET_SIZE(obj) != n)
    raise(PyExc_TypeError, "%s must be a tuple of %zd items", what, n);
  std::vector<PyObject*> out;
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(PyTuple_GET_ITEM(obj, i));
  return out;
}

// The elements of a list, as a tuple that no call made while reading them can change.
Ref frozen(PyObject* list) { return check(PySequence_Tuple(list)); }

bool is_text(PyObject* obj, const char* text) {
  return PyUnicode_Check(obj) && PyUnicode_CompareWithASCIIString(obj, text) == 0;
}

int64_t i64(PyObject* obj) {
  if (!PyLong_Check(obj)) raise_expected("int", obj);
  return as_long_long(obj);
}

// An int of the 128-bit range: its low 64 bits, then the rest, which must fit 64 bits.
__int128 i128(PyObject* obj) {
  if (!PyLong_Check(obj)) raise_expected("int", obj);
  const unsigned long long low = PyLong_AsUnsignedLongLongMask(obj);
  if (low == static_cast<unsigned long long>(-1)) check_no_error();
  Ref high = check(PyNumber_Rshift(obj, integer(64).get()));
  const long long h = as_long_long(high);
  return static_cast<__int128>((static_cast<u128>(static_cast<uint64_t>(h)) << 64) | low);
}

bool exact_bool(PyObject* obj) {
  if (!PyBool_Check(obj)) raise_expected("bool", obj);
  return obj == Py_True;
}

double exact_float(PyObject* obj) {
  if (!PyFloat_Check(obj)) raise_expected("float", obj);
  return PyFloat_AS_DOUBLE(obj);
}

int64_t calendar_days(PyObject* obj) {
  const int64_t days = i64(obj);
  if (days < -kMaxDays || days > kMaxDays) raise_value("day outside the calendar's range");
  return days;
}

// The nanosecond timestamp of a day's midnight; None stands for pandas' missing timestamp.
int64_t midnight_ns(PyObject* obj) { return obj == Py_None ? kNaT : mul_i64(i64(obj), kNsPerDay); }
Ref day_or_none(int64_t ns) { return ns == kNaT ? none() : integer(day_of_ns(ns)); }

// ---- the 256-bit integers ----

// One term of a sum: ("int64", v), ("int128", v), ("whole", d) or ("product", a, b).
Int256 term(PyObject* described, Py_ssize_t first) {
  const Py_ssize_t n = PyTuple_GET_SIZE(described) - first;
  PyObject* kind = n > 0 ? PyTuple_GET_ITEM(described, first) : Py_None;
  if (is_text(kind, "int64") && n == 2) return Int256::of(i64(PyTuple_GET_ITEM(described, first + 1)));
  if (is_text(kind, "int128") && n == 2) return Int256::of(i128(PyTuple_GET_ITEM(described, first + 1)));
  if (is_text(kind, "product") && n == 3)
    return Int256::product(i64(PyTuple_GET_ITEM(described, first + 1)), i128(PyTuple_GET_ITEM(described, first + 2)));
  if (is_text(kind, "whole") && n == 2) {
    const double d = exact_float(PyTuple_GET_ITEM(described, first + 1));
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) >= 0x1p250)
      raise_value("a whole float below 2**250 in magnitude is wanted");
    return Int256::of_whole(d);
  }
  raise(PyExc_ValueError, "unknown term %R", described);
}

namespace int256_fn {
enum Arg : size_t { steps, kCount };
const Param params[] = {{"steps", "list", Check::List}};
}  // namespace int256_fn

// From 0, each step in turn: ("+", term...), ("-", term...) or ("neg",); the sign of the result
// and its magnitude as a float.
Ref int256_body(Args& args) {
  Ref steps = frozen(args[int256_fn::steps]);
  Int256 value = Int256::of(int64_t{0});
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(steps.get()); ++i) {
    PyObject* step = PyTuple_GET_ITEM(steps.get(), i);
    if (!PyTuple_Check(step) || PyTuple_GET_SIZE(step) == 0) raise(PyExc_TypeError, "a step is a non-empty tuple");
    PyObject* op = PyTuple_GET_ITEM(step, 0);
    if (is_text(op, "neg") && PyTuple_GET_SIZE(step) == 1) value = -value;
    else if (is_text(op, "+")) value = value + term(step, 1);
    else if (is_text(op, "-")) value = value - term(step, 1);
    else raise(PyExc_ValueError, "unknown step %R", step);
  }
  return tuple({boolean(value.negative()), floating(value.magnitude_as_double())});
}

namespace divide_fn {
enum Arg : size_t { a, b, kCount };
const Param params[] = {{"a", "int", Check::Int}, {"b", "int", Check::Int}};
}  // namespace divide_fn

template <double (*divide)(int64_t, int64_t)>
Ref divide_body(Args& args) {
  const int64_t a = i64(args[divide_fn::a]), b = i64(args[divide_fn::b]);
  if (b == 0) raise_utf8(PyExc_ZeroDivisionError, "division by zero");
  return floating(divide(a, b));
}

// ---- the calendar and the texts of the log lines ----

namespace day_fn {
enum Arg : size_t { days, kCount };
const Param params[] = {{"days", "int", Check::Int}};
}  // namespace day_fn

Ref civil_from_days_body(Args& args) {
  int64_t y;
  unsigned m, d;
  civil_from_days(calendar_days(args[day_fn::days]), y, m, d);
  return tuple({integer(y), integer(m), integer(d)});
}

Ref weekday_body(Args& args) { return integer(weekday(calendar_days(args[day_fn::days]))); }
Ref iso_date_body(Args& args) { return str(iso_date(calendar_days(args[day_fn::days]))); }

namespace civil_fn {
enum Arg : size_t { year, month, day, kCount };
const Param params[] = {{"year", "int", Check::Int}, {"month", "int", Check::Int}, {"day", "int", Check::Int}};
}  // namespace civil_fn

Ref days_from_civil_body(Args& args) {
  const int64_t y = i64(args[civil_fn::year]), m = i64(args[civil_fn::month]), d = i64(args[civil_fn::day]);
  if (y < -kMaxYear || y > kMaxYear || m < 1 || m > 12 || d < 1 || d > 31) raise_value("date outside the calendar");
  return integer(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)));
}

namespace value_fn {
enum Arg : size_t { value, kCount };
const Param params[] = {{"value", "int", Check::Int}};
}  // namespace value_fn

Ref day_of_ns_body(Args& args) { return integer(day_of_ns(i64(args[value_fn::value]))); }
Ref format_count_body(Args& args) { return str(format_count(i64(args[value_fn::value]))); }

// ---- days on one stock's book ----

// Every call out of the engine, recorded in order; the tick comes from a Python callable.
class RecordingHooks : public DayHooks {
 public:
  RecordingHooks(PyObject* tick, bool allow_loan) : tick_(tick), allow_loan_(allow_loan), events_(check(PyList_New(0))) {}
  const Ref& events() const { return events_; }

  void closing_notice() override { record(tuple({str("closing")})); }
  void short_refused() override { record(tuple({str("short refused")})); }
  int64_t tick(int64_t price, bool up) override {
    record(tuple({str("tick"), integer(price), boolean(up)}));
    return i64(call(tick_, {integer(price), boolean(up)}).get());
  }
  bool loan_allowed() override {
    record(tuple({str("loan asked")}));
    return allow_loan_;
  }
  void loan_refused() override { record(tuple({str("loan refused")})); }

 private:
  void record(const Ref& event) { check_int(PyList_Append(events_.get(), event.get())); }

  PyObject* tick_;
  bool allow_loan_;
  Ref events_;
};

// A result row as {column: value} in frame order, the day for DATE, without SYMBOL.
Ref row_dict(const Row& row) {
  Ref out = dict();
  for (int c = 0; c < kResultColumns; ++c) {
    const Column& column = kResultSchema[c];
    switch (column.kind) {
      case Kind::Datetime: set_item(out, column.name, day_or_none(row.date)); break;
      case Kind::Float64: set_item(out, column.name, floating(row.avg_price)); break;
      case Kind::Int64: set_item(out, column.name, integer(row.ints[schema::slot(kResultSchema, c, Kind::Int64)])); break;
      case Kind::Text:
      case Kind::Bool: break;
    }
  }
  return out;
}

// A parcel as (day or None, QTY, TRADE_PRICE, HIST_VALUE, FEE, NOT_DELETE).
Ref parcel_tuple(const Parcel& p) {
  return tuple({day_or_none(p.date), integer(p.qty), integer(p.trade_price), integer(p.hist_value), integer(p.fee),
                boolean(p.not_delete)});
}

namespace settle_fn {
enum Arg : size_t { days, costs, init_cash, tick, allow_loan, parcels, last, kCount };
const Param params[] = {{"days", "list", Check::List},
                        {"costs", "tuple", Check::Any},
                        {"init_cash", "int", Check::Int},
                        {"tick", "Callable", Check::Any},
                        {"allow_loan", "bool", Check::Any, Default::boolean(true)},
                        {"parcels", "list", Check::List, Default::built([] { return check(PyList_New(0)); })},
                        {"last", "Optional[tuple]", Check::Any, Default::none()}};
}  // namespace settle_fn

// Settles `days` ((day, order, price, trade_close) each) in turn on a book that holds `parcels`
// and, unless None, the totals `last` of its last row ((cash, total_value, profit,
// highwatermark)); `costs` is (broker_fee_percent, exchange_fee_percent, trade_tax_percent,
// slippage_tick). Returns the rows, the parcels after the last day and the calls out of the
// engine; a day that raised has its exception in place of its row, and the next day goes on from
// the book as that day left it.
Ref settle_body(Args& args) {
  const std::vector<PyObject*> c = items(args[settle_fn::costs], 4, "costs");
  const Costs costs{exact_float(c[0]), exact_float(c[1]), exact_float(c[2]), i64(c[3])};
  const int64_t init_cash = i64(args[settle_fn::init_cash]);
  RecordingHooks hooks(args[settle_fn::tick], exact_bool(args[settle_fn::allow_loan]));

  Book book;
  Ref given = frozen(args[settle_fn::parcels]);
  book.parcels.resize(static_cast<size_t>(PyTuple_GET_SIZE(given.get())));
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(given.get()); ++i) {
    const std::vector<PyObject*> f = items(PyTuple_GET_ITEM(given.get(), i), 6, "a parcel");
    book.parcels[static_cast<size_t>(i)] =
        Parcel{midnight_ns(f[0]), 0, i64(f[1]), i64(f[2]), i64(f[3]), i64(f[4]), exact_bool(f[5])};
  }
  book.parcels.refresh();
  if (args[settle_fn::last] != Py_None) {
    const std::vector<PyObject*> f = items(args[settle_fn::last], 4, "last");
    book.last = Carry{true, i64(f[0]), i64(f[1]), i64(f[2]), i64(f[3])};
  }

  Ref days = frozen(args[settle_fn::days]);
  Ref rows = check(PyList_New(0));
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(days.get()); ++i) {
    const std::vector<PyObject*> f = items(PyTuple_GET_ITEM(days.get(), i), 4, "a day");
    if (f[0] == Py_None) raise_value("a day needs its date");
    const int64_t date = midnight_ns(f[0]), order = i64(f[1]), price = i64(f[2]);
    const bool trade_close = exact_bool(f[3]);
    DayReport report;
    Row row{};
    Ref outcome;
    try {
      row = book.settle(date, 0, order, price, init_cash, trade_close, costs, hooks, report);
    } catch (const ErrorAlreadySet&) {
      SavedError error;
      outcome = error.release();
    }
    if (!outcome) outcome = row_dict(row);
    check_int(PyList_Append(rows.get(), outcome.get()));
  }
  Ref parcels = check(PyList_New(0));
  for (const Parcel& p : book.parcels) check_int(PyList_Append(parcels.get(), parcel_tuple(p).get()));
  return tuple({rows, parcels, hooks.events()});
}

// ---- a ledger's rows ----

namespace ledger_fn {
enum Arg : size_t { steps, kCount };
const Param params[] = {{"steps", "list", Check::List}};
}  // namespace ledger_fn

// From an empty ledger, each step in turn: ("append", value) a row whose every int column is
// `value`; ("grow", count, value) `count` rows at once whose PRICE column alone is written,
// `value`; ("truncate", rows). The rows left, as row_dict gives them.
Ref ledger_rows_body(Args& args) {
  Ref steps = frozen(args[ledger_fn::steps]);
  Ledger ledger;
  Ref code = str("000000");
  const int price = result_slot(R_PRICE);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(steps.get()); ++i) {
    PyObject* step = PyTuple_GET_ITEM(steps.get(), i);
    if (!PyTuple_Check(step) || PyTuple_GET_SIZE(step) < 2) raise(PyExc_TypeError, "a step is a tuple of 2 or 3");
    PyObject* op = PyTuple_GET_ITEM(step, 0);
    const int64_t a = i64(PyTuple_GET_ITEM(step, 1));
    if (is_text(op, "append") && PyTuple_GET_SIZE(step) == 2) {
      Row row{};
      row.date = static_cast<int64_t>(ledger.size()) * kNsPerDay;
      for (int64_t& v : row.ints) v = a;
      ledger.append(row, code.get());
    } else if (is_text(op, "grow") && PyTuple_GET_SIZE(step) == 3) {
      if (a < 0 || a > 100'000) raise_value("grow by 0 to 100,000 rows");
      const int64_t value = i64(PyTuple_GET_ITEM(step, 2));
      const size_t count = static_cast<size_t>(a);
      std::vector<int64_t> dates(count);
      for (size_t k = 0; k < count; ++k) dates[k] = static_cast<int64_t>(ledger.size() + k) * kNsPerDay;
      const size_t at = ledger.grow(count, dates.data(), code.get(), uint64_t{1} << price);
      for (size_t k = 0; k < count; ++k) ledger.column(price)[at + k] = value;
      for (size_t k = 0; k < count; ++k) ledger.avg_column()[at + k] = 0.0;
    } else if (is_text(op, "truncate") && PyTuple_GET_SIZE(step) == 2) {
      if (a < 0) raise_value("truncate to 0 rows or more");
      ledger.truncate(static_cast<size_t>(a));
    } else {
      raise(PyExc_ValueError, "unknown step %R", step);
    }
  }
  Ref rows = check(PyList_New(0));
  for (size_t r = 0; r < ledger.size(); ++r) check_int(PyList_Append(rows.get(), row_dict(ledger.row(r)).get()));
  return rows;
}

// ---- the module ----

const FunctionDecl int256_decl{"int256", param_table<int256_fn::kCount>(int256_fn::params), "tuple", nullptr,
                               int256_body};
const FunctionDecl true_divide_decl{"true_divide", param_table<divide_fn::kCount>(divide_fn::params), "float",
                                    nullptr, divide_body<true_divide>};
const FunctionDecl wide_true_divide_decl{"wide_true_divide", param_table<divide_fn::kCount>(divide_fn::params),
                                         "float", nullptr, divide_body<wide_true_divide>};
const FunctionDecl civil_from_days_decl{"civil_from_days", param_table<day_fn::kCount>(day_fn::params), "tuple",
                                        nullptr, civil_from_days_body};
const FunctionDecl days_from_civil_decl{"days_from_civil", param_table<civil_fn::kCount>(civil_fn::params), "int",
                                        nullptr, days_from_civil_body};
const FunctionDecl weekday_decl{"weekday", param_table<day_fn::kCount>(day_fn::params), "int", nullptr,
                                weekday_body};
const FunctionDecl iso_date_decl{"iso_date", param_table<day_fn::kCount>(day_fn::params), "str", nullptr,
                                 iso_date_body};
const FunctionDecl day_of_ns_decl{"day_of_ns", param_table<value_fn::kCount>(value_fn::params), "int", nullptr,
                                  day_of_ns_body};
const FunctionDecl format_count_decl{"format_count", param_table<value_fn::kCount>(value_fn::params), "str",
                                     nullptr, format_count_body};
const FunctionDecl settle_decl{"settle", param_table<settle_fn::kCount>(settle_fn::params), "tuple", nullptr,
                               settle_body};
const FunctionDecl ledger_rows_decl{"ledger_rows", param_table<ledger_fn::kCount>(ledger_fn::params), "list",
                                    nullptr, ledger_rows_body};

void exec_accounting(Module& m) {
  for (const FunctionDecl* decl : {&int256_decl, &true_divide_decl, &wide_true_divide_decl, &civil_from_days_decl,
                                   &days_from_civil_decl, &weekday_decl, &iso_date_decl, &day_of_ns_decl,
                                   &format_count_decl, &settle_decl, &ledger_rows_decl})
    m.def(*decl);
}

}  // namespace

TARNIC_MODULE(_tarnic_testing_accounting, exec_accounting)
