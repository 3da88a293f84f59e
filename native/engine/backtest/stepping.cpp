/*
 * Steps one stock of a backtest to a target day. check_date_and_code refuses past dates and
 * unknown codes. replay walks each price row from the last result day to the target, applies the
 * limit refusals and the order on the target day only, and settles each day. It settles on the
 * engine's books, or calls a replaced one-day function on copies of the frames. step_stock chains
 * these steps for a run, while step_without_order settles an order-free day with one price row
 * directly when every check can be answered without calling out. KnownCodes keeps the valid codes
 * until the function behind the name changes.
 */
#include "backtest/stepping.hpp"

#include "backtest/accounting/dates.hpp"
#include "tarnic/array.hpp"
#include "tarnic/datetime.hpp"

#include <cmath>
#include <string>

namespace tarnic::backtest {

namespace {

const Name n_pd("pd"), n_warning("warning"), n_copy("copy"), n__date2dt("_date2dt"),
    n__get_stock_symbols("_get_stock_symbols"), n_daily_stock("daily_stock"),
    n_TarnicInvalidSymbol("TarnicInvalidSymbol"), n_TarnicUpperLimit("TarnicUpperLimit"),
    n_TarnicLowerLimit("TarnicLowerLimit"), n__backtest_update_stock_daily("_backtest_update_stock_daily"),
    n_value("value"), n_Timestamp("Timestamp"),
    // keyword names of the one-day function
    n_symbol("symbol"), n_order("order"), n_date_dt("date_dt"), n_price("price"), n_df_result("df_result"),
    n_df_position("df_position"), n_init_cash("init_cash"), n_trade_close("trade_close"),
    n_allow_loan("allow_loan"), n_broker_fee_percent("broker_fee_percent"),
    n_exchange_fee_percent("exchange_fee_percent"), n_trade_tax_percent("trade_tax_percent"),
    n_slippage_tick("slippage_tick"), n_logger("logger"),
    n_calc_init_cash_from_df_result("calc_init_cash_from_df_result"), n_ticksize("ticksize"),
    n_warnings("warnings"), n_TarnicNotAllowShort("TarnicNotAllowShort"), n_TarnicNotAllowLoan("TarnicNotAllowLoan");

}  // namespace

DayNames& stock_update_names() {
  // Never destroyed: it holds the module's objects for the process.
  static DayNames* names = new DayNames({
      {&n_calc_init_cash_from_df_result, NameUse::stood_in_for},
      {&n__backtest_update_stock_daily, NameUse::called},
      {&n__date2dt, NameUse::called},
      {&n__get_stock_symbols, NameUse::called},
      {&n_daily_stock, NameUse::called},
      {&n_ticksize, NameUse::called},
      {&n_pd, NameUse::called},
      {&n_warnings, NameUse::called},
      {&n_TarnicInvalidSymbol, NameUse::called},
      {&n_TarnicUpperLimit, NameUse::called},
      {&n_TarnicLowerLimit, NameUse::called},
      {&n_TarnicNotAllowShort, NameUse::called},
      {&n_TarnicNotAllowLoan, NameUse::called},
  });
  return *names;
}

constexpr const char* kUpperLimit = "상한가 주식 종목 단축코드: ";
constexpr const char* kLowerLimit = "하한가 주식 종목 단축코드: ";
constexpr const char* kDatePast = "date 값이 과거임";
constexpr const char* kMissingDate = "df_result의 DATE 열에 날짜가 없는 행이 있음";

// init_cash counts only while the books have no last row: the first day starts with it and every
// later day passes 0, so as_long_long is reached on the first day only.
int64_t starting_cash(FramePair& w, PyObject* init_cash) { return w.book().last.has_row ? 0 : as_long_long(init_cash); }

// Settles one day on the books of `w` and writes its log line.
void settle_day(FramePair& w, PyHooks& hooks, int64_t date_ns, uint32_t symbol_id, Borrowed symbol, int64_t order,
                int64_t price, int64_t cash, bool trade_close, const Settings& s) {
  DayReport report;
  // The settle fills `report`. The row is then appended and the pair's state updated, and only
  // after that is the log line written from the report.
  Row row = w.book().settle(date_ns, symbol_id, order, price, cash, trade_close, s.costs, hooks, report);
  w.append(row);
  w.books_changed();
  w.fold_result();
  hooks.day_line(symbol, order, report);
}

// ---- the update ----

// The update's date check and code check; false for a code that is not valid, after its
// warning and log line.
bool KnownCodes::contains(const Globals& names, PyObject* code) {
  // The name is looked up on each call, but the function is called again only when the name holds
  // a different object. For example, three stocks checked on one day call it once.
  Ref function = names.global(n__get_stock_symbols);
  if (!symbols_ || function.get() != function_.get()) {
    symbols_ = call(function);
    function_ = function;
  }
  return tarnic::contains(symbols_, Ref::borrow(code));
}

bool KnownCodes::known_without_calls(const Globals& names, PyObject* code) {
  // The name is looked up only where the codes could answer.
  if (!held_as_set(code) || names.global(n__get_stock_symbols).get() != function_.get()) return false;
  return known_without_calls(code);
}

bool KnownCodes::known_without_calls(PyObject* code) {
  return held_as_set(code) && check_int(PySet_Contains(symbols_.get(), code)) == 1;
}

bool check_date_and_code(const Globals& names, FramePair& w, PyObject* symbol, Target& target, PyObject* logger,
                         KnownCodes* codes) {
  // Dates are checked only when the result has rows. A carried last row with no date raises, and a
  // target on or before the last result day raises, so the same day twice is refused.
  if (w.result().size() > 0) {
    if (w.result().carried_day == CarriedDay::missing_date) raise_utf8(PyExc_ValueError, kMissingDate);
    int64_t last = 0;
    if (w.result().last_day(last) && last >= target.day) raise_utf8(PyExc_ValueError, kDatePast);
  }
  // Without `codes`, _get_stock_symbols is called on every check. An unknown code gets a
  // TarnicInvalidSymbol warning and a refusal log line, and returns false before anything is
  // settled.
  if (codes ? codes->contains(names, symbol) : contains(call(names.global(n__get_stock_symbols)), symbol)) return true;
  Ref msg = concat(str(kInvalidSymbol), symbol);
  warn(names, msg, n_TarnicInvalidSymbol);
  method(logger, n_warning, {refusal_line(target.iso(), "TarnicInvalidSymbol", msg)});
  return false;
}

namespace {

// The sign of an exact int without converting it: an order beyond int64 is still an order.
int sign_of(PyObject* v) {
  int overflow = 0;
  // overflow is +1 or -1 for ints beyond long long, which is exactly the sign; a -1 without
  // overflow may be a real -1 or an error, hence the check.
  const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (x == -1 && !overflow) check_no_error();
  return overflow ? overflow : (x > 0) - (x < 0);
}

}  // namespace

void take_frames(FramePair& w, const Ref& out) {
  Ref pair[2];
  // The returned object is unpacked into two refs, the result frame then the position frame.
  unpack_exact(out.get(), pair, 2);
  w.set_frames(pair[0], pair[1]);
}

// The prices from the last result day (or the target day alone) to the target day, each trading
// day settled in turn; the order applies on the target day only.
void replay(const Globals& names, FramePair& w, PyObject* symbol, PyObject* order, Target& target, PyObject* init_cash,
            PyObject* trade_close, const Settings& s, RunPrices* run_prices, const OneDayCheck& native_one_day) {
  int64_t last_day = 0;
  const bool has_last = w.result().size() > 0 && w.result().last_day(last_day);
  PriceRows own_rows;
  Ref df_close;
  std::unique_ptr<PriceColumns> own_columns;
  // Without run prices, daily_stock is asked for the span from the last result day (or the target
  // alone) to the target. With run prices, the rows come from the run's shared table. An empty
  // span raises the kNoPrice ValueError that is_no_price recognises.
  if (!run_prices) {
    Ref start = has_last ? date_object(last_day) : target.date;
    df_close = call(names.global(n_daily_stock), {symbol, start, target.date});
    own_rows = read_price_rows(df_close, has_last, last_day);
  }
  const PriceRows& rows = run_prices ? run_prices->rows(has_last, last_day, target.day) : own_rows;
  if (rows.date.empty()) raise_utf8(PyExc_ValueError, kNoPrice);
  // Rows are reserved only on the own-prices path: the current size plus one per price day.
  if (!run_prices) w.expect_rows(static_cast<size_t>(w.result().size()) + rows.date.size());
  const PriceColumns& columns =
      run_prices ? run_prices->columns() : *(own_columns = std::make_unique<PriceColumns>(df_close, s.use_notadj));

  auto refuse_limit = [&](const char* message, const Name& category, const char* category_name) {
    Ref msg = concat(str(message), symbol);
    warn(names, msg, category);
    method(s.logger, n_warning, {refusal_line(target.iso(), category_name, msg)});
  };

  PyHooks hooks(names, s.logger, s.allow_loan, &s);
  const uint32_t sym = w.symbols().intern(symbol);
  bool copied = false;
  for (size_t i = 0; i < rows.date.size(); ++i) {
    if (rows.date[i] == kNaT) raise_utf8(PyExc_ValueError, "NaTType does not support date");
    const int64_t day = day_of_ns(rows.date[i]);
    const Py_ssize_t src = rows.source[i];
    const int64_t price_i = columns.closes.at(src);
    // The order as its sign until it is sent: an order dropped on this day is never converted.
    int order_sign = day == target.day ? sign_of(order) : 0;
    // An upper-limit row refuses only buys and a lower-limit row only sells; the day is still
    // settled, with order 0. For example, an order of 10 on an upper-limit day gives a warning and
    // a log line, then settles with order_i 0.
    if (columns.codes.upper(src) && order_sign > 0) {
      refuse_limit(kUpperLimit, n_TarnicUpperLimit, "TarnicUpperLimit");
      order_sign = 0;
    }
    if (columns.codes.lower(src) && order_sign < 0) {
      refuse_limit(kLowerLimit, n_TarnicLowerLimit, "TarnicLowerLimit");
      order_sign = 0;
    }
    // Closing applies only on a row flagged last, and only when trade_close is truthy.
    const bool close_i = truth(trade_close) && rows.last[i];
    // as_long_long is reached only for a nonzero sign on the target day, so an order beyond int64
    // on a refused day never raises.
    const int64_t order_i = order_sign ? as_long_long(order) : 0;

    // The one-day name is looked up for each row, so a function that replaces it during the replay
    // is used from the next row on.
    Ref one_day = names.global(n__backtest_update_stock_daily);
    if (native_one_day(one_day.get())) {
      // On the books path init_cash must be an exact int; the books are ensured before each settle
      // in case an earlier row went through frames.
      check_exact_int(init_cash, "init_cash");
      w.ensure_books();
      hooks.set_day(day);
      settle_day(w, hooks, rows.date[i], sym, symbol, order_i, price_i, starting_cash(w, init_cash), close_i, s);
      continue;
    }
    // Replaced by other code: called with frames, on copies of those this update began with.
    w.ensure_frames();
    Ref df_result = w.df_result(), df_position = w.df_position();
    // The frames are copied once per replay, on the first replaced call, so the frames the update
    // began with are not changed. Later rows pass on whatever the previous call returned.
    if (!copied) {
      df_result = method(df_result, n_copy);
      df_position = method(df_position, n_copy);
      copied = true;
    }
    Ref out = call(one_day, {},
                   {{n_symbol, symbol},
                    {n_order, integer(order_i)},
                    {n_date_dt, date_object(day)},
                    {n_price, integer(price_i)},
                    {n_df_result, df_result},
                    {n_df_position, df_position},
                    {n_init_cash, init_cash},
                    {n_trade_close, boolean(close_i)},
                    {n_allow_loan, s.allow_loan},
                    {n_broker_fee_percent, s.broker_fee_percent},
                    {n_exchange_fee_percent, s.exchange_fee_percent},
                    {n_trade_tax_percent, s.trade_tax_percent},
                    {n_slippage_tick, s.slippage_tick},
                    {n_logger, s.logger}});
    take_frames(w, out);
  }
}

// ---- shared by the update and the runs ----

// ---- steps ----

Target::Target(Ref d) : date(std::move(d)), day(days_of_date(date.get())) {}

const Ref& Target::iso() {
  // The ISO text is built once per target and reused by every refusal line of the step.
  if (!iso_text) iso_text = strftime_iso(date);
  return iso_text;
}

bool step_stock(const Globals& names, FramePair& w, const Settings& s, const std::function<RunPrices&()>& prices,
                PyObject* symbol, PyObject* order, Target& target, PyObject* trade_close, PyObject* init_cash,
                const OneDayCheck& native_one_day, KnownCodes& codes) {
  // The order's int check and ensure_books come first, then the checks that may call out, and only
  // then prices(). A refused code therefore never builds the run's prices.
  check_exact_int(order, "order");
  w.ensure_books();
  if (!check_date_and_code(names, w, symbol, target, s.logger, &codes)) return false;
  replay(names, w, symbol, order, target, init_cash, trade_close, s, &prices(), native_one_day);
  return true;
}

namespace {

// What step_stock would find before it settles, each asked without calling out: the order's
// check and ensure_books have nothing to do, the date check passes (the code is asked next).
bool order_free_books(const OrderFreeDay& d) {
  // Every condition must hold: trade_close exactly False (not merely falsy), an exact int order of
  // sign 0, an exact int init_cash, books current and not carried, plain parcels, a prior row, and
  // a target after the last day.
  if (d.trade_close != Py_False || !PyLong_CheckExact(d.order) || sign_of(d.order) != 0 ||
      !PyLong_CheckExact(d.init_cash))
    return false;
  FramePair& w = d.w;
  if (!w.books_current() || w.result().carried || !w.book().parcels.plain() || !w.book().last.has_row) return false;
  return d.last_day < d.target.day;
}

// The replay: one price row, of the target day, whose values were read as numbers.
bool one_price_row(const OrderFreeDay& d, Py_ssize_t& src) {
  // The span must hold exactly one row, on the target day, and its close and price-change code
  // must already be read.
  if (!d.prices.only_row(d.last_day, d.target.day, src)) return false;
  const PriceColumns& columns = d.prices.columns();
  return columns.closes.ready(src) && columns.codes.classified(src);
}

}  // namespace

bool order_free_close(const OrderFreeDay& d, Py_ssize_t& src) {
  // The checks that call nothing come first; the one-day name is looked up last, only when the
  // rest pass.
  return order_free_books(d) && d.codes.known_without_calls(d.names, d.symbol) && one_price_row(d, src) &&
         d.native_one_day(d.names.global(n__backtest_update_stock_daily).get());
}

bool order_free_close_seen(const OrderFreeDay& d, Py_ssize_t& src) {
  // Neither the codes function nor the one-day function is looked up again.
  return order_free_books(d) && d.codes.known_without_calls(d.symbol) && one_price_row(d, src);
}

bool step_without_order(const Globals& names, FramePair& w, const Settings& s, RunPrices& prices, PyObject* symbol,
                        PyObject* order, Target& target, PyObject* trade_close, PyObject* init_cash,
                        const OneDayCheck& native_one_day, KnownCodes& codes) {
  int64_t last_day = 0;
  // A stock without a dated result row always goes through step_stock.
  if (w.result().size() == 0 || !w.result().last_day(last_day)) return false;
  Py_ssize_t src = 0;
  const OrderFreeDay day{names, w, prices, symbol, order, target, trade_close, init_cash, native_one_day, codes,
                         last_day};
  if (!order_free_close(day, src)) return false;
  PyHooks hooks(names, s.logger, s.allow_loan, &s);
  hooks.set_day(target.day);
  const uint32_t sym = w.symbols().intern(symbol);
  // The target day in nanoseconds, order 0 and closing off: the same row replay would settle for
  // this single price day.
  settle_day(w, hooks, mul_i64(target.day, kNsPerDay), sym, symbol, 0, prices.columns().closes.at(src),
             starting_cash(w, init_cash), false, s);
  return true;
}

void settle_one_day(const Globals& names, FramePair& w, PyObject* date, Borrowed symbol, int64_t order, int64_t price,
                    PyObject* init_cash, bool trade_close, const Settings& s) {
  PyHooks hooks(names, s.logger, s.allow_loan);
  hooks.set_day_object(date);
  const uint32_t sym = w.symbols().intern(symbol.p);
  // pd.Timestamp(date).value gives the date in nanoseconds, while the hooks are given the date
  // object itself.
  Ref stamp = call(attr(names.global(n_pd), n_Timestamp), {date});
  const int64_t date_ns = as_long_long(attr(stamp, n_value));
  settle_day(w, hooks, date_ns, sym, symbol, order, price, starting_cash(w, init_cash), trade_close, s);
}

}  // namespace tarnic::backtest
