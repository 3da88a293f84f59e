// One portfolio day (backtest_update_stock_port_daily): the day's orders checked, sells before
// buys, each ordered stock stepped by the single-stock update and held to the shared cash, every
// stock filled to the common calendar and the total rebuilt.
#include "state.hpp"

#include "backtest/frames/columns.hpp"
#include "fill.hpp"
#include "total.hpp"

#include <algorithm>

namespace tarnic::portfolio {

namespace {

const Name n_generic("generic"), n_item("item"), n_add("add"), n_DataFrame("DataFrame"),
    n_zeros("zeros"), n_DF_RESULT_INFO("DF_RESULT_INFO"), n_concat("concat"), n_ignore_index("ignore_index"),
    n_datetime64("datetime64"), n_as_unit("as_unit"),
    // keywords of the single-stock update
    n_symbol("symbol"), n_order("order"), n_df_result("df_result"), n_df_position("df_position"),
    n_init_cash("init_cash"), n_trade_close("trade_close"), n_allow_loan("allow_loan"),
    n_broker_fee_percent("broker_fee_percent"), n_exchange_fee_percent("exchange_fee_percent"),
    n_trade_tax_percent("trade_tax_percent"), n_slippage_tick("slippage_tick"), n_array("array"),
    n_tolist("tolist");

// A numpy scalar as the Python number of the same kind.
Ref plain_number(Args& args, Ref value) {
  if (is_instance(value, attr(args.global(n_np), n_generic))) return method(value, n_item);
  return value;
}

Ref last_value(Args& args, Borrowed frame, const char* column) {
  return plain_number(args, item(attr(item(frame, column), n_iloc), integer(-1)));
}

bool has_rows(PyObject* dict, const char* key) {
  PyObject* frame = PyDict_GetItemWithError(dict, str(key).get());
  if (!frame) {
    check_no_error();
    return false;
  }
  return length(Ref::borrow(frame)) > 0;
}

PyObject* get(PyObject* dict, PyObject* key) {
  PyObject* v = PyDict_GetItemWithError(dict, key);
  if (!v) check_no_error();
  return v;
}

// A frame of `n` zero rows of the result schema.
Ref schema_frame(Args& args, Py_ssize_t n) {
  Ref np = args.global(n_np);
  Ref zeros = method(np, n_zeros, {integer(n)}, {{n_dtype, method(np, n_dtype, {args.global(n_DF_RESULT_INFO)})}});
  return call(attr(args.global(n_pd), n_DataFrame), {zeros});
}

// The one-row total of a day before the portfolio holds a stock frame: the cash alone, in the
// result schema's columns and dtypes.
Ref cash_row(Args& args, int64_t day, Borrowed cash) {
  Ref row = schema_frame(args, 1);
  set_item(row, "SYMBOL", str(kTotalKey));
  set_item(row, "DATE", method(timestamp_of_day(args, day), n_as_unit, {str("ns")}));
  for (const char* name : {"CASH", "TOTAL_VALUE", "HIGHWATERMARK"}) set_item(row, name, cash);
  return row;
}

}  // namespace

// ---- the orders of a day ----

std::vector<Order> checked_orders(Args& args, PyObject* symbols_and_orders, PyObject* logger, bt::KnownCodes* codes) {
  // Sells first, then buys, each in the caller's order; zero and NaN quantities drop out.
  Ref entries = check(PySequence_List(symbols_and_orders));
  std::vector<Ref> sells, buys;
  Ref zero = integer(0), one = integer(1);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
    Ref entry = Ref::borrow(PyList_GET_ITEM(entries.get(), i));
    Ref quantity = item(entry, one);
    if (check_int(PyObject_RichCompareBool(quantity.get(), zero.get(), Py_GT)) == 1) buys.push_back(entry);
    else if (check_int(PyObject_RichCompareBool(quantity.get(), zero.get(), Py_LT)) == 1) sells.push_back(entry);
  }
  std::vector<Ref> listed = std::move(sells);
  listed.insert(listed.end(), buys.begin(), buys.end());

  const bt::FunctionNames names(args);
  Ref stock_symbols = codes ? Ref() : call(args.global(n__get_stock_symbols));
  std::vector<Order> valid;
  for (const Ref& entry : listed) {
    Ref pair[2];
    unpack_exact(entry.get(), pair, 2);
    if (codes ? codes->contains(names, pair[0].get())
              : check_int(PySequence_Contains(stock_symbols.get(), pair[0].get())) == 1) {
      valid.push_back({pair[0], pair[1]});
      continue;
    }
    warn_and_log(args, logger, concat(str(kInvalidSymbol), text_of(pair[0])), n_TarnicInvalidSymbol, "");
  }
  if (valid.empty()) return valid;

  // A code listed more than once has none of its orders run that day.
  Ref counts = dict();
  Ref codes_in_order = check(PyList_New(0));
  for (const Order& o : valid) {
    PyObject* n = get(counts.get(), o.code.get());
    if (!n) check_int(PyList_Append(codes_in_order.get(), o.code.get()));
    set_item(counts, o.code, integer(n ? as_long_long(Ref::borrow(n)) + 1 : 1));
  }
  Ref duplicated = check(PyList_New(0));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(codes_in_order.get()); ++i) {
    PyObject* code = PyList_GET_ITEM(codes_in_order.get(), i);
    if (as_long_long(Ref::borrow(get(counts.get(), code))) <= 1) continue;
    warn_and_log(args, logger, concat(str(kDuplicatedSymbol), text_of(Ref::borrow(code))), n_TarnicDuplicatedSymbolInPort, "");
    check_int(PyList_Append(duplicated.get(), code));
  }
  std::vector<Order> kept;
  for (Order& o : valid)
    if (check_int(PySequence_Contains(duplicated.get(), o.code.get())) == 0) kept.push_back(std::move(o));
  return kept;
}

// ---- the day ----

Ref update_day(Args& args, bool close_held) {
  using namespace update_args;
  Ref logger = make_logger(args, args[update_args::logger], args[logname], args[logpath], args[loglevel]);
  Ref date_dt = call(args.global(n__date2dt), {args[date]});
  const int64_t day = days_of_date(date_dt.get());
  const std::string day_head = "[" + bt::iso_date(day) + "] ";

  std::vector<Order> orders = checked_orders(args, args[symbols_and_orders], logger.get());

  Ref results = is_none(args[dict_df_result]) ? dict() : Ref::borrow(args[dict_df_result]);
  Ref init_cash = Ref::borrow(args[update_args::init_cash]);
  if (!is_none(args[dict_df_result]) && has_rows(results.get(), kTotalKey)) {
    init_cash = call(args.global(n_calc_init_cash_from_df_result), {item(results, kTotalKey)});
    if (!PyLong_CheckExact(init_cash.get()) && !is_none(init_cash)) raise_expected("int", init_cash.get());
  }
  Ref positions = is_none(args[dict_df_position]) ? dict() : Ref::borrow(args[dict_df_position]);
  Ref results_updated = check(PyDict_Copy(results.get()));
  Ref positions_updated = check(PyDict_Copy(positions.get()));
  Ref cur_cash = has_rows(results.get(), kTotalKey) ? last_value(args, item(results, kTotalKey), "CASH") : init_cash;

  PyObject* trade_close_flag = args[trade_close];
  auto step = [&](Borrowed code, Borrowed order, Borrowed df_result, Borrowed df_position) {
    Ref out = call(args.global(n_backtest_update_stock_daily), {},
                   {{n_symbol, code},
                    {n_order, order},
                    {n_date, date_dt},
                    {n_df_result, df_result},
                    {n_df_position, df_position},
                    {n_init_cash, integer(0)},
                    {n_trade_close, trade_close_flag},
                    {n_allow_loan, Py_True},
                    {n_broker_fee_percent, args[broker_fee_percent]},
                    {n_exchange_fee_percent, args[exchange_fee_percent]},
                    {n_trade_tax_percent, args[trade_tax_percent]},
                    {n_slippage_tick, args[slippage_tick]},
                    {n_use_notadj, args[use_notadj]},
                    {n_logger, logger}});
    Ref pair[2];
    unpack_exact(out.get(), pair, 2);
    return std::make_pair(pair[0], pair[1]);
  };
  auto store = [&](Borrowed code, const std::pair<Ref, Ref>& frames) {
    if (!is_none(frames.first)) set_item(results_updated, code, frames.first);
    if (!is_none(frames.second)) set_item(positions_updated, code, frames.second);
  };

  bool halted = false;
  // A held stock brought to the day without an order; without a price that day (a trading halt)
  // it is left to the filling, which carries it forward and says so.
  auto step_held = [&](Borrowed code) {
    PyObject* found = get(positions.get(), code.p);
    // held across the lookups below, which may run code of the keys
    Ref position = Ref::borrow(found ? found : Py_None);
    try {
      store(code, step(code, integer(0), item(results, code), position));
    } catch (const ErrorAlreadySet&) {
      if (!bt::is_no_price()) throw;
      PyErr_Clear();
      halted = true;
    }
  };

  std::vector<Ref> held;
  {
    Ref keys = check(PyDict_Keys(results.get()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i)
      if (!is_total_key(PyList_GET_ITEM(keys.get(), i))) held.push_back(Ref::borrow(PyList_GET_ITEM(keys.get(), i)));
  }
  if (orders.empty()) {
    for (const Ref& code : held) step_held(code);
  } else {
    Ref ordered = check(PySet_New(nullptr));
    Ref zero = integer(0);
    for (const Order& o : orders) {
      Ref quantity;
      if (PyLong_CheckExact(o.quantity.get())) {
        quantity = o.quantity;
      } else {
        PyObject* q = PyNumber_Long(o.quantity.get());
        if (!q) {
          if (!PyErr_ExceptionMatches(PyExc_Exception)) throw ErrorAlreadySet{};
          PyErr_Clear();
          raise_object(PyExc_ValueError, concat(str("주문수량 오류: "), text_of(o.quantity)).get());
        }
        quantity = Ref::steal(q);
      }
      PyObject* known = get(results.get(), o.code.get());
      Ref df_result = known ? Ref::borrow(known) : method(args.global(n_EMPTY_DF_RESULT), n_copy);
      PyObject* known_position = get(positions.get(), o.code.get());
      Ref df_position = known_position ? Ref::borrow(known_position) : method(args.global(n_EMPTY_DF_POSITION), n_copy);
      std::pair<Ref, Ref> frames = step(o.code, quantity, df_result, df_position);
      Ref cashflow = last_value(args, frames.first, "CASHFLOW");
      Ref after = check(PyNumber_Add(cur_cash.get(), cashflow.get()));
      if (check_int(PyObject_RichCompareBool(after.get(), zero.get(), Py_LT)) == 1 && !truth(args[allow_loan])) {
        warn_and_log(args, logger.get(), str(kLoan), n_TarnicNotAllowLoan, day_head);
        method(logger, n_info, {str("재계산")});
        frames = step(o.code, zero, df_result, df_position);
        cashflow = zero;
      }
      cur_cash = check(PyNumber_Add(cur_cash.get(), cashflow.get()));
      store(o.code, frames);
      check_int(PySet_Add(ordered.get(), o.code.get()));
    }
    // The last day of a run that closes on its end closes the whole portfolio, not only the
    // stocks ordered on it.
    if (close_held)
      for (const Ref& code : held)
        if (check_int(PySet_Contains(ordered.get(), code.get())) == 0) step_held(code);
  }

  // The calendar: every date of every frame of the day, the total's included.
  std::vector<int64_t> dates;
  {
    Ref values = check(PyDict_Values(results_updated.get()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
      PyObject* frame = PyList_GET_ITEM(values.get(), i);
      if (is_none(frame)) continue;
      const std::vector<int64_t> d = ns_column(Ref::borrow(frame), "DATE");
      dates.insert(dates.end(), d.begin(), d.end());
    }
  }
  if (halted) dates.push_back(mul_i64(day, bt::kNsPerDay));
  std::sort(dates.begin(), dates.end());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());

  Ref results_updated2 = dict();
  const bool notadj = truth(args[use_notadj]);
  if (!dates.empty()) {
    Calendar calendar;
    calendar.numeric = true;
    calendar.values = dates;
    for (int64_t ns : dates) calendar.days.push_back(ns == bt::kNaT ? bt::kNaT : bt::day_of_ns(ns));
    Ref items = check(PyDict_Items(results_updated.get()));
    Ref fill = args.global(n_interpolate_df_result);
    const bool native_fill = function_decl(fill.get()) == &kFillDecl;
    Ref date_list;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      PyObject* code = PyTuple_GET_ITEM(pair, 0);
      if (is_total_key(code)) continue;
      // A stock without lots, under its code or as None, is filled as holding nothing.
      PyObject* known_position = get(positions_updated.get(), code);
      Ref df_position = known_position && !is_none(known_position) ? Ref::borrow(known_position)
                                                                    : method(args.global(n_EMPTY_DF_POSITION), n_copy);
      Ref frame = Ref::borrow(PyTuple_GET_ITEM(pair, 1));
      Ref filled;
      if (native_fill) {
        filled = fill_frame(args, frame, df_position, calendar, notadj, logger.get());
      } else {
        if (!date_list) {
          Ref ns = check(PyList_New(0));
          for (int64_t v : dates) check_int(PyList_Append(ns.get(), integer(v).get()));
          Ref arr = method(args.global(n_np), n_array, {ns}, {{n_dtype, str("datetime64[ns]")}});
          date_list = check(PySequence_List(arr.get()));
        }
        filled = call(fill, {frame, df_position, date_list}, {{n_use_notadj, args[use_notadj]}});
      }
      set_item(results_updated2, Ref::borrow(code), filled);
    }
  }

  if (PyDict_GET_SIZE(results_updated2.get()) > 0) {
    Ref total_fn = args.global(n_calc_df_result_total);
    Ref total = call(total_fn, {results_updated2}, {{n_init_cash, init_cash}});
    set_item(results_updated2, kTotalKey, total);
  } else {
    Ref row = cash_row(args, day, cur_cash);
    if (has_rows(results_updated.get(), kTotalKey))
      row = call(attr(args.global(n_pd), n_concat), {list({item(results_updated, kTotalKey), row})},
                 {{n_ignore_index, Py_True}});
    set_item(results_updated2, kTotalKey, row);
  }

  if (truth(args[return_logger])) return tuple({results_updated2, positions_updated, logger});
  return tuple({results_updated2, positions_updated});
}

Ref update_body(Args& args) {
  using namespace update_args;
  bt::check_costs(args[broker_fee_percent], args[exchange_fee_percent], args[trade_tax_percent], args[slippage_tick]);
  return update_day(args, false);
}

}  // namespace tarnic::portfolio
