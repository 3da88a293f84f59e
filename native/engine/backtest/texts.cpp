// The texts, warnings and loggers of the backtests (texts.hpp).
#include "backtest/texts.hpp"

#include <string>

namespace tarnic::backtest {

namespace {
// The attribute and global names used below are built once, when the file's statics are
// initialised.
const Name n_strftime("strftime"), n_warnings("warnings"), n_warn("warn"), n_get_logger("get_logger"),
    n_info("info");
}  // namespace

// Both operands must be str, because PyUnicode_Concat fails on anything else. Callers therefore
// turn dates into str through strftime_iso and other values through text_of.
Ref concat(Borrowed a, Borrowed b) { return check(PyUnicode_Concat(a.p, b.p)); }

Ref text_of(Borrowed value) { return check(PyObject_Str(value.p)); }

Ref strftime_iso(Borrowed date) { return method(date, n_strftime, {str("%Y-%m-%d")}); }

void warn(const Globals& names, Borrowed message, const Name& category) {
  Ref warnings = names.global(n_warnings);
  // The category is looked up in `names` on each call, so the warning class is whatever that
  // module holds at that moment.
  call(attr(warnings, n_warn), {message, names.global(category)});
}

Ref refusal_line(Borrowed day, const char* category, Borrowed message) {
  // The head is "[" + day + "] <" + category + "> ", and day must already be a str. For example,
  // category "Cash" with message "m" gives "[<day>] <Cash> m".
  Ref head = concat(concat(str("["), day), str(std::string("] <") + category + "> "));
  return concat(head, message);
}

void log_end_moved(PyObject* logger, Borrowed from, Borrowed to) {
  // Both ends go through strftime_iso, so the line reads "종료일 수정: YYYY-MM-DD -> YYYY-MM-DD".
  Ref line = concat(concat(concat(str("종료일 수정: "), strftime_iso(from)), str(" -> ")), strftime_iso(to));
  method(logger, n_info, {line});
}

Ref make_logger(const Args& args, PyObject* logger, PyObject* logname, PyObject* logpath, PyObject* loglevel) {
  // A given logger is returned as it is, and logname, logpath and loglevel are then ignored.
  if (!is_none(logger)) return Ref::borrow(logger);
  return call(args.global(n_get_logger), {logname, logpath, loglevel});
}

}  // namespace tarnic::backtest
