// The day update (backtest_update_stock_port_daily): the day of day.cpp on the dictionaries it
// is given, each stock stepped by the module's single-stock update, every stock filled to the
// common calendar and the total rebuilt by the module's functions.
#include "day.hpp"

#include "backtest/frames/columns.hpp"
#include "fill.hpp"
#include "total.hpp"

#include <algorithm>

namespace tarnic::portfolio {

namespace {

// Attribute, function and keyword names used through the store. The names after the marker are the
// keyword arguments of the single-stock update, which call_update passes on every step.
const Name n_generic("generic"), n_item("item"), n_DataFrame("DataFrame"),
    n_zeros("zeros"), n_DF_RESULT_INFO("DF_RESULT_INFO"), n_concat("concat"), n_ignore_index("ignore_index"),
    n_as_unit("as_unit"),
    // keywords of the single-stock update
    n_symbol("symbol"), n_order("order"), n_df_result("df_result"), n_df_position("df_position"),
    n_init_cash("init_cash"), n_trade_close("trade_close"), n_allow_loan("allow_loan"),
    n_broker_fee_percent("broker_fee_percent"), n_exchange_fee_percent("exchange_fee_percent"),
    n_trade_tax_percent("trade_tax_percent"), n_slippage_tick("slippage_tick"), n_array("array");

// A numpy scalar as the Python number of the same kind.
Ref plain_number(Args& args, Ref value) {
  // Only instances of np.generic are converted, by .item(). A plain int or float, or any other
  // object, is returned as it is, so values from object columns keep their own type.
  if (is_instance(value, attr(args.global(n_np), n_generic))) return method(value, n_item);
  return value;
}

// Reads the value at position -1 (iloc, not a label) of the column as a Python number. On an empty
// frame this raises from pandas, which is why cash() asks has_rows first.
Ref last_value(Args& args, Borrowed frame, const char* column) {
  return plain_number(args, item(attr(item(frame, column), n_iloc), integer(-1)));
}

// A missing key and a key whose frame has no rows both give false. check_no_error turns a real
// lookup error (for example from a key's __eq__) into an exception, so false never hides a
// failure.
bool has_rows(PyObject* dict, const char* key) {
  PyObject* frame = PyDict_GetItemWithError(dict, str(key).get());
  if (!frame) {
    check_no_error();
    return false;
  }
  return length(Ref::borrow(frame)) > 0;
}

// Returns a borrowed pointer, or null when the key is absent. A null caused by an error raises
// instead, so callers can read null strictly as "not there".
PyObject* get(PyObject* dict, PyObject* key) {
  PyObject* v = PyDict_GetItemWithError(dict, key);
  if (!v) check_no_error();
  return v;
}

// A frame of `n` zero rows of the result schema.
Ref schema_frame(Args& args, Py_ssize_t n) {
  // np.zeros with the dtype built from DF_RESULT_INFO gives n rows of zeros, each column in its
  // schema type. The frame then gets labels_as_objects, the same treatment total.cpp gives its
  // by-date total.
  Ref np = args.global(n_np);
  Ref zeros = method(np, n_zeros, {integer(n)}, {{n_dtype, method(np, n_dtype, {args.global(n_DF_RESULT_INFO)})}});
  Ref frame = call(attr(args.global(n_pd), n_DataFrame), {zeros});
  labels_as_objects(frame);
  return frame;
}

// The one-row total of a day before the portfolio holds a stock frame: the cash alone, in the
// result schema's columns and dtypes.
Ref cash_row(Args& args, int64_t day, Borrowed cash) {
  // Start from one zero row of the schema, so every column keeps its schema dtype.
  Ref row = schema_frame(args, 1);
  // total_codes gives SYMBOL as an object-dtype "TOTAL", matching the other total rows when
  // concatenated.
  set_item(row, "SYMBOL", total_codes(args, 1));
  // The day's midnight timestamp is forced to nanosecond unit, so it concatenates with earlier
  // total rows stored in ns.
  set_item(row, "DATE", method(timestamp_of_day(args, day), n_as_unit, {str("ns")}));
  // Only these three columns carry the cash and everything else stays zero. For example, a cash of
  // 1,000,000 gives CASH, TOTAL_VALUE and HIGHWATERMARK of 1,000,000 and DRAWDOWN 0.
  for (const char* name : {"CASH", "TOTAL_VALUE", "HIGHWATERMARK"}) set_item(row, name, cash);
  return row;
}

}  // namespace

// ---- the day ----

namespace {

// The day on the dictionaries as the day update receives them: every step calls the module's
// single-stock update with the frames, the filling and the total are the module's functions
// (or what stands under their names).
class DictStore : public DayStore {
 public:
  // Logger, date and day are settled once here, before portfolio_day calls any hook. day_ (days
  // since 1970 of the _date2dt result) is then fixed for the whole call.
  explicit DictStore(Args& args) : args_(args) {
    using namespace update_args;
    // The given logger is used when it is not None; otherwise a new one is made from logname,
    // logpath and loglevel.
    logger_ = make_logger(args, args[update_args::logger], args[logname], args[logpath], args[loglevel]);
    date_dt_ = call(args.global(n__date2dt), {args[date]});
    day_ = days_of_date(date_dt_.get());
  }

  PyObject* logger() const override { return logger_.get(); }
  int64_t day() const override { return day_; }
  // No known-code set is kept for the dictionary form; portfolio_day gets a null pointer.
  bt::KnownCodes* known_codes() override { return nullptr; }

  void begin_steps() override {
    using namespace update_args;
    // A None dictionary becomes a new empty dict, so the later lookups and copies need no special
    // case.
    results_ = is_none(args_[dict_df_result]) ? dict() : Ref::borrow(args_[dict_df_result]);
    init_cash_ = Ref::borrow(args_[update_args::init_cash]);
    // When the TOTAL frame has rows, its starting cash replaces the init_cash argument. It must
    // come back as an exact int or None; anything else raises with the expected type named.
    if (!is_none(args_[dict_df_result]) && has_rows(results_.get(), kTotalKey)) {
      init_cash_ = call(args_.global(n_calc_init_cash_from_df_result), {item(results_, kTotalKey)});
      if (!PyLong_CheckExact(init_cash_.get()) && !is_none(init_cash_)) raise_expected("int", init_cash_.get());
    }
    positions_ = is_none(args_[dict_df_position]) ? dict() : Ref::borrow(args_[dict_df_position]);
    // Shallow copies: steps store their new frames in these copies, so the caller's dictionaries
    // keep their keys and values. results_ and positions_ still hold the frames as given.
    results_updated_ = check(PyDict_Copy(results_.get()));
    positions_updated_ = check(PyDict_Copy(positions_.get()));
  }

  // Codes are taken from the dictionary as given, in its order, with the total key left out.
  // Stocks added by this day's steps appear only in results_updated_.
  std::vector<Ref> held() override {
    std::vector<Ref> codes;
    Ref keys = check(PyDict_Keys(results_.get()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i)
      if (!is_total_key(PyList_GET_ITEM(keys.get(), i))) codes.push_back(Ref::borrow(PyList_GET_ITEM(keys.get(), i)));
    return codes;
  }

  Ref cash() override {
    // The cash is the last CASH of the existing total, or the starting cash chosen in begin_steps
    // when there is no total yet.
    return has_rows(results_.get(), kTotalKey) ? last_value(args_, item(results_, kTotalKey), "CASH") : init_cash_;
  }
  PyObject* allow_loan() const override { return args_[update_args::allow_loan]; }

  void step(const Ref& code, const Ref& quantity) override {
    // A code with no frames yet starts from copies of the empty templates, so the templates
    // themselves are never passed on.
    PyObject* known = get(results_.get(), code.get());
    Ref df_result = known ? Ref::borrow(known) : method(args_.global(n_EMPTY_DF_RESULT), n_copy);
    PyObject* known_position = get(positions_.get(), code.get());
    Ref df_position =
        known_position ? Ref::borrow(known_position) : method(args_.global(n_EMPTY_DF_POSITION), n_copy);
    // The inputs are kept together with the output, so step_again_without_order can repeat this
    // step from the same starting frames.
    stepped_ = {code, df_result, df_position, call_update(code, quantity, df_result, df_position)};
    keep(code, stepped_.out);
  }

  void bring_to_day(const Ref& code) override {
    PyObject* found = get(positions_.get(), code.get());
    // held across the lookups below, which may run code of the keys
    Ref position = Ref::borrow(found ? found : Py_None);
    // An order of 0 only brings the stock's frames up to the day. item(results_, code) requires
    // the code to be in the given results.
    keep(code, call_update(code, integer(0), item(results_, code), position));
  }

  // The code argument is unused: the flow is read from the last row of the result of the most
  // recent step().
  Ref cashflow(const Ref&) override { return last_value(args_, stepped_.out.first, "CASHFLOW"); }

  void step_again_without_order(const Ref& code) override {
    // Re-runs the last step with order 0 from the frames it was first given. keep then overwrites
    // what that step stored, unless a half came back None.
    stepped_.out = call_update(code, integer(0), stepped_.df_result, stepped_.df_position);
    keep(code, stepped_.out);
  }

  void extend_calendar(bool halted) override {
    // Every date of every frame of the day, the total's included.
    Ref values = check(PyDict_Values(results_updated_.get()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
      PyObject* frame = PyList_GET_ITEM(values.get(), i);
      if (is_none(frame)) continue;
      // ns_column gives the dates as int64 nanoseconds. dates_ is never cleared, so repeated calls
      // accumulate before the sort below.
      const std::vector<int64_t> d = ns_column(Ref::borrow(frame), "DATE");
      dates_.insert(dates_.end(), d.begin(), d.end());
    }
    // A halted day still gets its own date: midnight of day_ in ns (day × kNsPerDay,
    // overflow-checked by mul_i64).
    if (halted) dates_.push_back(mul_i64(day_, bt::kNsPerDay));
    // Sorting then unique leaves each date once, ascending. For example, frames on [d1, d2] and
    // [d2, d3] give [d1, d2, d3].
    std::sort(dates_.begin(), dates_.end());
    dates_.erase(std::unique(dates_.begin(), dates_.end()), dates_.end());
  }

  void fill_to_calendar() override {
    // No dates means nothing is filled. filled_ stays empty, so make_total falls back to the cash
    // row.
    if (dates_.empty()) return;
    Calendar calendar;
    calendar.numeric = true;
    calendar.values = dates_;
    // A NaT date stays NaT in days instead of being turned into a day number.
    for (int64_t ns : dates_) calendar.days.push_back(ns == bt::kNaT ? bt::kNaT : bt::day_of_ns(ns));
    Ref items = check(PyDict_Items(results_updated_.get()));
    Ref fill = args_.global(n_interpolate_df_result);
    // When interpolate_df_result is still the module's own function, frames are filled natively. A
    // replacement under that name is called instead, with the arguments it expects.
    const bool native_fill = function_decl(fill.get()) == &fill_decl;
    const bool notadj = truth(args_[update_args::use_notadj]);
    Ref date_list;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      PyObject* code = PyTuple_GET_ITEM(pair, 0);
      if (is_total_key(code)) continue;
      // A stock without lots, under its code or as None, is filled as holding nothing.
      PyObject* known_position = get(positions_updated_.get(), code);
      Ref df_position = known_position && !is_none(known_position)
                            ? Ref::borrow(known_position)
                            : method(args_.global(n_EMPTY_DF_POSITION), n_copy);
      Ref frame = Ref::borrow(PyTuple_GET_ITEM(pair, 1));
      Ref filled;
      if (native_fill) {
        filled = fill_frame(args_, frame, df_position, calendar, notadj, logger_.get());
      } else {
        // The datetime64[ns] list for a replacement is built once, on the first stock that needs
        // it, and shared by all stocks after that.
        if (!date_list) {
          Ref ns = check(PyList_New(0));
          for (int64_t v : dates_) check_int(PyList_Append(ns.get(), integer(v).get()));
          Ref arr = method(args_.global(n_np), n_array, {ns}, {{n_dtype, str("datetime64[ns]")}});
          date_list = check(PySequence_List(arr.get()));
        }
        filled = call(fill, {frame, df_position, date_list}, {{n_use_notadj, args_[update_args::use_notadj]}});
      }
      // filled_ gets one frame per stock code. The total is skipped above and rebuilt by
      // make_total.
      set_item(filled_, Ref::borrow(code), filled);
    }
  }

  void make_total(const Ref& cash) override {
    // With any filled stock, the total comes from calc_df_result_total, looked up by name so a
    // replacement is honoured. init_cash_ is passed, not the cash argument.
    if (PyDict_GET_SIZE(filled_.get()) > 0) {
      Ref total = call(args_.global(n_calc_df_result_total), {filled_}, {{n_init_cash, init_cash_}});
      set_item(filled_, kTotalKey, total);
      return;
    }
    Ref row = cash_row(args_, day_, cash);
    // An existing total keeps its rows, and the cash row is appended after them. ignore_index
    // renumbers the result 0..n-1.
    if (has_rows(results_updated_.get(), kTotalKey))
      row = call(attr(args_.global(n_pd), n_concat), {list({item(results_updated_, kTotalKey), row})},
                 {{n_ignore_index, Py_True}});
    set_item(filled_, kTotalKey, row);
  }

  Ref result() {
    // Both dictionaries have their frames' labels passed through pandas2_labels before they are
    // returned.
    bt::pandas2_labels(filled_);
    bt::pandas2_labels(positions_updated_);
    if (truth(args_[update_args::return_logger])) return tuple({filled_, positions_updated_, logger_});
    return tuple({filled_, positions_updated_});
  }

 private:
  // The single-stock update of the day: its (result, position) pair.
  std::pair<Ref, Ref> call_update(const Ref& code, const Ref& order, const Ref& df_result, const Ref& df_position) {
    using namespace update_args;
    // Every stock step is given init_cash 0 and allow_loan True, whatever the caller passed. The
    // caller's allow_loan reaches portfolio_day only through allow_loan().
    Ref out = call(args_.global(n_backtest_update_stock_daily), {},
                   {{n_symbol, code},
                    {n_order, order},
                    {n_date, date_dt_},
                    {n_df_result, df_result},
                    {n_df_position, df_position},
                    {n_init_cash, integer(0)},
                    {n_trade_close, args_[trade_close]},
                    {n_allow_loan, Py_True},
                    {n_broker_fee_percent, args_[broker_fee_percent]},
                    {n_exchange_fee_percent, args_[exchange_fee_percent]},
                    {n_trade_tax_percent, args_[trade_tax_percent]},
                    {n_slippage_tick, args_[slippage_tick]},
                    {n_use_notadj, args_[use_notadj]},
                    {n_logger, logger_}});
    Ref pair[2];
    // The update must return exactly two items; any other shape raises.
    unpack_exact(out.get(), pair, 2);
    return {pair[0], pair[1]};
  }

  void keep(const Ref& code, const std::pair<Ref, Ref>& frames) {
    // A None half is not stored, so the frame from an earlier step stays under the code.
    if (!is_none(frames.first)) set_item(results_updated_, code, frames.first);
    if (!is_none(frames.second)) set_item(positions_updated_, code, frames.second);
  }

  // A reference: the Args must outlive the store, as update_day ensures by keeping both on its
  // stack.
  Args& args_;
  Ref logger_, date_dt_;
  int64_t day_ = 0;
  Ref results_, positions_, init_cash_, results_updated_, positions_updated_;
  // The last step of an order: what it was given, for a step made again, and what it gave.
  struct Stepped {
    Ref code, df_result, df_position;
    std::pair<Ref, Ref> out;
  } stepped_;
  // Nanosecond dates gathered by extend_calendar, sorted and distinct after each call.
  std::vector<int64_t> dates_;
  // Starts as a new empty dict. It becomes the first element of the returned tuple.
  Ref filled_ = dict();
};

}  // namespace

// The store reads its state from args at construction. portfolio_day then drives its hooks for the
// given symbols and orders, and result() packs the dictionaries.
Ref update_day(Args& args, bool close_held) {
  DictStore store(args);
  portfolio_day(args, store, args[update_args::symbols_and_orders], close_held);
  return store.result();
}

Ref update_body(Args& args) {
  using namespace update_args;
  // The cost arguments are checked before any frame or logger is touched.
  bt::check_costs(args[broker_fee_percent], args[exchange_fee_percent], args[trade_tax_percent], args[slippage_tick]);
  return update_day(args, false);
}

}  // namespace tarnic::portfolio
