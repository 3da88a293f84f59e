// Full runs of `backtest_stock_daily`: the checks of the arguments and of an order frame, and the
// visits of the trading days, from an order frame or from an order function's answers.
#include "solvane.hpp"

#include "backtest/order_frame.hpp"
#include "tarnic/datetime.hpp"

namespace tarnic::solvane {

namespace {

// Interned names of the pandas functions, methods and keywords that this file's pandas path looks
// up; the other names it uses (n_pd, n_copy, n_strftime, ...) come from solvane.hpp.
const Name n_DataFrame("DataFrame"), n_is_datetime64_ns_dtype("is_datetime64_ns_dtype"),
    n_to_datetime("to_datetime"), n_min("min"), n_max("max"), n_iloc("iloc"),
    n_merge("merge"), n_on("on"), n_how("how"), n_fillna("fillna"), n_astype("astype"), n_concat("concat"),
    n_drop_duplicates("drop_duplicates"), n_reset_index("reset_index"), n_drop("drop"), n_isna("isna");

// The first or the last order date as "%Y%m%d", for a range the caller left open.
Ref order_date_text(Args& args, Borrowed dates, const Name& extreme, const char* omitted) {
  // min and max of the DATE column are only taken from datetime64[ns] dates; a column of any other
  // dtype raises the caller's message, which names the open bound.
  if (!truth(call(args.global(n_is_datetime64_ns_dtype), {dates}))) raise_value(omitted);
  // `extreme` is n_min or n_max, so this is dates.min() or dates.max().
  Ref date = method(dates, extreme);
  // No order date at all (no row, or none with a date): there is no range to take.
  if (truth(call(attr(args.global(n_pd), n_isna), {date})))
    raise_value("주문 데이터프레임에 날짜가 없음: start_date와 end_date를 모두 입력해야 함");
  // A minimum Timestamp of 2024-01-02 gives "20240102", the text form handed on to the price
  // request.
  return method(date, n_strftime, {str("%Y%m%d")});
}

// Declared ahead because order_frame_run falls back to it before its definition.
void order_frame_visits(Args& args, FramePair& w, const Settings& s, RunPrices& prices, const Ref& df_price,
                        Ref df_order, PyObject* symbol, PyObject* init_cash, PyObject* close_on_end);

// Two paths. If OrderArrays::read accepts the frame, prices are requested for arrays.start and
// arrays.end and plan() builds the visits. When plan() refuses these prices, the pandas visits run
// instead, on the caller's frame borrowed unchanged. If read refuses, the frame is copied, checked
// and normalised through pandas, and the open bounds are filled from its own dates.
void order_frame_run(Args& args, FramePair& w, const Settings& s, PyObject* symbol, PyObject* order, PyObject* start_date,
                     PyObject* end_date, PyObject* init_cash, PyObject* close_on_end) {
  Ref pd = args.global(n_pd);
  OrderArrays arrays;
  if (arrays.read(args, order, start_date, end_date)) {
    Ref df_price = call(args.global(n_daily_stock), {symbol, arrays.start, arrays.end});
    RunPrices prices(df_price, s.use_notadj);
    w.expect_rows(prices.dates().size());
    std::vector<Visit> visits;
    if (arrays.plan(args, df_price, prices, visits)) {
      // Only the visit on the last planned day can close the position. With visits on days 2, 5
      // and 9 and close_on_end true, only day 9 gets trade_close.
      const int64_t end_ns = visits.back().date_ns;
      for (const Visit& v : visits) {
        // No timestamp is given, so VisitDay makes one only if something asks for it.
        VisitDay day(v.date_ns, nullptr);
        const bool trade_close = truth(close_on_end) && v.date_ns == end_ns;
        visit(args, w, s, prices, symbol, integer(v.order).get(), day, trade_close, init_cash);
      }
      return;
    }
    // The order frame is as the pandas steps below would have made it; the prices go that way.
    order_frame_visits(args, w, s, prices, df_price, Ref::borrow(order), symbol, init_cash, close_on_end);
    return;
  }
  // A copy, so the DATE reassignments below never touch the caller's frame.
  Ref df_order = method(order, n_copy);
  bt::check_order_columns(bt::FunctionGlobals(args), df_order, false);
  if (!truth(call(args.global(n_is_datetime64_ns_dtype), {item(df_order, "DATE")}))) {
    // Any Exception from pd.to_datetime becomes a ValueError with the date-format message, raised
    // while the original error is set. Errors outside Exception, such as KeyboardInterrupt,
    // propagate unchanged.
    try {
      Ref converted = call(attr(pd, n_to_datetime), {item(df_order, "DATE")});
      set_item(df_order, "DATE", converted);
    } catch (const ErrorAlreadySet&) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
      SavedError conversion;
      raise_during(PyExc_ValueError, bt::kDateFormat, conversion);
    }
  }
  {
    Ref dates = item(df_order, "DATE");
    // order_dates may hand back the same Series; the column is only reassigned when a different
    // object came back.
    Ref taken = bt::order_dates(pd, dates);
    if (taken.get() != dates.get()) set_item(df_order, "DATE", taken);
  }
  // Made the way of pandas 3 (dates of another unit, as pandas 3 makes microseconds from texts;
  // texts of the str dtype), the frame is taken as its pandas 2 equivalent.
  df_order = bt::plain_frame(df_order);
  Ref dates = item(df_order, "DATE");
  // The duplicate and weekend checks run after plain_frame, so they see the normalised dates.
  bt::check_no_duplicate_date(dates);
  bt::check_no_weekend(dates);

  // An explicit start_date or end_date is passed to the price request as given; only None is
  // filled from the order dates.
  Ref start = is_none(start_date)
                  ? order_date_text(args, dates, n_min, "start_date가 None이면 DATE열은 문자열 또는 datetime64[ns]형이어야 함")
                  : Ref::borrow(start_date);
  Ref end = is_none(end_date)
                ? order_date_text(args, dates, n_max, "end_date가 None이면 DATE열은 문자열 또는 datetime64[ns]형이어야 함")
                : Ref::borrow(end_date);

  Ref df_price = call(args.global(n_daily_stock), {symbol, start, end});
  RunPrices prices(df_price, s.use_notadj);
  w.expect_rows(prices.dates().size());
  order_frame_visits(args, w, s, prices, df_price, df_order, symbol, init_cash, close_on_end);
}

// The visits of a checked order frame over the run's prices, through pandas.
void order_frame_visits(Args& args, FramePair& w, const Settings& s, RunPrices& prices, const Ref& df_price,
                        Ref df_order, PyObject* symbol, PyObject* init_cash, PyObject* close_on_end) {
  Ref pd = args.global(n_pd);
  Ref df_close = item(df_price, list_of_str({"DATE", "SYMBOL", "CLOSE"}));
  // No trading day in the range: nothing to take the first and last day from.
  if (length(df_close) == 0) raise_value(kNoPrice);
  Ref close_dates = item(df_close, "DATE");
  Ref close_iloc = attr(close_dates, n_iloc);
  Ref start_ts = item(close_iloc, integer(0));
  Ref end_ts = item(close_iloc, integer(-1));

  Ref order_dates = item(df_order, "DATE");
  // Orders dated before the first or after the last trading day are dropped silently, with no
  // error.
  Ref outside =
      check(PyNumber_Or(compare(order_dates, start_ts, Py_LT).get(), compare(order_dates, end_ts, Py_GT).get()));
  df_order = item(df_order, check(PyNumber_Invert(outside.get())));
  // Order dates left inside the range that are not trading days raise. An order on a weekday
  // holiday within the range is in order_set but not in close_set.
  Ref order_set = check(PySet_New(item(df_order, "DATE").get()));
  Ref close_set = check(PySet_New(close_dates.get()));
  Ref date_error = check(PyNumber_Subtract(order_set.get(), close_set.get()));
  if (length(date_error) > 0) raise_utf8(PyExc_Exception, "주문 데이터프레임에 주문 불가능 날자 포함");

  // The left merge keeps every trading day. Days without an order get NaN, so they are filled with
  // 0 and ORDER is cast back to int64 from the float the NaN forced.
  Ref df = call(attr(pd, n_merge), {df_close, df_order}, {{n_on, str("DATE")}, {n_how, str("left")}});
  df = method(df, n_fillna, {integer(0)});
  set_item(df, "ORDER", method(item(df, "ORDER"), n_astype, {str("int64")}));
  Ref df_dates = item(df, "DATE");
  Ref df_start_date = item(df, compare(df_dates, start_ts, Py_EQ));
  Ref df_nonzero_order = item(df, compare(item(df, "ORDER"), integer(0), Py_NE));
  Ref df_end_date = item(df, compare(df_dates, end_ts, Py_EQ));
  // Only the first day, the days with a nonzero order and the last day are visited. For days 2, 3,
  // 4 and 5 with an order on day 3, rows 2, 3, 5 and 5 result. drop_duplicates removes the second
  // day-5 row, keeping its first occurrence.
  df = call(attr(pd, n_concat), {list({df_start_date, df_nonzero_order, df_end_date})});
  df = method(method(df, n_drop_duplicates), n_reset_index, {}, {{n_drop, Py_True}});

  Ref stamps = tolist(item(df, "DATE"));
  Ref orders = tolist(item(df, "ORDER"));
  // The two lists are indexed together below, so their lengths must agree.
  check_rows(orders, PyList_GET_SIZE(stamps.get()), "ORDER");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(stamps.get()); ++i) {
    PyObject* date_i_ts = PyList_GET_ITEM(stamps.get(), i);
    PyObject* order_i = PyList_GET_ITEM(orders.get(), i);
    const bool trade_close = truth(close_on_end) && equals(date_i_ts, end_ts);
    // The price frame's own Timestamp is passed as given, so VisitDay makes none.
    VisitDay day(0, date_i_ts);
    visit(args, w, s, prices, symbol, order_i, day, trade_close, init_cash);
  }
}

void order_function_run(Args& args, FramePair& w, const Settings& s, PyObject* symbol, PyObject* trade_func,
                        PyObject* start_date, PyObject* end_date, PyObject* init_cash, PyObject* close_on_end) {
  static const char* const expected[5] = {"symbol", "date", "df_result", "df_position", "logger"};
  static const char* const messages[5] = {
      "order 함수의 첫번째 인수이름이 symbol 아님", "order 함수의 두번째 인수이름이 date 아님",
      "order 함수의 세번째 인수이름이 df_result 아님", "order 함수의 네번째 인수이름이 df_position 아님",
      "order 함수의 다섯번째 인수이름이 logger 아님"};
  const bt::FunctionGlobals names(args);
  // The first five parameter names must match `expected` in order. Each mismatch has its own
  // message, and fewer than five parameters raise the last argument's message.
  bt::check_order_function_params(names, trade_func, expected, messages, 5, "order 함수의 인수개수가 5 미만");
  bt::DateRange range = bt::order_function_range(names, start_date, end_date);
  Ref start_dt = std::move(range.start);
  Ref end_dt = std::move(range.end);

  Ref df_price = call(args.global(n_daily_stock), {symbol, start_dt, end_dt});
  RunPrices prices(df_price, s.use_notadj);
  const std::vector<int64_t>& days = prices.dates();
  const Py_ssize_t n = static_cast<Py_ssize_t>(days.size());
  w.expect_rows(days.size());
  // No trading day in the range: no last day to take.
  if (n == 0) raise_value(kNoPrice);
  // Timestamps are made as visits need them, unless the prices' dates are of another unit (a
  // replaced update then gets them as the price frame holds them).
  Ref stamps;
  // Timestamps are taken from the frame only when DATE is not nanosecond-based. Otherwise stamps
  // stays empty and each VisitDay makes its own.
  if (dtype_of(df_price, "DATE") != "<M8[ns]") {
    stamps = tolist(item(df_price, "DATE"));
    check_rows(stamps, n, "DATE");
  }
  // If end_date falls after the last trading day, for example on a Saturday after a Friday, end_dt
  // moves to that day and is logged. Without the move no day would equal end_dt, and the close
  // would never trade.
  Ref end_new = date_object(bt::day_of_ns(days[n - 1]));
  if (truth(compare(end_new, end_dt, Py_NE))) {
    bt::log_end_moved(s.logger, end_dt, end_new);
    end_dt = end_new;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref date_i = date_object(bt::day_of_ns(days[i]));
    w.expose();
    // The order function gets the frames as they stand after the earlier visits; its answer goes
    // to visit() unchecked here.
    Ref order_i = call(trade_func, {symbol, date_i, w.df_result(), w.df_position(), s.logger});
    const bool trade_close = truth(close_on_end) && truth(compare(date_i, end_dt, Py_EQ));
    // The date already made for the order function is passed on, so VisitDay does not build it
    // again.
    VisitDay day(days[static_cast<size_t>(i)], stamps ? PyList_GET_ITEM(stamps.get(), i) : nullptr, date_i.get());
    visit(args, w, s, prices, symbol, order_i.get(), day, trade_close, init_cash);
  }
}

// Both frames get their pandas 2 labels first. The tuple follows the flags in the order result,
// position, logger: with return_position false and return_logger true the answer is (df_result,
// logger).
Ref run_shape(PyObject* return_position, PyObject* return_logger, Borrowed df_result, Borrowed df_position, Borrowed logger) {
  bt::pandas2_labels(df_result);
  bt::pandas2_labels(df_position);
  if (truth(return_position)) {
    if (truth(return_logger)) return tuple({df_result, df_position, logger});
    return tuple({df_result, df_position});
  }
  if (truth(return_logger)) return tuple({df_result, logger});
  return Ref::borrow(df_result.p);
}

}  // namespace

Ref run_body(Args& args) {
  PyObject* symbol = args[run_args::symbol];
  PyObject* order = args[run_args::order];
  PyObject* init_cash = args[run_args::init_cash];
  Ref logger = make_logger(args, args[run_args::logger], args[run_args::logname], args[run_args::logpath], args[run_args::loglevel]);

  // An unknown symbol is not an error. It warns, logs and returns the shaped result with None
  // frames, before any argument checks or price request.
  if (!contains(call(args.global(n__get_stock_symbols)), symbol)) {
    Ref msg = concat(str(kInvalidSymbol), symbol);
    warn(args, msg, n_TarnicInvalidSymbol);
    // The run has no single date: this line has none.
    method(logger, n_warning, {concat(str("<TarnicInvalidSymbol> "), msg)});
    return run_shape(args[run_args::return_position], args[run_args::return_logger], Py_None, Py_None, logger);
  }

  // The cash and cost checks come before any prices are requested.
  bt::check_init_cash(init_cash);
  check_costs(args[run_args::broker_fee_percent], args[run_args::exchange_fee_percent], args[run_args::trade_tax_percent], args[run_args::slippage_tick]);

  FramePair w(args.global(n_pd));
  // Copies, so the visits never modify the module's EMPTY_DF_RESULT and EMPTY_DF_POSITION
  // templates.
  Ref empty_result = method(args.global(n_EMPTY_DF_RESULT), n_copy);
  Ref empty_position = method(args.global(n_EMPTY_DF_POSITION), n_copy);
  w.set_frames(std::move(empty_result), std::move(empty_position));  // the run keeps no other hold on them
  const Settings s(args[run_args::allow_loan], args[run_args::broker_fee_percent], args[run_args::exchange_fee_percent],
                   args[run_args::trade_tax_percent], args[run_args::slippage_tick], args[run_args::use_notadj], logger.get());
  PyObject* close_on_end = args[run_args::close_on_end];

  // A DataFrame is tested first; any other callable is taken as an order function, and everything
  // else raises ValueError.
  if (is_instance(order, attr(args.global(n_pd), n_DataFrame))) {
    order_frame_run(args, w, s, symbol, order, args[run_args::start_date], args[run_args::end_date], init_cash, close_on_end);
  } else if (PyCallable_Check(order)) {
    order_function_run(args, w, s, symbol, order, args[run_args::start_date], args[run_args::end_date], init_cash, close_on_end);
  } else {
    raise_value(bt::kOrderNeitherFrameNorFunction);
  }
  // ensure_frames runs before the pair's frames are read for the returned result.
  w.ensure_frames();
  return run_shape(args[run_args::return_position], args[run_args::return_logger], w.df_result(), w.df_position(), logger);
}

}  // namespace tarnic::solvane
