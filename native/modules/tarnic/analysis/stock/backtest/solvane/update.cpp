// The one-day step and the update, on the engine's stepping (backtest/stepping.hpp): this part
// checks the arguments, reads the caller's frames into books and builds the frames it returns.
#include "solvane.hpp"

#include "tarnic/datetime.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tarnic::solvane {

namespace {

// Interned names: the two Python globals looked up only here, pandas' Timestamp attribute, and one
// keyword for each argument that the fallback call in visit passes to backtest_update_stock_daily.
const Name n_calc_init_cash_from_df_result("calc_init_cash_from_df_result"),
    n_backtest_update_stock_daily("backtest_update_stock_daily"), n_Timestamp("Timestamp"),
    // keyword names of the update
    n_symbol("symbol"), n_order("order"), n_date("date"), n_df_result("df_result"), n_df_position("df_position"),
    n_init_cash("init_cash"), n_trade_close("trade_close"), n_allow_loan("allow_loan"),
    n_broker_fee_percent("broker_fee_percent"), n_exchange_fee_percent("exchange_fee_percent"),
    n_trade_tax_percent("trade_tax_percent"), n_slippage_tick("slippage_tick"), n_use_notadj("use_notadj"),
    n_logger("logger");

// The one-day function of this module is its own.
bool own_one_day(PyObject* one_day) { return function_decl(one_day) == &one_day_decl; }

}  // namespace

// ---- visits of a run ----

PyObject* VisitDay::timestamp(Args& args) {
  // A timestamp the caller handed over is returned as it is. Otherwise one is built from ns_
  // through pd.Timestamp on the first request and kept in made_, so later requests for the same
  // day reuse that object.
  if (given_) return given_;
  if (!made_) made_ = call(attr(args.global(n_pd), n_Timestamp), {integer(ns_)});
  return made_.get();
}

// Process-wide slot for a _date2dt function object; visit compares the run's _date2dt global with
// it by identity. It starts out null.
PyObject*& imported_date2dt() {
  static PyObject* imported = nullptr;
  return imported;
}

// Built on the first call and never deleted, so the returned reference stays valid for the rest of
// the process. Each name is paired with how the run uses it.
bt::DayNames& run_names() {
  static bt::DayNames* names = new bt::DayNames({
      {&n_backtest_update_stock_daily, bt::NameUse::stood_in_for},
      {&n__date2dt, bt::NameUse::called},
      {&n_pd, bt::NameUse::called},
  });
  return *names;
}

// If either name set fails to own the current globals, the Python backtest_update_stock_daily is
// called with every argument and its frames are taken back. Otherwise the update's steps run
// natively on the books held in w.
void visit(Args& args, FramePair& w, const Settings& s, RunPrices& prices, PyObject* symbol, PyObject* order_obj,
           VisitDay& day, bool trade_close, PyObject* init_cash) {
  const bt::FunctionGlobals names(args);
  if (!run_names().own(names) || !bt::stock_update_names().own(names)) {
    Ref update = args.global(n_backtest_update_stock_daily);
    // The Python update takes DataFrames, so the books are written out to frames before the call.
    w.ensure_frames();
    Ref out = call(update, {},
                   {{n_symbol, symbol},
                    {n_order, order_obj},
                    {n_date, day.timestamp(args)},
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
    // The returned pair replaces w's frames, and the native steps are skipped for this day.
    bt::take_frames(w, out);
    return;
  }
  // The update's own steps, on the run's books. Its argument check of `order` comes first.
  bt::check_exact_int(order_obj, "order");
  // The imported _date2dt gives a timestamp's calendar date: a timestamp made here needs no call.
  Ref date2dt = args.global(n__date2dt);
  // When the timestamp was made here from ns_ and _date2dt is the imported one, the day's date is
  // used directly. Otherwise _date2dt is called on the timestamp, as the Python update would call
  // it.
  bt::Target target(day.made_here() && date2dt.get() == imported_date2dt() ? day.date()
                                                                              : call(date2dt, {day.timestamp(args)}));
  // Both check_date_and_code and replay work on the books, so they are made before either runs.
  w.ensure_books();
  // A code that is not valid leaves the frames as they were (the update returns copies).
  if (!bt::check_date_and_code(names, w, symbol, target, s.logger)) return;
  // The run's prices go along, and own_one_day lets replay recognise this module's one-day
  // function.
  bt::replay(names, w, symbol, order_obj, target, init_cash, trade_close ? Py_True : Py_False, s, &prices,
             own_one_day);
}

// ---- _backtest_update_stock_daily ----

Ref one_day_body(Args& args) {
  using namespace one_day_args;
  // The frames are borrowed from the caller and turned into books before settling. The one-day
  // step has no use_notadj argument, so nullptr fills that slot in Settings.
  PyObject* log = args[logger];
  FramePair w(args.global(n_pd));
  w.set_frames(Ref::borrow(args[df_result]), Ref::borrow(args[df_position]));
  w.ensure_books();
  const Settings s(args[allow_loan], args[broker_fee_percent], args[exchange_fee_percent], args[trade_tax_percent],
                   args[slippage_tick], nullptr, log);
  // order and price must convert to long long, and trade_close is reduced to its truth value.
  bt::settle_one_day(bt::FunctionGlobals(args), w, args[date_dt], Ref::borrow(args[symbol]), as_long_long(args[order]),
                     as_long_long(args[price]), args[init_cash], truth(args[trade_close]), s);
  // The settled books are written back to frames, and the pair is returned as a tuple.
  w.ensure_frames();
  return tuple({w.df_result(), w.df_position()});
}

// ---- backtest_update_stock_daily ----

Ref update_body(Args& args) {
  PyObject* symbol = args[update_args::symbol];
  PyObject* df_result = args[update_args::df_result];
  PyObject* df_position = args[update_args::df_position];
  // The logger is built from four arguments, and it is added as a third item of the result when
  // return_logger is true.
  Ref logger = make_logger(args, args[update_args::logger], args[update_args::logname], args[update_args::logpath], args[update_args::loglevel]);
  // The costs are checked before any frame is read or the date is converted.
  check_costs(args[update_args::broker_fee_percent], args[update_args::exchange_fee_percent], args[update_args::trade_tax_percent],
              args[update_args::slippage_tick]);
  bt::Target target(call(args.global(n__date2dt), {args[update_args::date]}));

  Ref result_frame;
  Ref init_cash = Ref::borrow(args[update_args::init_cash]);
  // A None result frame becomes a copy of EMPTY_DF_RESULT, so the shared template is never
  // changed. In that case init_cash stays as passed.
  if (is_none(df_result)) {
    result_frame = method(args.global(n_EMPTY_DF_RESULT), n_copy);
  } else {
    result_frame = Ref::borrow(df_result);
    // A non-empty result frame overrides the init_cash argument with a value computed from that
    // frame, which must be an exact int or None. An empty frame keeps the argument.
    if (length(df_result) > 0) {
      init_cash = call(args.global(n_calc_init_cash_from_df_result), {df_result});
      if (!PyLong_CheckExact(init_cash.get()) && !is_none(init_cash)) raise_expected("int", init_cash.get());
    }
  }

  // At first only the result frame is loaded. The position frame is set only after the date and
  // code pass the check.
  FramePair w(args.global(n_pd));
  w.set_frames(result_frame, Ref());
  w.load_result();
  const bt::FunctionGlobals names(args);
  // When the check fails, copies of the inputs come back unchanged, with a None position staying
  // None, and their labels are set the pandas-2 way.
  if (!bt::check_date_and_code(names, w, symbol, target, logger.get())) {
    Ref r = method(result_frame, n_copy);
    Ref p = is_none(df_position) ? none() : method(df_position, n_copy);
    bt::pandas2_labels(r);
    bt::pandas2_labels(p);
    return truth(args[update_args::return_logger]) ? tuple({r, p, logger}) : tuple({r, p});
  }
  // A None position frame becomes a copy of EMPTY_DF_POSITION.
  w.replace_position_frame(is_none(df_position) ? method(args.global(n_EMPTY_DF_POSITION), n_copy)
                                                : Ref::borrow(df_position));
  const Settings s(args[update_args::allow_loan], args[update_args::broker_fee_percent], args[update_args::exchange_fee_percent],
                   args[update_args::trade_tax_percent], args[update_args::slippage_tick], args[update_args::use_notadj], logger.get());
  // The replay gets no run prices here, which is the nullptr argument.
  bt::replay(names, w, symbol, args[update_args::order], target, init_cash.get(), args[update_args::trade_close], s, nullptr,
             own_one_day);
  // The books are written out, both frames are relabelled, and the result has two items or three
  // depending on return_logger.
  w.ensure_frames();
  bt::pandas2_labels(w.df_result());
  bt::pandas2_labels(w.df_position());
  if (truth(args[update_args::return_logger])) return tuple({w.df_result(), w.df_position(), logger});
  return tuple({w.df_result(), w.df_position()});
}

}  // namespace tarnic::solvane
