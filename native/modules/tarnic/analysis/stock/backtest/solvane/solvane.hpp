// The single-stock daily backtest (module tarnic.analysis.stock.backtest.solvane), in parts:
//
//   module.cpp   the declarations of the four functions and the module body
//   docs.cpp     the help texts
//   update.cpp   the one-day step and the update: replaying trading days on the engine's books
//   run.cpp      full runs over an order frame or an order function
//   report.cpp   the statistics series and the result figure
//
// The rules of a day live in the backtest engine (backtest/engine.hpp); this module checks
// arguments, turns frames into the engine's books and back, calls the package functions it
// imports (prices, stock codes, price ticks), reports refusals through warnings and log lines,
// and runs the visits of a full backtest.
//
// The three backtest functions call each other the way their interfaces say: a full run visits
// days through `backtest_update_stock_daily`, which replays each trading day through
// `_backtest_update_stock_daily`. While those module attributes are the functions defined here,
// the calls are made on the engine's books directly, without building frames in between; when
// other code has replaced one of them, the replacement is called with frames, as it expects.
#pragma once
#include "backtest/engine.hpp"
#include "tarnic/runtime.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnic::solvane {

namespace bt = tarnic::backtest;

// ---- arguments ----

namespace one_day_args {
enum Arg : size_t {
  date_dt, symbol, order, price, df_result, df_position, init_cash, trade_close, allow_loan, broker_fee_percent,
  exchange_fee_percent, trade_tax_percent, slippage_tick, logger, kCount
};
inline const Param params[] = {{"date_dt", "dt.date"},
                               bt::param::symbol(),
                               {"order", "int", Check::Int},
                               {"price", "int", Check::Int},
                               {"df_result", "pd.DataFrame"},
                               {"df_position", "pd.DataFrame"},
                               {"init_cash", "int", Check::Int},
                               {"trade_close", "bool"},
                               {"allow_loan", "bool"},
                               {"broker_fee_percent", "float", Check::ToFloat},
                               {"exchange_fee_percent", "float", Check::ToFloat},
                               {"trade_tax_percent", "float", Check::ToFloat},
                               {"slippage_tick", "int", Check::Int},
                               {"logger", "logging.Logger"}};
}  // namespace one_day_args


namespace update_args {
enum Arg : size_t {
  symbol, order, date, df_result, df_position, init_cash, trade_close, allow_loan, broker_fee_percent,
  exchange_fee_percent, trade_tax_percent, slippage_tick, use_notadj, logger, logname, logpath, loglevel,
  return_logger, kCount
};
inline const Param params[] = {bt::param::symbol(),
                               {"order", "int", Check::Int, Default::integer(0)},
                               {"date", "DATE_IN", Check::Any, Default::none()},
                               {"df_result", "Optional[pd.DataFrame]", Check::Any, Default::none()},
                               {"df_position", "Optional[pd.DataFrame]", Check::Any, Default::none()},
                               bt::param::init_cash(),
                               bt::param::flag("trade_close"),
                               bt::param::flag("allow_loan"),
                               bt::param::broker_fee_percent(),
                               bt::param::exchange_fee_percent(),
                               bt::param::trade_tax_percent(),
                               bt::param::slippage_tick(),
                               bt::param::flag("use_notadj"),
                               bt::param::logger(),
                               bt::param::logname(),
                               bt::param::logpath(),
                               bt::param::loglevel(),
                               bt::param::return_logger()};
}  // namespace update_args

namespace run_args {
enum Arg : size_t {
  symbol, order, start_date, end_date, init_cash, close_on_end, allow_loan, broker_fee_percent,
  exchange_fee_percent, trade_tax_percent, slippage_tick, return_position, use_notadj, logger, logname, logpath,
  loglevel, return_logger, kCount
};
inline const Param params[] = {
    bt::param::symbol(),
    {"order", "Union[pd.DataFrame, Callable[[str, dt.date, pd.DataFrame, pd.DataFrame, logging.Logger], int]]"},
    {"start_date", "DATE_IN", Check::Any, Default::none()},
    {"end_date", "DATE_IN", Check::Any, Default::none()},
    bt::param::init_cash(),
    bt::param::flag("close_on_end"),
    bt::param::flag("allow_loan"),
    bt::param::broker_fee_percent(),
    bt::param::exchange_fee_percent(),
    bt::param::trade_tax_percent(),
    bt::param::slippage_tick(),
    bt::param::flag("return_position"),
    bt::param::flag("use_notadj"),
    bt::param::logger(),
    bt::param::logname(),
    bt::param::logpath(),
    bt::param::loglevel(),
    bt::param::return_logger()};
}  // namespace run_args

namespace stats_args {
enum Arg : size_t { df_result, days_in_year, kCount };
inline const Param params[] = {{"df_result", "pd.DataFrame"},
                               {"days_in_year", "int", Check::Int, Default::integer(252)}};
}  // namespace stats_args

namespace plot_args {
enum Arg : size_t { df_result, title, height, width, kCount };
inline const Param params[] = {{"df_result", "pd.DataFrame"},
                               {"title", "Optional[str]", Check::StrOrNone, Default::none()},
                               {"height", "Optional[int]", Check::IntOrNone, Default::integer(800)},
                               {"width", "Optional[int]", Check::IntOrNone, Default::none()}};
}  // namespace plot_args

// ---- bodies and declarations ----

Ref one_day_body(Args& args);
Ref update_body(Args& args);
Ref run_body(Args& args);
Ref stats_body(Args& args);
Ref plot_body(Args& args);

extern const FunctionDecl one_day_decl, update_decl, run_decl, stats_decl, plot_decl;
// The help texts (docs.cpp).
extern const char* const kUpdateDoc;
extern const char* const kRunDoc;

// ---- shared by the update and the runs ----

inline const Name n_pd("pd"), n_info("info"), n_warning("warning"), n_strftime("strftime"), n_copy("copy"),
    n_get_logger("get_logger"), n__date2dt("_date2dt"), n__get_stock_symbols("_get_stock_symbols"),
    n_daily_stock("daily_stock"), n_EMPTY_DF_RESULT("EMPTY_DF_RESULT"), n_EMPTY_DF_POSITION("EMPTY_DF_POSITION"),
    n_TarnicInvalidSymbol("TarnicInvalidSymbol");

using bt::kInvalidSymbol;
using bt::kNoPrice;

using bt::RunPrices;
using bt::Settings;
using bt::FramePair;
using bt::check_costs;
using bt::concat;
using bt::date_object;
using bt::make_logger;
using bt::strftime_iso;

inline void warn(Args& args, Borrowed message, const Name& category) { bt::warn(bt::FunctionGlobals(args), message, category); }

// The numpy dtype text of a frame's column ("<M8[ns]", "<i8"); empty for an extension dtype.
std::string dtype_of(Borrowed df, const char* column);

// A trading day a run visits, with its order.
struct Visit {
  int64_t date_ns;
  int64_t order;
};

// An order frame of the common types read as arrays (orders.cpp): a DataFrame of exactly the
// columns DATE (datetime64[ns], every row dated) and ORDER (int64).
struct OrderArrays {
  std::vector<int64_t> date, qty;
  Ref start, end;  // what the price request is asked for

  // Makes the order frame checks on the arrays, with their messages; false, with nothing done
  // that the pandas steps would not do again, for a frame of other types.
  bool read(Args& args, PyObject* order, PyObject* start_date, PyObject* end_date);
  // The visits over the run's prices; false for prices the pandas steps must see.
  bool plan(Args& args, const Ref& df_price, RunPrices& prices, std::vector<Visit>& visits) const;
};

// The day of a visit as the run passes it on: a timestamp of the price frame, or, where the run has
// only the day's nanoseconds, a timestamp made when something asks for it.
class VisitDay {
 public:
  // `date`: the day's datetime.date where the run has made one already (borrowed).
  VisitDay(int64_t ns, PyObject* given, PyObject* date = nullptr) : ns_(ns), given_(given), date_(date) {}
  int64_t ns() const { return ns_; }
  bool made_here() const { return given_ == nullptr; }
  PyObject* timestamp(Args& args);
  // The calendar date of the day.
  Ref date() const { return date_ ? Ref::borrow(date_) : date_object(bt::day_of_ns(ns_)); }

 private:
  int64_t ns_;
  PyObject* given_;
  PyObject* date_;
  Ref made_;
};

// The names of the module that a full run looks up on a day: the visits stand in for the update
// (backtest_update_stock_daily) on the run's books while it is the module's own, and while the
// update's own stood-in-for names are too (bt::stock_update_names).
bt::DayNames& run_names();

// One visit of a full run: the update called with the run's frames. `w` holds the run's state.
void visit(Args& args, FramePair& w, const Settings& s, RunPrices& prices, PyObject* symbol, PyObject* order_obj,
           VisitDay& day, bool trade_close, PyObject* init_cash);

// The `_date2dt` the module imported, as it stood at import (kept for the life of the process):
// while the module's name still refers to it, a run converts its own timestamps itself.
PyObject*& imported_date2dt();

}  // namespace tarnic::solvane
