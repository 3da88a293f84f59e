// Full runs of the portfolio backtest (backtest_stock_port_daily): over the trading days of the
// calendar stock, each visited day handed to the day update with the orders of an order frame or
// of an order function.
#include "portfolio.hpp"

#include "backtest/frames/columns.hpp"
#include "backtest/order_frame.hpp"
#include "backtest/run_record.hpp"
#include "state.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include <utility>
#include <vector>

namespace tarnic::portfolio {

namespace {

const Name n_DataFrame("DataFrame"),
    n_is_datetime64_ns_dtype("is_datetime64_ns_dtype"), n_is_string_dtype("is_string_dtype"),
    n_to_datetime("to_datetime"), n_isna("isna"),
    n_to_numpy("to_numpy"), n_Series("Series"),
    // keywords of the day update
    n_symbols_and_orders("symbols_and_orders"), n_dict_df_result("dict_df_result"),
    n_dict_df_position("dict_df_position"), n_init_cash("init_cash"), n_trade_close("trade_close"),
    n_allow_loan("allow_loan"), n_broker_fee_percent("broker_fee_percent"),
    n_exchange_fee_percent("exchange_fee_percent"), n_trade_tax_percent("trade_tax_percent"),
    n_slippage_tick("slippage_tick");

constexpr const char* kCalendarSymbol = "005930";

// The state of a run and the call of the day update on it. The day update is an optimisation of
// the loop over the dictionaries: while the module's functions are its own and the dictionaries
// handed to the order function are proven to hold what the books hold, the days are stepped on
// the engine's books (PortState) and the dictionaries are built only when somebody is to see
// them. Otherwise the books are read back from the dictionaries where these are as the module
// makes them, or the day runs on the dictionaries as they stand.
struct Run {
  Args& args;
  Ref logger;
  // The tests' hooks (none in a user's process), looked up once a run.
  const bt::RunHooks* hooks = bt::run_hooks();
  Ref results = dict();
  Ref positions = dict();
  std::unique_ptr<bt::Settings> steps;
  std::unique_ptr<PortState> state;
  bool state_current = true;  // the books hold the run
  bool dicts_current = true;  // the dictionaries hold the run
  // The order function saw the dictionaries since the books last went on: they are checked once,
  // before the books go on (what it changed and put back in between is as if never changed).
  bool seen_since = false;
  // The days the run handed to the day update, by where they were kept: the books are an
  // optimisation that must not fall back without a reason, and the tests read these to tell.
  size_t books_days = 0, dictionary_days = 0;

  // The calendar's span is known: the books can be set up.
  void begin(int64_t first_day, int64_t last_day, size_t days) {
    using namespace run_args;
    steps = std::make_unique<bt::Settings>(Py_True, args[broker_fee_percent], args[exchange_fee_percent],
                                           args[trade_tax_percent], args[slippage_tick], args[use_notadj], logger.get());
    state = std::make_unique<PortState>(args, args[init_cash], args[allow_loan], *steps, first_day, last_day, days);
    state->count_holders(results, positions);
  }

  // Whether the day can go on the books: they hold the run and nothing handed out since was
  // changed, or they could be read back from the dictionaries.
  bool on_books() {
    const bool seen = seen_since;
    seen_since = false;
    // A frame the books cannot read counts as changed: the dictionaries' day says what is wrong
    // with it, when it comes to it.
    if (state_current &&
        (!seen || unless_raised(PyExc_Exception, false, [&] { return state->unchanged(results, positions); })))
      return state->fast(args);
    state_current = state->load(results, positions);
    return state_current && state->fast(args);
  }

  void update(Borrowed symbols_and_orders, Borrowed date, bool trade_close) {
    update(symbols_and_orders, DayStamp(date.p), trade_close);
  }

  void update(Borrowed symbols_and_orders, const DayStamp& day, bool trade_close) {
    using namespace run_args;
    Ref update_fn = args.global(n_backtest_update_stock_port_daily);
    if (run_names().own(bt::FunctionGlobals(args)) && on_books()) {
      // The dictionaries are made anew after the day: let go of first, the frames nobody else
      // holds go with them, and the books need not copy the rows those viewed.
      results = Ref();
      positions = Ref();
      dicts_current = false;
      state->let_go_shown();
      ++books_days;
      state->day(args, symbols_and_orders.p, day, trade_close);
      return;
    }
    ++dictionary_days;
    const Ref date = day.stamp();
    show();
    seen_since = false;
    // The dictionaries hold the run from here: the books hold none of their frames.
    state->clear();
    state_current = false;
    Ref out;
    if (function_decl(update_fn.get()) == &update_decl)
      out = own_update(update_fn, symbols_and_orders, date, trade_close);
    else
      out = call(update_fn, {},
                 {{n_symbols_and_orders, symbols_and_orders},
                  {n_date, date},
                  {n_dict_df_result, results},
                  {n_dict_df_position, positions},
                  {n_init_cash, args[init_cash]},
                  {n_trade_close, boolean(trade_close)},
                  {n_allow_loan, args[allow_loan]},
                  {n_broker_fee_percent, args[broker_fee_percent]},
                  {n_exchange_fee_percent, args[exchange_fee_percent]},
                  {n_trade_tax_percent, args[trade_tax_percent]},
                  {n_slippage_tick, args[slippage_tick]},
                  {n_use_notadj, args[use_notadj]},
                  {n_logger, logger}});
    Ref pair[2];
    unpack_exact(out.get(), pair, 2);
    for (const Ref& value : pair)
      if (!PyDict_CheckExact(value.get())) raise_expected("dict", value.get());
    results = pair[0];
    positions = pair[1];
    state_current = false;
  }

  // The module's own day update on the dictionaries, with the arguments the run passes it (checked
  // by the run already); its closing day closes every held stock. Each filled by its name.
  Ref own_update(const Ref& update_fn, Borrowed symbols_and_orders, Borrowed date, bool trade_close) {
    namespace day = update_args;
    Ref values[day::kCount];
    values[day::symbols_and_orders] = Ref::borrow(symbols_and_orders.p);
    values[day::date] = Ref::borrow(date.p);
    values[day::dict_df_result] = results;
    values[day::dict_df_position] = positions;
    values[day::init_cash] = Ref::borrow(args[run_args::init_cash]);
    values[day::trade_close] = boolean(trade_close);
    values[day::allow_loan] = Ref::borrow(args[run_args::allow_loan]);
    values[day::broker_fee_percent] = Ref::borrow(args[run_args::broker_fee_percent]);
    values[day::exchange_fee_percent] = Ref::borrow(args[run_args::exchange_fee_percent]);
    values[day::trade_tax_percent] = Ref::borrow(args[run_args::trade_tax_percent]);
    values[day::slippage_tick] = Ref::borrow(args[run_args::slippage_tick]);
    values[day::use_notadj] = Ref::borrow(args[run_args::use_notadj]);
    values[day::logger] = logger;
    values[day::logname] = Ref::borrow(Py_None);
    values[day::logpath] = Ref::borrow(Py_None);
    values[day::loglevel] = Ref::borrow(Py_None);
    values[day::return_logger] = Ref::borrow(Py_False);
    // A parameter added to the day update and not filled above would reach it as null.
    for (const Ref& value : values)
      if (!value) raise(PyExc_SystemError, "the portfolio day update has a parameter its run does not fill");
    Args update_args{reinterpret_cast<FunctionObject*>(update_fn.get()), values};
    return update_day(update_args, trade_close);
  }

  // The dictionaries as the order function and the caller see them. Shown again, their frames
  // are checked again afterwards.
  void show() {
    if (!dicts_current) {
      state->show(results, positions);
      dicts_current = true;
    } else if (state_current && state) {
      state->expose();
    }
  }

  // After the order function saw the dictionaries: the books go on only if nothing was changed,
  // which the next update asks.
  void seen() {
    if (state_current) seen_since = true;
  }
};

// The smallest or largest order date as the calendar request takes it.
Ref edge_of_dates(Args& args, Borrowed dates, bool largest, const char* argument) {
  if (truth(call(args.global(n_is_datetime64_ns_dtype), {dates}))) {
    Ref value = method(dates, largest ? n_max : n_min);
    if (truth(call(attr(args.global(n_pd), n_isna), {value}))) raise_value(kNoOrderDate);
    return method(value, n_strftime, {str("%Y%m%d")});
  }
  if (truth(call(args.global(n_is_string_dtype), {dates}))) return method(dates, largest ? n_max : n_min);
  raise_value(std::string(argument).append("가 None이면 DATE열은 문자열 또는 datetime64[ns]형이어야 함").c_str());
}

// Orders are placed on days: a date at a time of day would match no day of the calendar, and its
// orders would be dropped without a word (a date in a time zone is refused by bt::order_dates).
constexpr const char* kTimeOfDay = "날짜 열 'DATE'에 시각 포함";

void check_no_time_of_day(Borrowed df_order) {
  for (int64_t ns : ns_column(df_order, "DATE"))
    if (ns != bt::kNaT && ns % bt::kNsPerDay != 0) raise_value(kTimeOfDay);
}

// A step of the DATE conversion; whatever it raises becomes the refusal of the column's format.
template <class Fn>
Ref converting(Fn&& step) {
  try {
    return step();
  } catch (const ErrorAlreadySet&) {
    clear_expected(PyExc_Exception);
    raise_value(bt::kDateFormat);
  }
}

// The trading days of the calendar stock between the two dates, and how many there are (asked
// once: whatever is read of the dates is checked against that count); an empty calendar is
// refused.
Ref calendar_days(Args& args, Borrowed start, Borrowed end, Py_ssize_t& days) {
  Ref calendar = call(args.global(n_daily_stock), {str(kCalendarSymbol), start, end});
  Ref dates = attr(calendar, n_DATE);
  days = length(dates);
  if (days == 0) raise_value(kEmptyCalendar);
  return dates;
}

// The timestamps of the calendar's `days` dates, in a list the run alone holds: the list a
// tolist() of other code gives may be held by that code too, and emptied or grown while the run
// calls back into Python.
Ref calendar_stamps(Borrowed dates_ts, Py_ssize_t days) {
  Ref stamps = tolist(dates_ts);
  if (PyList_GET_SIZE(stamps.get()) != days)
    raise(PyExc_ValueError, "calendar of %zd dates gave %zd timestamps", days, PyList_GET_SIZE(stamps.get()));
  return stamps;
}

// The books of a run span the days of its calendar.
void begin_run(Run& run, const std::vector<int64_t>& days) {
  int64_t first = bt::kNaT, last = bt::kNaT;
  for (int64_t ns : days) {
    if (ns == bt::kNaT) continue;
    const int64_t d = bt::day_of_ns(ns);
    first = first == bt::kNaT ? d : std::min(first, d);
    last = last == bt::kNaT ? d : std::max(last, d);
  }
  run.begin(first, last, days.size());
}

void order_frame_run(Args& args, Run& run, PyObject* order, PyObject* start_date, PyObject* end_date) {
  using namespace run_args;
  Ref pd = args.global(n_pd);
  Ref df_order = method(order, n_copy);
  bt::check_order_columns(bt::FunctionGlobals(args), df_order, true);
  if (!truth(call(args.global(n_is_datetime64_ns_dtype), {item(df_order, "DATE")}))) {
    Ref converted = converting([&] { return call(attr(pd, n_to_datetime), {item(df_order, "DATE")}); });
    // A column of another unit (datetime64[s]; pandas 3 makes microseconds from texts) is taken at
    // nanoseconds, like the rest.
    set_item(df_order, "DATE", bt::dates_in_ns(bt::order_dates(pd, converted)));
  } else {
    Ref dates = item(df_order, "DATE");
    Ref taken = bt::order_dates(pd, dates);
    if (taken.get() != dates.get()) set_item(df_order, "DATE", taken);
  }
  check_no_time_of_day(df_order);
  Ref order_dates = item(df_order, "DATE");
  bt::check_no_weekend(order_dates);
  Ref start = is_none(start_date) ? edge_of_dates(args, order_dates, false, "start_date") : Ref::borrow(start_date);
  Ref end = is_none(end_date) ? edge_of_dates(args, order_dates, true, "end_date") : Ref::borrow(end_date);

  Py_ssize_t calendar_size = 0;
  Ref dates_ts = calendar_days(args, start, end, calendar_size);
  const std::vector<int64_t> calendar_ns = ns_series(dates_ts, calendar_size, "DATE");
  // A calendar of plain datetime64[ns] dates is stepped on its nanoseconds: its timestamps are
  // made only where code is to see one.
  bool plain = equals(text_of(attr(dates_ts, n_dtype)), str("datetime64[ns]"));
  for (int64_t ns : calendar_ns) plain = plain && ns != bt::kNaT;
  Ref stamps;
  auto take_stamps = [&] { stamps = calendar_stamps(dates_ts, calendar_size); };
  if (!plain) take_stamps();
  begin_run(run, calendar_ns);
  // The run's untouched stocks are written in stretches, unless the tests' hooks say otherwise
  // (they compare both ways).
  if (!run.hooks || run.hooks->defer_untouched()) run.state->defer_untouched();
  set_item(df_order, "ORDER", method(item(df_order, "ORDER"), n_astype, {str("int64")}));

  // The rows of each day, in frame order; every column read against one row count.
  const Py_ssize_t rows = row_count(df_order);
  const std::vector<int64_t> row_ns = ns_column(df_order, "DATE", rows);
  Ref codes = method(item(df_order, "SYMBOL"), n_to_numpy);
  check_rows(codes, rows, "SYMBOL");
  Ref quantities = method(item(df_order, "ORDER"), n_to_numpy);
  check_rows(quantities, rows, "ORDER");
  // (date, row) of the dated rows, by date and then frame order
  std::vector<std::pair<int64_t, Py_ssize_t>> by_day;
  by_day.reserve(row_ns.size());
  for (Py_ssize_t i = 0; i < rows; ++i)
    if (row_ns[static_cast<size_t>(i)] != bt::kNaT) by_day.emplace_back(row_ns[static_cast<size_t>(i)], i);
  std::sort(by_day.begin(), by_day.end());

  // Rows on a weekday without trading inside the range are not run: say so, row by row.
  {
    std::vector<int64_t> trading(calendar_ns);
    std::sort(trading.begin(), trading.end());
    const int64_t first = days_of_date(call(args.global(n__date2dt), {start}).get());
    const int64_t last = days_of_date(call(args.global(n__date2dt), {end}).get());
    for (Py_ssize_t i = 0; i < rows; ++i) {
      const int64_t ns = row_ns[static_cast<size_t>(i)];
      if (ns == bt::kNaT || std::binary_search(trading.begin(), trading.end(), ns)) continue;
      const int64_t d = bt::day_of_ns(ns);
      if (d < first || d > last) continue;
      Ref code = check(PySequence_GetItem(codes.get(), i));
      Ref quantity = check(PySequence_GetItem(quantities.get(), i));
      Ref line = concat(str("[" + bt::iso_date(d) + "] " + kNoTradingDay), text_of(code));
      line = concat(concat(line, str(", 주문수량: ")), text_of(quantity));
      method(run.logger, n_warning, {line});
    }
  }

  const size_t days = calendar_ns.size();
  const std::function<Ref(Py_ssize_t)> stamp_at = [&](Py_ssize_t at) -> Ref {
    if (!stamps) take_stamps();
    return Ref::borrow(PyList_GET_ITEM(stamps.get(), at));
  };
  for (size_t k = 0; k < days; ++k) {
    const Py_ssize_t at = static_cast<Py_ssize_t>(k);
    // Two plain dates are equal as their nanoseconds are.
    const bool trade_close =
        truth(args[close_on_end]) &&
        (plain ? calendar_ns[k] == calendar_ns[days - 1]
               : equals(stamp_at(at), stamp_at(static_cast<Py_ssize_t>(days) - 1)));
    Ref pairs = check(PyList_New(0));
    const int64_t day_ns = calendar_ns[k];
    auto found = std::lower_bound(by_day.begin(), by_day.end(), std::make_pair(day_ns, Py_ssize_t{0}));
    for (; found != by_day.end() && found->first == day_ns; ++found) {
      const Py_ssize_t i = found->second;
      Ref pair = tuple({check(PySequence_GetItem(codes.get(), i)), check(PySequence_GetItem(quantities.get(), i))});
      check_int(PyList_Append(pairs.get(), pair.get()));
    }
    if (plain) {
      run.update(pairs, DayStamp(calendar_ns[k], stamp_at, at), trade_close);
    } else {
      const Ref stamp = stamp_at(at);
      run.update(pairs, DayStamp(stamp.get()), trade_close);
    }
  }
}

constexpr const char* kParamNames[4] = {"date", "dict_df_result", "dict_df_position", "logger"};
constexpr const char* kParamMessages[4] = {
    "order 함수의 첫번째 인수이름이 date 아님", "order 함수의 두번째 인수이름이 dict_df_result 아님",
    "order 함수의 세번째 인수이름이 dict_df_position 아님", "order 함수의 네번째 인수이름이 logger 아님"};

void order_function_run(Args& args, Run& run, PyObject* trade_func, PyObject* start_date, PyObject* end_date) {
  using namespace run_args;
  const bt::FunctionGlobals names(args);
  bt::check_order_function_params(names, trade_func, kParamNames, kParamMessages, 4, "order 함수의 인수개수가 4 미만");
  bt::DateRange range = bt::order_function_range(names, start_date, end_date);
  Ref start_dt = std::move(range.start);
  Ref end_dt = std::move(range.end);

  Py_ssize_t days = 0;
  Ref dates_ts = calendar_days(args, start_dt, end_dt, days);
  // A pandas Series of plain datetime64[ns] dates gives its days without asking each timestamp,
  // and its timestamps (each what tolist() makes of its value) are made only where code is to see
  // one; any other calendar is taken timestamp by timestamp.
  const bool ns_dtype = equals(text_of(attr(dates_ts, n_dtype)), str("datetime64[ns]"));
  bool plain = ns_dtype && reinterpret_cast<PyObject*>(Py_TYPE(dates_ts.get())) == attr(args.global(n_pd), n_Series).get();
  Ref stamps;
  if (!plain) stamps = calendar_stamps(dates_ts, days);
  std::vector<int64_t> calendar_ns = ns_series(dates_ts, days, "DATE");
  for (int64_t ns : calendar_ns) plain = plain && ns != bt::kNaT;
  if (!plain && !stamps) stamps = calendar_stamps(dates_ts, days);
  const std::function<Ref(Py_ssize_t)> stamp_at = [&](Py_ssize_t at) -> Ref {
    if (!stamps) stamps = calendar_stamps(dates_ts, days);
    return Ref::borrow(PyList_GET_ITEM(stamps.get(), at));
  };
  begin_run(run, calendar_ns);
  auto day_of = [&](PyObject* stamp) { return method(method(stamp, n_to_pydatetime), n_date); };
  if (!ns_dtype) calendar_ns.clear();
  const Ref timestamp_type = attr(args.global(n_pd), n_Timestamp);
  Ref end_new = plain ? date_object(bt::day_of_ns(calendar_ns[static_cast<size_t>(days - 1)]))
                      : day_of(PyList_GET_ITEM(stamps.get(), days - 1));
  if (check_int(PyObject_RichCompareBool(end_new.get(), end_dt.get(), Py_NE)) == 1) {
    bt::log_end_moved(run.logger.get(), end_dt, end_new);
    end_dt = end_new;
  }

  for (Py_ssize_t k = 0; k < days; ++k) {
    Ref date_i_ts = plain ? Ref() : Ref::borrow(PyList_GET_ITEM(stamps.get(), k));
    const bool native_day = plain || (!calendar_ns.empty() && calendar_ns[static_cast<size_t>(k)] != bt::kNaT &&
                                      reinterpret_cast<PyObject*>(Py_TYPE(date_i_ts.get())) == timestamp_type.get());
    const int64_t day = native_day ? bt::day_of_ns(calendar_ns[static_cast<size_t>(k)]) : 0;
    Ref date_i_dt = native_day ? date_object(day) : day_of(date_i_ts.get());
    run.show();
    Ref answer = call(trade_func, {date_i_dt, run.results, run.positions, run.logger});
    run.seen();
    // taken once: an iterator of pairs serves as well as a list
    Ref items = is_none(answer) ? check(PyList_New(0)) : check(PySequence_List(answer.get()));
    Ref stock_symbols = call(args.global(n__get_stock_symbols));
    std::string head;  // "[day] ", made for the first unknown code
    std::vector<uint8_t> drop(static_cast<size_t>(PyList_GET_SIZE(items.get())), 0);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      Ref pair[2];
      unpack_exact(PyList_GET_ITEM(items.get(), i), pair, 2);
      if (check_int(PySequence_Contains(stock_symbols.get(), pair[0].get())) == 1) continue;
      if (head.empty())
        head = "[" + (native_day ? bt::iso_date(day) : std::string(utf8(method(date_i_dt, n_strftime, {str("%Y-%m-%d")})))) +
               "] ";
      warn_and_log(args, run.logger.get(), concat(str(kInvalidSymbol), text_of(pair[0])), n_TarnicInvalidSymbol, head);
      drop[static_cast<size_t>(i)] = 1;
    }
    Ref filtered = check(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()) && i < static_cast<Py_ssize_t>(drop.size()); ++i)
      if (!drop[static_cast<size_t>(i)]) check_int(PyList_Append(filtered.get(), PyList_GET_ITEM(items.get(), i)));
    const bool last_day = check_int(PyObject_RichCompareBool(date_i_dt.get(), end_dt.get(), Py_EQ)) == 1;
    if (!last_day && PyList_GET_SIZE(filtered.get()) == 0) continue;
    const bool trade_close = truth(args[close_on_end]) && last_day;
    if (plain)
      run.update(filtered, DayStamp(calendar_ns[static_cast<size_t>(k)], stamp_at, k), trade_close);
    else
      run.update(filtered, date_i_ts, trade_close);
  }
}

Ref run_shape(PyObject* return_position, PyObject* return_logger, const Run& run) {
  bt::pandas2_labels(run.results);
  bt::pandas2_labels(run.positions);
  if (truth(return_position)) {
    if (truth(return_logger)) return tuple({run.results, run.positions, run.logger});
    return tuple({run.results, run.positions});
  }
  if (truth(return_logger)) return tuple({run.results, run.logger});
  return run.results;
}

Ref run_days(Args& args, Run& run) {
  using namespace run_args;
  bt::check_init_cash(args[init_cash]);
  bt::check_costs(args[broker_fee_percent], args[exchange_fee_percent], args[trade_tax_percent], args[slippage_tick]);

  PyObject* given = args[order];
  if (is_instance(Ref::borrow(given), attr(args.global(n_pd), n_DataFrame))) {
    order_frame_run(args, run, given, args[start_date], args[end_date]);
  } else if (PyCallable_Check(given)) {
    order_function_run(args, run, given, args[start_date], args[end_date]);
  } else {
    raise_value(bt::kOrderNeitherFrameNorFunction);
  }
  run.show();
  return run_shape(args[return_position], args[return_logger], run);
}

// Where the days of the run just ended were kept, for the tests' hooks: the books must hold
// where they should, and a day that quietly went to the dictionaries shows in no frame.
void note_days(const Run& run) {
  if (!run.hooks) return;
  run.hooks->record(bt::RunRecord{run.books_days, run.dictionary_days, run.state ? run.state->deferred_days() : 0});
}

}  // namespace

Ref run_body(Args& args) {
  Run run{args, make_logger(args, args[run_args::logger], args[run_args::logname], args[run_args::logpath],
                            args[run_args::loglevel])};
  try {
    Ref out = run_days(args, run);
    note_days(run);
    return out;
  } catch (const ErrorAlreadySet&) {
    SavedError error;
    note_days(run);
    error.restore();
    throw;
  }
}

}  // namespace tarnic::portfolio
