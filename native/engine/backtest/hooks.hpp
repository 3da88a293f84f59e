// The calls out of the engine while a day is settled: the table of the names a day looks up
// (globals.hpp reads them), the settings a day is settled with, the hooks that fetch price
// ticks and report refusals and day lines through warnings and the logger, and the logger's fast
// path (a day line is built only when the standard logger would write it).
#pragma once
#include "backtest/accounting/book.hpp"
#include "backtest/texts.hpp"
#include "tarnic/function.hpp"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tarnic::backtest {

// How a day uses a module-level name it looks up. A `called` name is looked up and called where
// it is used, on the engine's books as on the frames. The books stand in for a `stood_in_for`
// name only while it holds what the module put there: once replaced, the day runs on the frames,
// which call it.
enum class NameUse { called, stood_in_for };
struct LookedUpName {
  const Name* name;
  NameUse use;
};

// The table of the names a day looks up, and what its stood-in-for names held when the module
// was loaded (kept for the process: a module's own objects live as long as it).
class DayNames {
 public:
  DayNames(std::initializer_list<LookedUpName> table) : table_(table) {}
  DayNames(const DayNames&) = delete;
  DayNames& operator=(const DayNames&) = delete;
  // Once the module's names are in place.
  void record(const Globals& names);
  // Whether every stood-in-for name still holds what was recorded.
  bool own(const Globals& names) const;

 private:
  std::vector<LookedUpName> table_;
  // One per stood-in-for entry, in table order; let go of only when the module is loaded again.
  std::vector<PyObject*> recorded_;
};

constexpr const char* kLoan = "융자 금지 오류: 매매가능 현금 미보유";

// The values every replayed day is settled with, as numbers for the engine and as the objects
// that a replaced function receives. `allow_loan` and `use_notadj` are asked for their truth
// where a day uses them.
struct Settings {
  Costs costs;
  PyObject* allow_loan;
  PyObject* broker_fee_percent;
  PyObject* exchange_fee_percent;
  PyObject* trade_tax_percent;
  PyObject* slippage_tick;
  PyObject* use_notadj;
  PyObject* logger;

  // The logger is a logging.Logger of the standard class, whose `info` drops a line below its
  // level without looking at it: a day line is then built only when it would be written.
  bool standard_logger = false;

  // Whether the standard logger would write a line at INFO: its own cache of isEnabledFor's
  // answers where that holds one and nothing of the instance stands in the way, else its
  // isEnabledFor.
  bool info_enabled() const;
  // Whether a day line is to be built: the answer asked for the day where a run asks once a day
  // (DayLogLevel; a portfolio day settles every stock it touches), else asked now.
  bool info_line_wanted() const { return info_of_day_ >= 0 ? info_of_day_ != 0 : info_enabled(); }

  Settings(PyObject* allow_loan_, PyObject* broker, PyObject* exchange, PyObject* tax, PyObject* slippage,
           PyObject* use_notadj_, PyObject* logger_)
      : allow_loan(allow_loan_), broker_fee_percent(broker), exchange_fee_percent(exchange), trade_tax_percent(tax),
        slippage_tick(slippage), use_notadj(use_notadj_), logger(logger_) {
    costs.broker_fee_percent = PyFloat_AS_DOUBLE(broker);
    costs.exchange_fee_percent = PyFloat_AS_DOUBLE(exchange);
    costs.trade_tax_percent = PyFloat_AS_DOUBLE(tax);
    costs.slippage_tick = as_long_long(slippage);
    standard_logger = logger_ && is_standard_logger(logger_);
  }

 private:
  friend class DayLogLevel;
  static bool is_standard_logger(PyObject* logger);
  mutable int8_t info_of_day_ = -1;  // -1: not asked for the day
};

// For the length of a day: the logger's level is asked once, and every day line of the day
// follows that answer (the same cache read, the same lines, once per day instead of once per
// stock and day).
class DayLogLevel {
 public:
  explicit DayLogLevel(const Settings& s) : s_(s) { s_.info_of_day_ = s_.info_enabled() ? 1 : 0; }
  ~DayLogLevel() { s_.info_of_day_ = -1; }
  DayLogLevel(const DayLogLevel&) = delete;
  DayLogLevel& operator=(const DayLogLevel&) = delete;

 private:
  const Settings& s_;
};

// The one-day update's calls out of the engine.
class PyHooks : public DayHooks {
 public:
  // With `settings`, a day line is built only when its logger would write it.
  PyHooks(const Globals& names, PyObject* logger, PyObject* allow_loan, const Settings* settings = nullptr)
      : names_(names), logger_(logger), allow_loan_(allow_loan), settings_(settings) {}

  // The day of the log lines: a text made on first need, here or by the strftime of a date object.
  void set_day(int64_t days) {
    day_ = Ref();
    days_ = days;
    date_obj_ = nullptr;
  }
  void set_day_object(PyObject* date) {
    day_ = Ref();
    date_obj_ = date;
  }
  const Ref& day();

  void closing_notice() override;
  void short_refused() override;
  bool loan_allowed() override;
  void loan_refused() override;
  int64_t tick(int64_t price, bool up) override;

  // "[date] 종목: ..., 주문전 보유수량: ... 주문수량: ..., 매매수량: ..., 주문후 보유수량: ..."
  void day_line(Borrowed symbol, int64_t order, const DayReport& r);

 private:
  void refuse(const char* message, const Name& category, const char* category_name);

  const Globals& names_;
  PyObject* logger_;
  PyObject* allow_loan_;
  const Settings* settings_;
  Ref day_;
  int64_t days_ = 0;
  PyObject* date_obj_ = nullptr;
};

}  // namespace tarnic::backtest
