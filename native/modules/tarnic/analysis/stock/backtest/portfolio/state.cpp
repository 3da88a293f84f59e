// The state of a portfolio run on the engine's books.
#include "state.hpp"

#include "columns.hpp"
#include "total.hpp"

#include <algorithm>

namespace tarnic::portfolio {

namespace {

// Held for the life of the process, as the module that made them is.
PyObject* g_update = nullptr;
PyObject* g_one_day = nullptr;
PyObject* g_globals = nullptr;

const Name n___globals__("__globals__"), n_args("args"), n_info_line("info");

// Whether the error set in the interpreter is the single-stock update's "no price on the day".
bool no_price_error() {
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) return false;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  bool no_price = false;
  if (PyObject* args = PyObject_GetAttr(value, n_args.get())) {
    no_price = PyTuple_Check(args) && PyTuple_GET_SIZE(args) == 1 && PyUnicode_Check(PyTuple_GET_ITEM(args, 0)) &&
               PyUnicode_Compare(PyTuple_GET_ITEM(args, 0), str(kNoPrice).get()) == 0;
    Py_DECREF(args);
  } else {
    PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
  return no_price;
}

Ref quantity_as_int(const Order& o) {
  if (PyLong_CheckExact(o.quantity.get())) return o.quantity;
  PyObject* q = PyNumber_Long(o.quantity.get());
  if (!q) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw ErrorAlreadySet{};
    PyErr_Clear();
    raise_object(PyExc_ValueError, concat(str("주문수량 오류: "), text_of(o.quantity)).get());
  }
  return Ref::steal(q);
}

}  // namespace

SingleStock single_stock() { return SingleStock{Ref::borrow(g_update), Ref::borrow(g_one_day), Ref::borrow(g_globals)}; }

void remember_single_stock(const Ref& update) {
  Ref globals = attr(update, n___globals__);
  if (!PyDict_Check(globals.get())) raise_expected("dict", globals.get());
  Ref one_day = item(globals, "_backtest_update_stock_daily");
  Py_XSETREF(g_update, Ref(update).release());
  Py_XSETREF(g_globals, globals.release());
  Py_XSETREF(g_one_day, one_day.release());
}

PortState::PortState(Frame& f, PyObject* init_cash, PyObject* allow_loan, const bt::Settings& settings,
                     int64_t first_day, int64_t last_day, size_t days)
    : pd_(f.global(n_pd)), init_cash_(Ref::borrow(init_cash)), cur_cash_(Ref::borrow(init_cash)),
      init_cash_i64_(as_long_long(init_cash)), allow_loan_(allow_loan), settings_(settings), first_day_(first_day),
      last_day_(last_day), days_(days), pandas_(pd_) {}

StockState* PortState::find(PyObject* code) {
  PyObject* at = PyDict_GetItemWithError(index_.get(), code);
  if (!at) {
    check_no_error();
    return nullptr;
  }
  return stocks_[static_cast<size_t>(as_long_long(Ref::borrow(at)))].get();
}

StockState& PortState::add(Frame& f, const Ref& code) {
  auto s = std::make_unique<StockState>(code, pd_);
  s->w.expect_rows(days_);
  s->w.set_frames(method(f.global(n_EMPTY_DF_RESULT), n_copy), method(f.global(n_EMPTY_DF_POSITION), n_copy));
  set_item(index_, code, integer(static_cast<long long>(stocks_.size())));
  stocks_.push_back(std::move(s));
  return *stocks_.back();
}

bt::RunPrices& PortState::prices_of(StockState& s) {
  if (!s.prices) {
    const SingleStock single = single_stock();
    bt::DictNames names(single.globals);
    Ref frame = call(names.global(n_daily_stock), {s.code, date_object(first_day_), date_object(last_day_)});
    s.prices = std::make_unique<bt::RunPrices>(frame, settings_.use_notadj);
  }
  return *s.prices;
}

bool PortState::fast(Frame& f) {
  if (!on_books_) return false;
  if (function_decl(f.global(n_interpolate_df_result).get()) != &kFillDecl) return false;
  if (function_decl(f.global(n_calc_df_result_total).get()) != &kTotalDecl) return false;
  if (f.global(n_backtest_update_stock_daily).get() != single_stock().update.get()) return false;
  for (auto& s : stocks_) {
    s->w.ensure_books();
    if (s->w.result().carried) return false;
  }
  return true;
}

void PortState::fill(Frame& f, StockState& s, bool from_start, PyObject* logger) {
  bt::Ledger& rows = s.w.result().rows;
  const size_t from = from_start ? 0 : s.filled;
  std::vector<bt::CalendarEntry> entries;
  entries.reserve(calendar_.size() - from);
  for (size_t k = from; k < calendar_.size(); ++k)
    entries.push_back({calendar_[k], rows.size() > 0 && calendar_[k] < rows.date(0)});
  s.filled = calendar_.size();
  if (!bt::needs_filling(rows, true, entries.data(), entries.size())) return;

  if (!s.closes_loaded) {
    try {
      Ref df_price = call(f.global(n_daily_stock), {s.code, date_object(first_day_), date_object(last_day_)});
      s.closes.load(df_price, truth(settings_.use_notadj));
      s.closes_loaded = true;
    } catch (const ErrorAlreadySet&) {
      if (!price_request_failed()) throw;
      report_failed_price_request(f, logger, s.code);
    }
  }
  // Room for the calendar's rows once, rather than arrays made anew as the rows come.
  if (rows.capacity() < days_) rows.reserve(days_);
  const int64_t position_now = s.w.book().parcels.qty_total();
  PyObject* symbol = rows.size() ? rows.symbol(0) : s.code.get();
  bt::FillOutcome out = bt::fill_to_calendar(rows, true, entries.data(), entries.size(), position_now, symbol,
                                             s.closes, s.closes_loaded, nullptr);
  // Rows joined to a frame make its SYMBOL plain text, as for frames filled in the day update.
  s.w.result().object_symbols = true;
  // The next day goes on from the last filled row.
  s.w.book().last = s.w.result().carry();
  s.w.books_changed();
  for (int64_t midnight : out.without_close) {
    const std::string head = "[" + bt::iso_date(bt::day_of_ns(midnight)) + "] ";
    warn_and_log(f, logger, concat(str(kNoClose), text_of(s.code)), n_TarnicWarning, head);
  }
}

void PortState::day(Frame& f, PyObject* symbols_and_orders, PyObject* date, bool trade_close) {
  PyObject* logger = settings_.logger;
  Ref date_dt = call(f.global(n__date2dt), {date});
  const int64_t day = days_of_date(date_dt.get());
  const std::string day_head = "[" + bt::iso_date(day) + "] ";
  const std::vector<Order> orders = checked_orders(f, symbols_and_orders, logger);

  const SingleStock single = single_stock();
  const bt::DictNames names(single.globals);
  const PyObject* own = single.one_day.get();
  const bt::OneDayCheck own_one_day = [own](PyObject* one_day) { return one_day == own; };
  Ref zero = integer(0);
  PyObject* close_flag = trade_close ? Py_True : Py_False;

  std::vector<size_t> sizes_before;
  for (auto& s : stocks_) sizes_before.push_back(s->w.result().rows.size());

  auto step = [&](StockState& s, PyObject* order) {
    bt::check_costs(settings_.broker_fee_percent, settings_.exchange_fee_percent, settings_.trade_tax_percent,
                    settings_.slippage_tick);
    s.w.result().object_symbols = false;  // a stepped frame's SYMBOL is text, as the single-stock update makes it
    bt::step_stock(names, s.w, settings_, prices_of(s), s.code.get(), order, date_dt.get(), close_flag, zero.get(),
                   own_one_day);
    s.listed_position = true;
  };
  bool halted = false;
  // A held stock brought to the day without an order; without a price that day (a trading halt)
  // it is left to the filling, which carries it forward and says so.
  auto step_held = [&](StockState& s) {
    try {
      step(s, zero.get());
    } catch (const ErrorAlreadySet&) {
      if (!no_price_error()) throw;
      PyErr_Clear();
      halted = true;
    }
  };

  const size_t held = stocks_.size();
  if (orders.empty()) {
    for (size_t k = 0; k < held; ++k) step_held(*stocks_[k]);
  } else {
    std::vector<uint8_t> ordered(held, 0);
    for (const Order& o : orders) {
      Ref quantity = quantity_as_int(o);
      StockState* s = find(o.code.get());
      if (!s) s = &add(f, o.code);
      const bt::Working::Mark before = s->w.mark();
      step(*s, quantity.get());
      const bt::Ledger& rows = s->w.result().rows;
      Ref cashflow = integer(rows.size() ? rows.value(bt::result_slot(bt::R_CASHFLOW), rows.size() - 1) : 0);
      Ref after = check(PyNumber_Add(cur_cash_.get(), cashflow.get()));
      if (check_int(PyObject_RichCompareBool(after.get(), zero.get(), Py_LT)) == 1 && !truth(allow_loan_)) {
        warn_and_log(f, logger, str(kLoan), n_TarnicNotAllowLoan, day_head);
        method(logger, n_info, {str("재계산")});
        s->w.back_to(before);
        step(*s, zero.get());
        cashflow = zero;
      }
      cur_cash_ = check(PyNumber_Add(cur_cash_.get(), cashflow.get()));
      for (size_t k = 0; k < held; ++k)
        if (stocks_[k].get() == s) ordered[k] = 1;
    }
    // A closing day closes the whole portfolio, not only the stocks ordered on it.
    if (trade_close)
      for (size_t k = 0; k < held; ++k)
        if (!ordered[k]) step_held(*stocks_[k]);
  }

  // The calendar takes the days the steps added.
  bool appended = true;
  std::vector<int64_t> added;
  for (size_t k = 0; k < stocks_.size(); ++k) {
    const bt::Ledger& rows = stocks_[k]->w.result().rows;
    for (size_t i = k < sizes_before.size() ? sizes_before[k] : 0; i < rows.size(); ++i) added.push_back(rows.date(i));
  }
  if (halted) added.push_back(mul_i64(day, bt::kNsPerDay));
  std::sort(added.begin(), added.end());
  for (int64_t d : added) {
    if (!calendar_.empty() && d <= calendar_.back()) {
      if (std::binary_search(calendar_.begin(), calendar_.end(), d)) continue;
      appended = false;
      calendar_.insert(std::lower_bound(calendar_.begin(), calendar_.end(), d), d);
      continue;
    }
    calendar_.push_back(d);
  }

  if (stocks_.empty()) {
    // Before the first stock: a total of the cash alone, on the day.
    const int64_t midnight = mul_i64(day, bt::kNsPerDay);
    total_.append(bt::cash_total_row(midnight, as_long_long(cur_cash_)), total_code());
    if (calendar_.empty() || midnight > calendar_.back()) calendar_.push_back(midnight);
    else if (!std::binary_search(calendar_.begin(), calendar_.end(), midnight)) on_books_ = false;
    return;
  }
  for (auto& s : stocks_) fill(f, *s, !appended, logger);

  std::vector<const bt::Ledger*> ledgers;
  for (auto& s : stocks_) {
    const bt::Ledger& rows = s->w.result().rows;
    if (rows.size() != calendar_.size()) raise_utf8(PyExc_SystemError, "a stock's rows do not follow the calendar");
    ledgers.push_back(&rows);
  }
  if (!appended || total_.size() > calendar_.size()) total_ = bt::Ledger();
  bt::append_total_rows(total_, ledgers, total_.size(), calendar_.size(), init_cash_i64_, total_code());
}

void PortState::to_dicts(Frame& f, Ref& results, Ref& positions) {
  results_out_ = positions_out_ = Ref();
  results = dict();
  positions = dict();
  for (auto& s : stocks_) {
    s->w.expose();
    set_item(results, s->code, s->w.df_result());
    if (s->listed_position) set_item(positions, s->code, s->w.df_position());
  }
  (void)f;
  show_total();
  set_item(results, kTotalKey, total_frame_);
  results_out_ = results;
  positions_out_ = positions;
}

void PortState::show_total() {
  if (total_growable_ && total_emitted_.on_ledger() && total_shown_.unshared(1)) {
    // Rows written through the frame go back to the total's, as in a total made anew.
    total_shown_.copy_rows(total_);
    total_emitted_.grow(pandas_, total_shown_);
  } else {
    total_emitted_.clear();
    total_frame_ = Ref();
    bt::Ledger shown;
    shown.reserve(std::max(days_, total_.size()));
    shown.copy_rows(total_);
    total_shown_ = std::move(shown);
    total_frame_ = bt::make_object_code_frame(pandas_, total_shown_, &total_emitted_);
    if (!total_frame_) total_frame_ = total_frame_of(pandas_, total_);
  }
  total_growable_ = false;
}

void PortState::expose() {
  for (auto& s : stocks_) s->w.expose();
  total_growable_ = false;
}

void PortState::count_holders() {
  for (auto& s : stocks_) s->w.count_holders();
  total_emitted_.count_holders();
}

bool PortState::total_unchanged() {
  if (total_frame_.get() != total_emitted_.frame.get() || !total_emitted_.on_ledger()) {
    // A frame of the public constructor: what the day reads of it, read back.
    if (length(total_frame_) != static_cast<Py_ssize_t>(total_.size())) return false;
    const std::vector<int64_t> dates = ns_column(total_frame_, "DATE");
    if (!std::equal(dates.begin(), dates.end(), total_.dates())) return false;
    for (bt::ResultColumn c : {bt::R_CASH, bt::R_CASHFLOW}) {
      const std::vector<int64_t> values = money_column(total_frame_, bt::kResultSchema[c].name);
      for (size_t i = 0; i < values.size(); ++i)
        if (values[i] != total_.value(bt::result_slot(c), i)) return false;
    }
    return true;
  }
  if (total_shown_.size() != total_.size() ||
      !total_emitted_.unchanged_ledger(total_shown_, calendar_.size() == total_.size() ? calendar_.data() : nullptr))
    return false;
  const size_t n = total_.size();
  if (n) {
    const int cash = bt::result_slot(bt::R_CASH), cashflow = bt::result_slot(bt::R_CASHFLOW);
    if (total_shown_.value(cash, 0) != total_.value(cash, 0) || total_shown_.value(cashflow, 0) != total_.value(cashflow, 0) ||
        total_shown_.value(cash, n - 1) != total_.value(cash, n - 1))
      return false;
  }
  total_growable_ = total_emitted_.held_alone() && total_shown_.unshared(1);
  return true;
}

bool PortState::unchanged(Frame& f, const Ref& results, const Ref& positions) {
  (void)f;
  if (results.get() != results_out_.get() || positions.get() != positions_out_.get()) return false;
  if (PyDict_GET_SIZE(results.get()) != static_cast<Py_ssize_t>(stocks_.size()) + 1) return false;
  Py_ssize_t pos = 0, k = 0;
  PyObject *key, *value;
  while (PyDict_Next(results.get(), &pos, &key, &value)) {
    if (k < static_cast<Py_ssize_t>(stocks_.size())) {
      const StockState& s = *stocks_[static_cast<size_t>(k)];
      if (key != s.code.get() || value != s.w.df_result().get()) return false;
    } else if (!is_total_key(key) || value != total_frame_.get()) {
      return false;
    }
    ++k;
  }
  Py_ssize_t listed = 0;
  for (auto& s : stocks_) {
    if (!s->listed_position) continue;
    PyObject* p = PyDict_GetItemWithError(positions.get(), s->code.get());
    if (!p) check_no_error();
    if (p != s->w.df_position().get()) return false;
    ++listed;
  }
  if (PyDict_GET_SIZE(positions.get()) != listed) return false;
  if (!total_unchanged()) return false;
  // The stocks' frames: read back where they changed, which the books then no longer follow.
  // Every stock's rows are on the calendar's dates: its frame's dates are compared with them.
  for (auto& s : stocks_) {
    const uint64_t reads = s->w.reads();
    s->w.ensure_books(calendar_.data(), calendar_.size());
    if (s->w.reads() != reads) return false;
  }
  return true;
}

void PortState::load(Frame& f, const Ref& results, const Ref& positions) {
  stocks_.clear();
  index_ = dict();
  total_ = bt::Ledger();
  total_frame_ = Ref();
  total_emitted_.clear();
  total_growable_ = false;
  calendar_.clear();
  on_books_ = true;
  Ref total;
  PyObject *key, *value;
  Ref items = check(PyDict_Items(results.get()));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* pair = PyList_GET_ITEM(items.get(), i);
    key = PyTuple_GET_ITEM(pair, 0);
    value = PyTuple_GET_ITEM(pair, 1);
    if (is_total_key(key)) {
      total = Ref::borrow(value);
      continue;
    }
    auto s = std::make_unique<StockState>(Ref::borrow(key), pd_);
    s->w.expect_rows(days_);
    PyObject* position = PyDict_GetItemWithError(positions.get(), key);
    if (!position) check_no_error();
    s->listed_position = position != nullptr;
    s->w.set_frames(Ref::borrow(value),
                    position ? Ref::borrow(position) : method(f.global(n_EMPTY_DF_POSITION), n_copy));
    set_item(index_, Ref::borrow(key), integer(static_cast<long long>(stocks_.size())));
    stocks_.push_back(std::move(s));
  }
  if (total && length(total) > 0) {
    bt::Pandas pd(pd_);
    bt::ResultBook book;
    bt::read_result_frame(pd, total, book);
    if (book.carried || !bt::dates_ascend(book.rows)) {
      on_books_ = false;
    } else {
      total_ = std::move(book.rows);
      calendar_.assign(total_.dates(), total_.dates() + total_.size());
    }
    init_cash_ = call(f.global(n_calc_init_cash_from_df_result), {total});
    if (!PyLong_CheckExact(init_cash_.get())) {
      on_books_ = false;
    } else {
      init_cash_i64_ = as_long_long(init_cash_);
    }
    cur_cash_ = item(attr(item(total, "CASH"), n_iloc), integer(-1));
    if (!PyLong_CheckExact(cur_cash_.get())) cur_cash_ = check(PyNumber_Long(cur_cash_.get()));
    // With stocks the total is made again from them on the next day; before the first stock
    // the days' totals of the cash alone go on.
    if (!stocks_.empty()) total_ = bt::Ledger();
  }
  for (auto& s : stocks_) s->filled = 0;
}

}  // namespace tarnic::portfolio
