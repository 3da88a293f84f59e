// Stepping one stock to a day, as the single-stock update does it: the price rows from the last
// result day to the target day, each settled on the engine's books with the limit rules, the
// closing of the holding and the refusals reported through warnings and log lines. Shared by the
// single-stock module and the portfolio, which steps each of its stocks the same way.
//
// Calls out (prices, stock codes, the price tick, warnings, the one-day function) go through the
// names of one module namespace (`Names`), looked up at every use, so that names other code has
// replaced take effect as they do for that module's own functions.
#pragma once
#include "backtest/accounting/book.hpp"
#include "backtest/frames/from_books.hpp"
#include "backtest/frames/handed_out.hpp"
#include "backtest/frames/ledger.hpp"
#include "backtest/frames/pandas.hpp"
#include "backtest/frames/read.hpp"
#include "backtest/frames/frame_pair.hpp"
#include "tarnic/function.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tarnic::backtest {

// The names a step calls: a module attribute, else a builtin, else NameError.
class Names {
 public:
  virtual ~Names() = default;
  virtual Ref global(const Name& name) const = 0;
};

// The names of the module a function was defined in.
class FrameNames : public Names {
 public:
  explicit FrameNames(const Frame& f) : f_(f) {}
  Ref global(const Name& name) const override { return f_.global(name); }

 private:
  const Frame& f_;
};

// The names of a module namespace (its dict) held by reference.
class DictNames : public Names {
 public:
  explicit DictNames(Ref globals) : globals_(std::move(globals)) {}
  Ref global(const Name& name) const override;

 private:
  Ref globals_;
};

constexpr const char* kInvalidSymbol = "존재하지 않는 주식 종목 단축코드: ";
constexpr const char* kNoPrice = "해당 날짜의 주식 가격이 존재하지 않음";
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
  static bool is_standard_logger(PyObject* logger);
};

// The price rows one update replays.
struct PriceRows {
  std::vector<int64_t> date;       // ns of the day's midnight; kNaT for a missing date
  std::vector<Py_ssize_t> source;  // row of the price frame
  std::vector<uint8_t> last;       // 1 where the closing of the holding applies
};

struct PriceColumns;

// The prices of a whole run, read once from the run's own price request. Each visit takes its
// trading days from here instead of asking the price source again for a part of the same range.
class RunPrices {
 public:
  RunPrices(Ref frame, PyObject* use_notadj);
  ~RunPrices();
  // The DATE of every row in ns (kNaT where missing), read on first use.
  const std::vector<int64_t>& dates();
  // The rows a visit replays: after the last result day up to the target day, or, for the
  // first visit, the target day alone. Valid until the next call.
  const PriceRows& rows(bool has_last, int64_t last_day, int64_t target_day);
  // The price columns, read when the first day is replayed.
  const PriceColumns& columns();
  // The price frame the run asked for.
  const Ref& frame() const { return frame_; }

 private:
  Ref frame_;
  PyObject* use_notadj_;
  bool dates_loaded_ = false;
  bool ascending_ = false;
  std::vector<int64_t> date_, day_;
  std::unique_ptr<PriceColumns> columns_;
  PriceRows rows_;
};


// The target date of an update call, as _date2dt gave it.
struct Target {
  Ref date;
  int64_t day = 0;
  Ref iso_text;

  explicit Target(Ref d);
  const Ref& iso();
};

// Whether the one-day function the names hold now is the module's own (settled on the books)
// rather than one that other code put in its place (called with frames).
using OneDayCheck = std::function<bool(PyObject* one_day)>;

// The calls out of the engine during one settled day.
class PyHooks;

Ref concat(H a, H b);  // str + str
Ref strftime_iso(H date);
Ref date_object(int64_t days);
// Days since 1970 of what _date2dt returned.
int64_t days_of_date(PyObject* date);
void warn(const Names& names, H message, const Name& category);
// The exact-type check of an int parameter of the one-day update, for values that reach it
// from elsewhere (an order function's answer, the starting cash of a frame).
void check_exact_int(PyObject* v, const char* name);
// The starting cash counts only before the first row.
int64_t starting_cash(Working& w, PyObject* init_cash);
// The (result, position) pair that a replaced function returned becomes the state of `w`.
void take_frames(Working& w, const Ref& out);
// The checks of the costs made before any day is stepped: a rate that is no number, negative or
// infinite is refused, and so is a negative slippage.
void check_costs(PyObject* broker_fee_percent, PyObject* exchange_fee_percent, PyObject* trade_tax_percent,
                 PyObject* slippage_tick);

// The valid stock codes as a run asks for them once: `_get_stock_symbols()` of a namespace,
// asked again only when the name holds another function.
class KnownCodes {
 public:
  bool contains(const Names& names, PyObject* code);

 private:
  Ref function_, symbols_;
};

// The update's date check and code check; false for a code that is not valid, after its
// warning and log line. With `codes`, the valid codes a run asked for once.
bool check_date_and_code(const Names& names, Working& w, PyObject* symbol, Target& target, PyObject* logger,
                         KnownCodes* codes = nullptr);

// The prices from the last result day (or the target day alone) to the target day, each trading
// day settled in turn; the order applies on the target day only.
void replay(const Names& names, Working& w, PyObject* symbol, PyObject* order, Target& target, PyObject* init_cash,
            PyObject* trade_close, const Settings& s, RunPrices* run_prices, const OneDayCheck& native_one_day);

// One step of a stock in a run, on its books: the update's own steps (the order's type check,
// the date, the date and code checks, the replay). False when the code is not valid (after its
// warning): the books are left as they were.
bool step_stock(const Names& names, Working& w, const Settings& s, RunPrices& prices, PyObject* symbol,
                PyObject* order, PyObject* date, PyObject* trade_close, PyObject* init_cash,
                const OneDayCheck& native_one_day);
// The same for a run that knows the day already (`target`, as `_date2dt` of the names gives it)
// and asks for the valid codes once (`codes`).
bool step_stock(const Names& names, Working& w, const Settings& s, RunPrices& prices, PyObject* symbol,
                PyObject* order, Target& target, PyObject* trade_close, PyObject* init_cash,
                const OneDayCheck& native_one_day, KnownCodes& codes);

// Settles one day of `w` with `hooks` and writes its log line (the one-day function's body).
void settle_one_day(const Names& names, Working& w, PyObject* date, H symbol, int64_t order, int64_t price,
                    PyObject* init_cash, bool trade_close, const Settings& s);

}  // namespace tarnic::backtest
