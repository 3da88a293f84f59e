// The one-day step and the update, on the engine's stepping (backtest/stepping.hpp): this part
// checks the arguments, reads the caller's frames into books and builds the frames it returns.
#include "solvane.hpp"

#include "tarnic/datetime.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tarnic::solvane {

namespace {

const Name n_calc_init_cash_from_df_result("calc_init_cash_from_df_result"),
    n_backtest_update_stock_daily("backtest_update_stock_daily"), n_Timestamp("Timestamp"), n_value("value"),
    // keyword names of the update
    n_symbol("symbol"), n_order("order"), n_date("date"), n_df_result("df_result"), n_df_position("df_position"),
    n_init_cash("init_cash"), n_trade_close("trade_close"), n_allow_loan("allow_loan"),
    n_broker_fee_percent("broker_fee_percent"), n_exchange_fee_percent("exchange_fee_percent"),
    n_trade_tax_percent("trade_tax_percent"), n_slippage_tick("slippage_tick"), n_use_notadj("use_notadj"),
    n_logger("logger");

// The one-day function of this module is its own.
bool own_one_day(PyObject* one_day) { return function_decl(one_day) == &kOneDayDecl; }

}  // namespace


// ---- shared by the update and the runs ----

Ref make_logger(Frame& f, PyObject* logger, PyObject* logname, PyObject* logpath, PyObject* loglevel) {
  if (!is_none(logger)) return Ref::borrow(logger);
  return call(f.global(n_get_logger), {logname, logpath, loglevel});
}

// ---- visits of a run ----

PyObject* VisitDay::timestamp(Frame& f) {
  if (given_) return given_;
  if (!made_) made_ = call(attr(f.global(n_pd), n_Timestamp), {integer(ns_)});
  return made_.get();
}

PyObject*& imported_date2dt() {
  static PyObject* imported = nullptr;
  return imported;
}

void visit(Frame& f, Working& w, const Settings& s, RunPrices& prices, PyObject* symbol, PyObject* order_obj,
           VisitDay& day, bool trade_close, PyObject* init_cash) {
  Ref update = f.global(n_backtest_update_stock_daily);
  if (function_decl(update.get()) != &kUpdateDecl) {
    w.ensure_frames();
    Ref out = call(update, {},
                   {{n_symbol, symbol},
                    {n_order, order_obj},
                    {n_date, day.timestamp(f)},
                    {n_df_result, w.df_result()},
                    {n_df_position, w.df_position()},
                    {n_init_cash, init_cash},
                    {n_trade_close, boolean(trade_close)},
                    {n_allow_loan, s.allow_loan},
                    {n_broker_fee_percent, s.broker_fee_percent},
                    {n_exchange_fee_percent, s.exchange_fee_percent},
                    {n_trade_tax_percent, s.trade_tax_percent},
                    {n_slippage_tick, s.slippage_tick},
                    {n_use_notadj, s.use_notadj},
                    {n_logger, s.logger}});
    bt::take_frames(w, out);
    return;
  }
  // The update's own steps, on the run's books. Its argument check of `order` comes first.
  bt::check_exact_int(order_obj, "order");
  // The imported _date2dt gives a timestamp's calendar date: a timestamp made here needs no call.
  Ref date2dt = f.global(n__date2dt);
  bt::Target target(day.made_here() && date2dt.get() == imported_date2dt() ? day.date()
                                                                              : call(date2dt, {day.timestamp(f)}));
  w.ensure_books();
  const bt::FrameNames names(f);
  // A code that is not valid leaves the frames as they were (the update returns copies).
  if (!bt::check_date_and_code(names, w, symbol, target, s.logger)) return;
  bt::replay(names, w, symbol, order_obj, target, init_cash, trade_close ? Py_True : Py_False, s, &prices,
             own_one_day);
}

// ---- _backtest_update_stock_daily ----

Ref one_day_body(Frame& f) {
  using namespace one_day;
  PyObject* log = f[logger];
  Working w(f.global(n_pd));
  w.set_frames(Ref::borrow(f[df_result]), Ref::borrow(f[df_position]));
  w.ensure_books();
  const Settings s(f[allow_loan], f[broker_fee_percent], f[exchange_fee_percent], f[trade_tax_percent],
                   f[slippage_tick], nullptr, log);
  bt::settle_one_day(bt::FrameNames(f), w, f[date_dt], Ref::borrow(f[symbol]), as_long_long(f[order]),
                     as_long_long(f[price]), f[init_cash], truth(f[trade_close]), s);
  w.ensure_frames();
  return tuple({w.df_result(), w.df_position()});
}

// ---- backtest_update_stock_daily ----

Ref update_body(Frame& f) {
  PyObject* symbol = f[update::symbol];
  PyObject* df_result = f[update::df_result];
  PyObject* df_position = f[update::df_position];
  Ref logger = make_logger(f, f[update::logger], f[update::logname], f[update::logpath], f[update::loglevel]);
  check_costs(f[update::broker_fee_percent], f[update::exchange_fee_percent], f[update::trade_tax_percent],
              f[update::slippage_tick]);
  bt::Target target(call(f.global(n__date2dt), {f[update::date]}));

  Ref result_frame;
  Ref init_cash = Ref::borrow(f[update::init_cash]);
  if (is_none(df_result)) {
    result_frame = method(f.global(n_EMPTY_DF_RESULT), n_copy);
  } else {
    result_frame = Ref::borrow(df_result);
    if (length(df_result) > 0) {
      init_cash = call(f.global(n_calc_init_cash_from_df_result), {df_result});
      if (!PyLong_CheckExact(init_cash.get()) && !is_none(init_cash)) raise_expected("int", init_cash.get());
    }
  }

  Working w(f.global(n_pd));
  w.set_frames(result_frame, Ref());
  w.load_result();
  const bt::FrameNames names(f);
  if (!bt::check_date_and_code(names, w, symbol, target, logger.get())) {
    Ref r = method(result_frame, n_copy);
    Ref p = is_none(df_position) ? none() : method(df_position, n_copy);
    return truth(f[update::return_logger]) ? tuple({r, p, logger}) : tuple({r, p});
  }
  w.replace_position_frame(is_none(df_position) ? method(f.global(n_EMPTY_DF_POSITION), n_copy)
                                                : Ref::borrow(df_position));
  const Settings s(f[update::allow_loan], f[update::broker_fee_percent], f[update::exchange_fee_percent],
                   f[update::trade_tax_percent], f[update::slippage_tick], f[update::use_notadj], logger.get());
  bt::replay(names, w, symbol, f[update::order], target, init_cash.get(), f[update::trade_close], s, nullptr,
             own_one_day);
  w.ensure_frames();
  if (truth(f[update::return_logger])) return tuple({w.df_result(), w.df_position(), logger});
  return tuple({w.df_result(), w.df_position()});
}

}  // namespace tarnic::solvane
