// Stepping one stock to a day, as the single-stock update does it: the price rows from the last
// result day to the target day, each settled on the engine's books with the limit rules, the
// closing of the holding and the refusals reported through the hooks (hooks.hpp). Shared by the
// single-stock module and the portfolio, which steps each of its stocks the same way.
//
// Calls out (prices, stock codes, the price tick, warnings, the one-day function) go through the
// names of one module namespace (`Globals`), looked up at every use, so that names other code has
// replaced take effect as they do for that module's own functions.
#pragma once
#include "backtest/accounting/book.hpp"
#include "backtest/checks.hpp"
#include "backtest/frames/frame_pair.hpp"
#include "backtest/frames/prices.hpp"
#include "backtest/hooks.hpp"
#include "tarnic/function.hpp"

#include <cstdint>
#include <functional>

namespace tarnic::backtest {

constexpr const char* kInvalidSymbol = "존재하지 않는 주식 종목 단축코드: ";
constexpr const char* kNoPrice = "해당 날짜의 주식 가격이 존재하지 않음";

// Whether the pending error is ValueError(kNoPrice): a day the stepped stock has no price for.
// The error stays pending.
inline bool is_no_price() {
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) return false;
  static const Name n_args("args");
  SavedError error;
  Ref text = str(kNoPrice);
  Ref args = Ref::steal(PyObject_GetAttr(error.get(), n_args.get()));
  if (!args) {
    clear_expected(PyExc_AttributeError);
    return false;
  }
  if (!PyTuple_Check(args.get()) || PyTuple_GET_SIZE(args.get()) != 1) return false;
  PyObject* first = PyTuple_GET_ITEM(args.get(), 0);
  return PyUnicode_Check(first) && PyUnicode_Compare(first, text.get()) == 0;
}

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

// The runtime's datetime.date of a day; days since 1970 of what _date2dt returned.
using tarnic::date_object;
using tarnic::days_of_date;
// The starting cash counts only before the first row.
int64_t starting_cash(FramePair& w, PyObject* init_cash);
// The (result, position) pair that a replaced function returned becomes the state of `w`.
void take_frames(FramePair& w, const Ref& out);

// The valid stock codes as a run asks for them once: `_get_stock_symbols()` of a namespace,
// asked again only when the name holds another function.
class KnownCodes {
 public:
  bool contains(const Globals& names, PyObject* code);
  // Whether `contains` would answer true without calling anything: the same function, codes
  // asked already as a set, `code` a str among them.
  bool known_without_calls(const Globals& names, PyObject* code);
  // The same where the caller saw the function in place since nothing was called (a run going
  // over its stocks on one day): the name is not looked up again.
  bool known_without_calls(PyObject* code);

 private:
  // Whether the codes are held as a set that `code` can be looked up in without a call.
  bool held_as_set(PyObject* code) const {
    return symbols_ && PyAnySet_CheckExact(symbols_.get()) && PyUnicode_CheckExact(code);
  }
  Ref function_, symbols_;
};

// The update's date check and code check; false for a code that is not valid, after its
// warning and log line. With `codes`, the valid codes a run asked for once.
bool check_date_and_code(const Globals& names, FramePair& w, PyObject* symbol, Target& target, PyObject* logger,
                         KnownCodes* codes = nullptr);

// The prices from the last result day (or the target day alone) to the target day, each trading
// day settled in turn; the order applies on the target day only.
void replay(const Globals& names, FramePair& w, PyObject* symbol, PyObject* order, Target& target, PyObject* init_cash,
            PyObject* trade_close, const Settings& s, RunPrices* run_prices, const OneDayCheck& native_one_day);

// One step of a stock in a run, on its books: the update's own steps (the order's type check,
// the date and code checks, the replay) for a run that knows the day already (`target`, as
// `_date2dt` of the names gives it) and asks for the valid codes once (`codes`). `prices` gives
// the run's prices where the update asks for its own, after the checks (which may call out).
// False when the code is not valid (after its warning): the books are left as they were.
bool step_stock(const Globals& names, FramePair& w, const Settings& s, const std::function<RunPrices&()>& prices,
                PyObject* symbol, PyObject* order, Target& target, PyObject* trade_close, PyObject* init_cash,
                const OneDayCheck& native_one_day, KnownCodes& codes);

// The step of step_stock for a stock without an order (`order` 0) on a day it has exactly one
// price row and nothing of the step calls out of the engine but its day line: the books current
// and plain, the code known without a call, the close and the price-change code of the row read
// already, the module's own one-day function, no closing. Settles the same row as step_stock,
// without the general replay; false, with nothing done, for a step of any other kind (the
// caller then takes step_stock).
bool step_without_order(const Globals& names, FramePair& w, const Settings& s, RunPrices& prices, PyObject* symbol,
                        PyObject* order, Target& target, PyObject* trade_close, PyObject* init_cash,
                        const OneDayCheck& native_one_day, KnownCodes& codes);

// A step of a stock as step_without_order checks it: the step's arguments, and the stock's last
// day (a portfolio's stock whose untouched days are written later has a later one than its rows).
struct OrderFreeDay {
  const Globals& names;
  FramePair& w;
  RunPrices& prices;
  PyObject* symbol;
  PyObject* order;
  const Target& target;
  PyObject* trade_close;
  PyObject* init_cash;
  const OneDayCheck& native_one_day;
  KnownCodes& codes;
  int64_t last_day;
};

// The checks of step_without_order: true where the step would take that form, with the row of
// its day's price in `src` (prices.columns().closes.at(src) is the close it settles at). Nothing
// is settled.
bool order_free_close(const OrderFreeDay& day, Py_ssize_t& src);
// The same where the caller had a true answer since which nothing was called, so that the
// functions in place are those it saw: the names are not looked up again.
bool order_free_close_seen(const OrderFreeDay& day, Py_ssize_t& src);

// The names of its module that the single-stock update looks up on a day: the books stand in for
// the starting cash of a frame with rows (calc_init_cash_from_df_result); the rest are called
// wherever the day runs. One table per process and module that steps stocks, recorded against
// the single-stock module's namespace once that module is loaded.
DayNames& stock_update_names();

// Settles one day of `w` with `hooks` and writes its log line (the one-day function's body).
void settle_one_day(const Globals& names, FramePair& w, PyObject* date, Borrowed symbol, int64_t order, int64_t price,
                    PyObject* init_cash, bool trade_close, const Settings& s);

}  // namespace tarnic::backtest
