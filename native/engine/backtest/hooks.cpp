#include "backtest/hooks.hpp"

#include "backtest/accounting/dates.hpp"

#include <cmath>
#include <string>

namespace tarnic::backtest {

namespace {

const Name n_info("info"), n_warning("warning"), n_ticksize("ticksize"), n_up("up"),
    n_TarnicNotAllowShort("TarnicNotAllowShort"), n_TarnicNotAllowLoan("TarnicNotAllowLoan"), n_isEnabledFor("isEnabledFor"), n_Logger("Logger"),
    n_info_attr("info"), n_qualname("__qualname__"), n_dict("__dict__"), n_disabled("disabled"), n_cache("_cache");

constexpr long kInfoLevel = 20;  // logging.INFO
constexpr const char* kClosing = "정리 매매: 주문수량 무시하고 잔고 매도";
constexpr const char* kShort = "공매도 금지 오류: 매도 수량이 현재 보유수량보다 큼";

// A price tick in whole won: an integer, or a float without a fraction (a tick table of floats
// gives the same prices).
int64_t whole_won(PyObject* v) {
  if (PyFloat_Check(v)) {
    const double d = PyFloat_AS_DOUBLE(v);
    if (std::isfinite(d) && d == std::trunc(d)) return trunc_to_i64(d);
  }
  return as_long_long(check(PyNumber_Index(v)));
}

}  // namespace

void DayNames::record(const Globals& names) {
  std::vector<PyObject*> values;
  for (const LookedUpName& entry : table_)
    if (entry.use == NameUse::stood_in_for) values.push_back(names.global(*entry.name).release());
  for (PyObject* old : recorded_) Py_DECREF(old);  // a module loaded again replaces its own
  recorded_ = std::move(values);
}

bool DayNames::own(const Globals& names) const {
  size_t k = 0;
  for (const LookedUpName& entry : table_) {
    if (entry.use != NameUse::stood_in_for) continue;
    if (k >= recorded_.size()) return false;
    Ref now;
    try {
      now = names.global(*entry.name);
    } catch (const ErrorAlreadySet&) {
      // A name taken away: the day on the frames raises its NameError where it is used.
      clear_expected(PyExc_NameError);
      return false;
    }
    if (now.get() != recorded_[k++]) return false;
  }
  return true;
}

// ---- the one-day update's calls out of the engine ----

const Ref& PyHooks::day() {
  if (!day_) day_ = date_obj_ ? strftime_iso(date_obj_) : str(iso_date(days_));
  return day_;
}

void PyHooks::closing_notice() { method(logger_, n_info, {str(kClosing)}); }
void PyHooks::short_refused() { refuse(kShort, n_TarnicNotAllowShort, "TarnicNotAllowShort"); }
bool PyHooks::loan_allowed() { return truth(allow_loan_); }
void PyHooks::loan_refused() { refuse(kLoan, n_TarnicNotAllowLoan, "TarnicNotAllowLoan"); }

int64_t PyHooks::tick(int64_t price, bool up) {
  Ref ticksize = names_.global(n_ticksize);
  Ref p = integer(price);
  Ref t = up ? call(ticksize, {p}) : call(ticksize, {p}, {{n_up, Py_False}});
  return whole_won(t.get());
}

void PyHooks::day_line(Borrowed symbol, int64_t order, const DayReport& r) {
  if (settings_ && !settings_->info_line_wanted()) return;
  Ref head = concat(concat(str("["), day()), str("] 종목: "));
  const std::string tail = ", 주문전 보유수량: " + format_count(r.prev_position) +
                           " 주문수량: " + format_count(order) + ", 매매수량: " + format_count(r.qty) +
                           ", 주문후 보유수량: " + format_count(r.position);
  method(logger_, n_info, {concat(concat(head, symbol), str(tail))});
}

void PyHooks::refuse(const char* message, const Name& category, const char* category_name) {
  Ref msg = str(message);
  warn(names_, msg, category);
  method(logger_, n_warning, {refusal_line(day(), category_name, msg)});
}

// ---- the logger's fast path ----

namespace {

// The class's own function of that name, not one put in its place.
bool own_method(const Ref& logger_class, const Name& name, const char* qualified) {
  Ref function = Ref::steal(PyObject_GetAttr(logger_class.get(), name.get()));
  Ref qualname = function ? Ref::steal(PyObject_GetAttr(function.get(), n_qualname.get())) : Ref();
  if (!qualname) {
    clear_expected(PyExc_AttributeError);
    return false;
  }
  return PyUnicode_Check(qualname.get()) && PyUnicode_CompareWithASCIIString(qualname.get(), qualified) == 0;
}

}  // namespace

bool Settings::is_standard_logger(PyObject* logger) {
  Ref logger_class = attr(import_module("logging"), n_Logger);
  if (reinterpret_cast<PyObject*>(Py_TYPE(logger)) != logger_class.get()) return false;
  // Neither the instance nor the class has a replaced `info` or `isEnabledFor`.
  Ref own = Ref::steal(PyObject_GetAttr(logger, n_dict.get()));
  if (!own) {
    clear_expected(PyExc_AttributeError);
    return false;
  }
  if (!PyDict_Check(own.get()) || PyDict_GetItemWithError(own.get(), n_info_attr.get()) ||
      PyDict_GetItemWithError(own.get(), n_isEnabledFor.get()))
    return false;
  if (PyErr_Occurred()) throw ErrorAlreadySet{};
  return own_method(logger_class, n_info_attr, "Logger.info") &&
         own_method(logger_class, n_isEnabledFor, "Logger.isEnabledFor");
}

bool Settings::info_enabled() const {
  if (!standard_logger) return true;
  // Logger.isEnabledFor answers from the logger's `_cache` while the logger is not disabled;
  // the logging module empties the caches whenever a level changes.
  static PyObject* info_level = PyLong_FromLong(kInfoLevel);  // kept for the process
  if (!info_level) throw ErrorAlreadySet{};
  Ref own = Ref::steal(PyObject_GenericGetDict(logger, nullptr));
  if (!own) check_no_error();
  if (own && PyDict_CheckExact(own.get())) {
    PyObject* replaced = PyDict_GetItemWithError(own.get(), n_isEnabledFor.get());
    if (!replaced) check_no_error();
    PyObject* disabled = PyDict_GetItemWithError(own.get(), n_disabled.get());
    if (!disabled) check_no_error();
    // Held: a key's __eq__ that the lookup below runs may put another cache in its place.
    const Ref cache = Ref::borrow(PyDict_GetItemWithError(own.get(), n_cache.get()));
    if (!cache) check_no_error();
    if (!replaced && disabled == Py_False && cache && PyDict_CheckExact(cache.get())) {
      PyObject* answer = PyDict_GetItemWithError(cache.get(), info_level);
      if (!answer) check_no_error();
      if (answer == Py_True || answer == Py_False) return answer == Py_True;
    }
  }
  return truth(method(logger, n_isEnabledFor, {Ref::borrow(info_level)}));
}

}  // namespace tarnic::backtest
