// The texts, warnings and loggers of the backtests: joining texts, dates as the log lines write
// them, a warning of a module's category, a refusal's log line and a run's logger.
#pragma once
#include "backtest/globals.hpp"
#include "tarnic/function.hpp"

namespace tarnic::backtest {

Ref concat(Borrowed a, Borrowed b);  // str + str
Ref text_of(Borrowed value);         // str(value)
Ref strftime_iso(Borrowed date);     // date.strftime("%Y-%m-%d")
// warnings.warn(message, category), both names looked up in `names`.
void warn(const Globals& names, Borrowed message, const Name& category);
// "[date] <Category> message"
Ref refusal_line(Borrowed day, const char* category, Borrowed message);
// "종료일 수정: <from> -> <to>" at INFO: a run's last trading day comes before the end date asked.
void log_end_moved(PyObject* logger, Borrowed from, Borrowed to);
// The logger a run or an update writes to: the one given, else get_logger(logname, logpath,
// loglevel) of the function's module.
Ref make_logger(const Args& args, PyObject* logger, PyObject* logname, PyObject* logpath, PyObject* loglevel);

}  // namespace tarnic::backtest
