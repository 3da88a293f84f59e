// The state of a portfolio run on the engine's books.
#include "state.hpp"

#include "day.hpp"

#include "backtest/frames/columns.hpp"
#include "total.hpp"

#include "tarnic/datetime.hpp"

#include <algorithm>
#include <cstring>

namespace tarnic::portfolio {

namespace {

// Held for the life of the process, as the module that made them is.
PyObject* g_update = nullptr;
PyObject* g_one_day = nullptr;
PyObject* g_globals = nullptr;
PyObject* g_date2dt = nullptr;

const Name n___globals__("__globals__"), n__backtest_update_stock_daily("_backtest_update_stock_daily");

// Whether calling `a` is calling `b`: the same object, or the same function bound to the same
// object (a method taken twice from one instance gives two method objects).
bool same_callable(PyObject* a, PyObject* b) {
  if (a == b) return true;
  return PyMethod_Check(a) && PyMethod_Check(b) && PyMethod_GET_SELF(a) == PyMethod_GET_SELF(b) &&
         PyMethod_GET_FUNCTION(a) == PyMethod_GET_FUNCTION(b);
}

}  // namespace

SingleStock single_stock() {
  return SingleStock{Ref::borrow(g_update), Ref::borrow(g_one_day), Ref::borrow(g_globals), Ref::borrow(g_date2dt)};
}

void remember_single_stock(const Ref& update) {
  Ref globals = attr(update, n___globals__);
  if (!PyDict_Check(globals.get())) raise_expected("dict", globals.get());
  Ref one_day = item(globals, "_backtest_update_stock_daily");
  Ref date2dt = item(globals, "_date2dt");
  Py_XSETREF(g_date2dt, date2dt.release());
  Py_XSETREF(g_update, Ref(update).release());
  Py_XSETREF(g_globals, globals.release());
  Py_XSETREF(g_one_day, one_day.release());
}

StockState::StockState(Ref c, bt::Pandas pd) : code(std::move(c)), w(std::move(pd)) {
  // The code's own object first: the rows made for the stock carry it, and are checked by it.
  w.symbols().intern(code.get());
  w.keep_unstepped_position();
}

PortState::PortState(Args& args, PyObject* init_cash, PyObject* allow_loan, const bt::Settings& settings,
                     int64_t first_day, int64_t last_day, size_t days)
    : pd_(args.global(n_pd)), frame_type_(attr(pd_, "DataFrame")),
      timestamp_type_(attr(pd_, "Timestamp")), init_cash_arg_(Ref::borrow(init_cash)),
      cur_cash_(Ref::borrow(init_cash)), init_cash_(as_long_long(init_cash)), total_init_(init_cash_),
      allow_loan_(allow_loan), settings_(settings), first_day_(first_day), last_day_(last_day), days_(days),
      pandas_(pd_) {}

StockState* PortState::find(PyObject* code) {
  PyObject* at = PyDict_GetItemWithError(index_.get(), code);
  if (!at) {
    check_no_error();
    return nullptr;
  }
  return stocks_[static_cast<size_t>(as_long_long(Ref::borrow(at)))].get();
}

StockState& PortState::add(Args& args, const Ref& code) {
  auto s = std::make_unique<StockState>(code, pandas_.sibling());
  s->w.expect_rows(days_);
  s->w.set_frames(method(args.global(n_EMPTY_DF_RESULT), n_copy), method(args.global(n_EMPTY_DF_POSITION), n_copy));
  set_item(index_, code, integer(static_cast<long long>(stocks_.size())));
  stocks_.push_back(std::move(s));
  return *stocks_.back();
}

bt::RunPrices& PortState::prices_of(StockState& s) {
  Ref source = bt::DictGlobals(single_stock().globals).global(n_daily_stock);
  if (!s.prices || source.get() != s.prices_source.get()) {
    Ref frame = call(source, {s.code, date_object(first_day_), date_object(last_day_)});
    s.prices = std::make_unique<bt::RunPrices>(frame, settings_.use_notadj);
    s.prices_source = std::move(source);
  }
  return *s.prices;
}

bool PortState::fast(Args& args) {
  const bool checked = books_checked_;
  books_checked_ = false;
  if (!on_books_) return false;
  if (!day_names().own(bt::FunctionGlobals(args))) return false;
  // The books build their frames with the pandas the run began with; the day on the dictionaries
  // asks the module's `pd` each time it makes one.
  if (args.global(n_pd).get() != pd_.get()) return false;
  const SingleStock single = single_stock();
  if (!bt::stock_update_names().own(bt::DictGlobals(single.globals))) return false;
  // A stand-in for the single-stock one-day update may hand back frames of another layout (float
  // money columns, say), which the day on the dictionaries fills and sums through pandas as they
  // come and the books cannot: while one is in place, the days are the dictionaries'.
  PyObject* one_day = PyDict_GetItemWithError(single.globals.get(), n__backtest_update_stock_daily.get());
  if (!one_day) check_no_error();
  if (one_day != single.one_day.get()) return false;
  if (checked) return true;
  for (auto& s : stocks_) {
    // A frame the books cannot read: the dictionaries' day says what is wrong with it, when it
    // comes to it (after the stocks before it traded).
    if (!unless_raised(PyExc_Exception, false, [&] { s->w.ensure_books(); return true; })) return false;
    if (s->w.result().carried) return false;
  }
  return true;
}

namespace {

// The calendar's day `midnight` as the filling of a stock with the rows `rows` takes it.
bt::CalendarEntry calendar_entry(const bt::Ledger& rows, int64_t midnight) {
  return {midnight, rows.size() > 0 && midnight < rows.date(0)};
}

}  // namespace

bool PortState::needs_filling(const bt::Ledger& rows, size_t from) const {
  bt::fill_detail::Days<bt::Ledger> days(rows, true);
  for (size_t k = from; k < calendar_.size(); ++k)
    if (bt::needs_row(days, calendar_entry(rows, calendar_[k]))) return true;
  return false;
}

void PortState::fill(Args& args, StockState& s, bool from_start, PyObject* logger, PyObject* source) {
  bt::Ledger& rows = s.w.result().rows;
  const size_t from = from_start ? 0 : s.filled;
  if (!from_start && fill_days_after(args, s, source)) return;
  s.filled = calendar_.size();
  // Most days the stock has a row of every new day already (it was stepped): that is asked
  // before any entry is listed.
  if (!needs_filling(rows, from)) return;
  std::vector<bt::CalendarEntry> entries;
  entries.reserve(calendar_.size() - from);
  for (size_t k = from; k < calendar_.size(); ++k) entries.push_back(calendar_entry(rows, calendar_[k]));

  Ref daily_stock = args.global(n_daily_stock);
  if (!s.closes_loaded || daily_stock.get() != s.closes_source.get()) {
    s.closes_loaded = false;
    try {
      // The stepping's request for the run's span, where it asked the same function: its dates
      // and closes as the stepping read them, where it read closes of integers, else its frame.
      const bool stepping_request = s.prices && same_callable(daily_stock.get(), s.prices_source.get());
      const std::vector<int64_t>* dates = stepping_request ? s.prices->dates_read() : nullptr;
      const bt::PriceColumns* columns = stepping_request ? s.prices->columns_read() : nullptr;
      if (dates && columns && columns->closes.all_ints() && columns->closes.values().size() == dates->size()) {
        s.closes.load(*dates, columns->closes.values());
      } else {
        Ref df_price = stepping_request ? s.prices->frame()
                                        : call(daily_stock, {s.code, date_object(first_day_), date_object(last_day_)});
        s.closes.load(df_price, truth(settings_.use_notadj));
      }
      s.closes_loaded = true;
      s.closes_source = std::move(daily_stock);
    } catch (const ErrorAlreadySet&) {
      if (!price_request_failed()) throw;
      report_failed_price_request(args, logger, s.code);
    }
  }
  // Room for the calendar's rows once, rather than arrays made anew as the rows come.
  if (rows.capacity() < days_) rows.reserve(days_);
  const int64_t position_now = s.w.book().parcels.qty_sum();
  bt::FillOutcome out = bt::fill_to_calendar(rows, true, entries.data(), entries.size(), position_now, s.code.get(),
                                             s.closes, s.closes_loaded, nullptr);
  // Rows joined to a frame make its SYMBOL plain text, as for frames filled in the day update.
  s.w.result().object_symbols = true;
  // The next day goes on from the last filled row.
  s.w.book().last = s.w.result().carry();
  s.w.books_changed();
  for (int64_t midnight : out.without_close) {
    const std::string head = "[" + bt::iso_date(bt::day_of_ns(midnight)) + "] ";
    warn_and_log(args, logger, concat(str(kNoClose), text_of(s.code)), n_TarnicWarning, head);
  }
}

bool PortState::fill_days_after(Args& args, StockState& s, PyObject* source) {
  // The days a portfolio adds at the end of its calendar, for a stock the day left alone: the
  // rows fill_to_calendar carries from its last row, each from the one before, made here without
  // listing the calendar's entries or looking for their days among the rows. Any other case (a
  // day already stepped, a day not after the last row, prices not read, a close missing) takes
  // the general filling, which says what it reports.
  bt::Ledger& rows = s.w.result().rows;
  const size_t n = rows.size();
  const size_t from = s.filled;
  if (n == 0 || from >= calendar_.size()) return false;
  // The one day the calendar added, of which the stock has a row (it was stepped): nothing to do.
  if (from + 1 == calendar_.size() && !needs_filling(rows, from)) {
    s.filled = calendar_.size();
    return true;
  }
  // The calendar ascends: its days from `from` on all lie after the last row.
  if (rows.date(n - 1) >= calendar_[from] || !s.closes_loaded) return false;
  if ((source ? source : args.global(n_daily_stock).get()) != s.closes_source.get()) return false;
  // Every close first: a day without one leaves the whole filling to the general one.
  std::vector<int64_t>& prices = carried_prices_;
  prices.resize(calendar_.size() - from);
  for (size_t k = from; k < calendar_.size(); ++k)
    if (!s.closes.close(calendar_[k], prices[k - from])) return false;
  const int64_t position = s.w.book().parcels.qty_sum();
  // Written as a stretch is (Stretch::write).
  CarriedRows days(rows, calendar_.data() + from, prices.size(), s.code.get(), days_);
  try {
    for (size_t i = 0; i < prices.size(); ++i) days.carry(i, position, prices[i]);
  } catch (const ErrorAlreadySet&) {
    days.undo();
    throw;
  }
  s.filled = calendar_.size();
  s.w.result().object_symbols = true;
  // The next day goes on from the last row made, as ResultBook::carry would read it back.
  s.w.book().last = days.last();
  s.w.books_changed();
  return true;
}

void PortState::write_stretches() {
  // Only a run that defers has stretches: the others' days (an order function's, every day) go
  // over no stock here.
  if (!defer_untouched_) return;
  for (auto& s : stocks_) write_stretch(*s);
}

bool PortState::take_cash_from_total() {
  // As the day update reads the total: the starting cash from its first row (CASH less the
  // day's CASHFLOW), the account's cash from its last.
  if (!total_.size()) {
    init_cash_ = as_long_long(init_cash_arg_);
    cur_cash_ = init_cash_arg_;
    return true;
  }
  const int cash = bt::result_slot(bt::R_CASH), cashflow = bt::result_slot(bt::R_CASHFLOW);
  int64_t init = 0;
  if (__builtin_sub_overflow(total_.value(cash, 0), total_.value(cashflow, 0), &init)) return false;
  init_cash_ = init;
  cur_cash_ = integer(static_cast<long long>(total_.value(cash, total_.size() - 1)));
  return true;
}

void PortState::let_go_shown() {
  // The ledgers settle their views as the day begins (BooksDay), which follows at once.
  results_out_ = positions_out_ = Ref();
}

// The day on the run's books: the single-stock update's own steps on each stock's books, the
// calendar grown by the days added, the stocks filled from where they were, the total rows
// appended.
class BooksDay : public DayStore {
 public:
  BooksDay(PortState& state, Args& args, const DayStamp& stamp, bool trade_close)
      : st_(state), args_(args), single_(single_stock()), close_flag_(trade_close ? Py_True : Py_False) {
    // Nothing may write to a ledger that a frame let go of may still view. An order-function
    // run settles each stock where the day first comes to it (a step, the filling), which goes
    // over every stock once instead of twice.
    if (st_.defer_untouched_)
      for (auto& s : st_.stocks_) s->w.settle_views();
    // The _date2dt the package has gives a timestamp's calendar date: a run's own timestamps need
    // no call to it, nor, where the calendar's nanoseconds are known, to be made at all.
    Ref date2dt = args.global(n__date2dt);
    datetime_api();
    if (date2dt.get() == single_.date2dt.get() && stamp.ns() != bt::kNaT) {
      date_dt_ = date_object(bt::day_of_ns(stamp.ns()));
    } else {
      const Ref date_ref = stamp.stamp();
      PyObject* date = date_ref.get();
      date_dt_ = date2dt.get() == single_.date2dt.get() &&
                         reinterpret_cast<PyObject*>(Py_TYPE(date)) == st_.timestamp_type_.get()
                     ? check(PyDate_FromDate(PyDateTime_GET_YEAR(date), PyDateTime_GET_MONTH(date),
                                             PyDateTime_GET_DAY(date)))
                     : call(date2dt, {date});
    }
    day_ = days_of_date(date_dt_.get());
  }

  PyObject* logger() const override { return st_.settings_.logger; }
  int64_t day() const override { return day_; }
  bt::KnownCodes* known_codes() override { return &st_.order_codes_; }

  void begin_steps() override {
    // The day as the single-stock update takes it: the _date2dt it imported gives a date back as
    // it is, any other is asked.
    Ref step_date = date_dt_;
    if (!PyDate_CheckExact(date_dt_.get()) || names_.global(n__date2dt).get() != single_.date2dt.get())
      step_date = call(names_.global(n__date2dt), {date_dt_});
    target_ = std::make_unique<bt::Target>(step_date);
    // The single-stock update checks the costs on every call; they are the run's, the same each
    // time: checked once a day.
    const bt::Settings& settings = st_.settings_;
    bt::check_costs(settings.broker_fee_percent, settings.exchange_fee_percent, settings.trade_tax_percent,
                    settings.slippage_tick);
    // The day lines of every stock stepped today follow one answer of the logger.
    log_level_ = std::make_unique<bt::DayLogLevel>(settings);
  }

  std::vector<Ref> held() override {
    std::vector<Ref> codes;
    codes.reserve(st_.stocks_.size());
    for (auto& s : st_.stocks_) codes.push_back(s->code);
    return codes;
  }

  Ref cash() override { return st_.cur_cash_; }
  PyObject* allow_loan() const override { return st_.allow_loan_; }

  void step(const Ref& code, const Ref& quantity) override {
    // The single-stock update's call checks the code first: one it refuses (a subclass of str,
    // as iterating a numpy array of codes gives) is refused so, before anything of the step.
    check_argument(bt::param::symbol(), code.get());
    StockState* s = st_.find(code.get());
    if (!s) s = &st_.add(args_, code);
    s->w.settle_views();
    st_.write_stretch(*s);
    touch(*s);
    before_ = s->w.mark();
    step_books(*s, quantity.get());
  }

  void bring_to_day(const Ref& code) override {
    StockState& s = stock(code);
    s.w.settle_views();
    if (defer_step(s)) return;
    st_.write_stretch(s);
    touch(s);
    step_books(s, zero_.get());
  }

  Ref cashflow(const Ref& code) override {
    const bt::Ledger& rows = stock(code).w.result().rows;
    return integer(rows.size() ? rows.value(bt::result_slot(bt::R_CASHFLOW), rows.size() - 1) : 0);
  }

  void step_again_without_order(const Ref& code) override {
    StockState& s = stock(code);
    s.w.back_to(before_);
    step_books(s, zero_.get());
  }

  void extend_calendar(bool halted) override {
    std::vector<int64_t>& calendar = st_.calendar_;
    std::vector<int64_t> added;
    // Only the stocks stepped today have rows of their own added; the rest are filled below.
    for (const auto& [s, before] : touched_) {
      const bt::Ledger& rows = s->w.result().rows;
      for (size_t i = before; i < rows.size(); ++i) added.push_back(rows.date(i));
    }
    if (halted) added.push_back(mul_i64(day_, bt::kNsPerDay));
    // The day of the steps deferred today, as their rows would have brought it.
    if (deferred_today_) added.push_back(mul_i64(target_->day, bt::kNsPerDay));
    std::sort(added.begin(), added.end());
    for (int64_t d : added) {
      if (!calendar.empty() && d <= calendar.back()) {
        if (std::binary_search(calendar.begin(), calendar.end(), d)) continue;
        appended_ = false;
        calendar.insert(std::lower_bound(calendar.begin(), calendar.end(), d), d);
        continue;
      }
      calendar.push_back(d);
    }
    if (st_.stocks_.empty()) {
      // Before the first stock: the day itself, whose total is the cash alone.
      const int64_t midnight = mul_i64(day_, bt::kNsPerDay);
      if (calendar.empty() || midnight > calendar.back()) calendar.push_back(midnight);
      else if (!std::binary_search(calendar.begin(), calendar.end(), midnight)) st_.on_books_ = false;
    }
  }

  void fill_to_calendar() override {
    // One pass: each stock filled, its row of the day added to the day's total while in the
    // cache, its result frame renewed (make_total's pass over the stocks is left for days whose
    // total is made otherwise).
    const size_t dates = st_.calendar_.size();
    if (dates == 0) summed_ = false;
    if (!st_.defer_untouched_) {
      fill_day_by_day();
      return;
    }
    auto& stocks = st_.stocks_;
    constexpr size_t kAhead = 2;
    // The fill's price source as the deferred rows found it, while nothing was called since.
    Ref source;
    for (size_t k = 0; k < stocks.size(); ++k) {
      // The rows of a stock without a stretch are likely to be read or written (a stretch goes on
      // without them).
      if (k + kAhead < stocks.size() && stocks[k + kAhead]->stretch.empty())
        stocks[k + kAhead]->w.result().rows.prefetch_tail();
      StockState& s = *stocks[k];
      if (deferred_here(s, dates) || defer_carried(s, source)) {
        // Its row of the day is the stretch's last: summed from there.
        summed(s, s.stretch, 0);
        continue;
      }
      source = Ref();
      st_.write_stretch(s);
      st_.fill(args_, s, !appended_, logger());
      filled(s, dates);
    }
  }

  void make_total(const Ref& cash) override {
    if (st_.stocks_.empty()) {
      st_.total_.append(bt::cash_total_row(mul_i64(day_, bt::kNsPerDay), as_long_long(cash)), total_code());
    } else if (summed_ && !sums_.overflow && appended_ && st_.total_init_ == st_.init_cash_ &&
               st_.total_.size() + 1 == st_.calendar_.size()) {
      // The day added one date at the end, and every stock's row of it is summed already.
      if (st_.total_.capacity() < st_.days_) st_.total_.reserve(st_.days_);
      int64_t highwatermark = bt::total_highwatermark(st_.total_, st_.init_cash_);
      const std::vector<const bt::Ledger*> none;
      const size_t day_row = st_.calendar_.size() - 1;
      st_.total_.append(bt::total_row(st_.calendar_[day_row], sums_, none, day_row,
                                      st_.init_cash_, highwatermark),
                        total_code());
    } else {
      st_.write_stretches();
      std::vector<const bt::Ledger*> ledgers;
      for (auto& s : st_.stocks_) {
        const bt::Ledger& rows = s->w.result().rows;
        if (rows.size() != st_.calendar_.size())
          raise_utf8(PyExc_SystemError, "a stock's rows do not follow the calendar");
        ledgers.push_back(&rows);
      }
      // The total is made anew from the stocks where its rows no longer follow them: dates put
      // in between, or another starting cash than the one its rows were summed with.
      if (!appended_ || st_.total_.size() > st_.calendar_.size() || st_.total_init_ != st_.init_cash_) {
        st_.total_ = bt::Ledger();
        st_.total_same_rows_ = 0;
      }
      st_.total_init_ = st_.init_cash_;
      if (st_.total_.capacity() < st_.days_) st_.total_.reserve(st_.days_);
      bt::append_total_rows(st_.total_, ledgers, st_.total_.size(), st_.calendar_.size(), st_.init_cash_,
                            total_code());
    }
    if (!st_.take_cash_from_total()) st_.on_books_ = false;
  }

 private:
  // fill_to_calendar of an order-function run, whose days are written as they come: each stock
  // settled, filled and summed in one visit. A stock the day left alone on a day the calendar
  // added at its end takes the rows carried from its last (fill_days_after), its price source
  // looked up once for all such stocks while nothing is called in between.
  void fill_day_by_day() {
    auto& stocks = st_.stocks_;
    const size_t dates = st_.calendar_.size();
    constexpr size_t kAhead = 2;
    Ref source;
    for (size_t k = 0; k < stocks.size(); ++k) {
      if (k + kAhead < stocks.size()) {
        StockState& ahead = *stocks[k + kAhead];
        ahead.w.result().rows.prefetch_tail();
        ahead.w.result().rows.prefetch_arrays();  // what settling its views reads
        ahead.closes.prefetch_next();
      }
      StockState& s = *stocks[k];
      s.w.settle_views();
      if (appended_ && s.filled < dates) {
        if (!source) source = args_.global(n_daily_stock);
        if (!st_.fill_days_after(args_, s, source.get())) {
          source = Ref();
          st_.fill(args_, s, false, logger());
        }
      } else {
        source = Ref();
        st_.fill(args_, s, !appended_, logger());
      }
      filled(s, dates);
    }
  }

  // The stock's row of the day, row `i` of `rows`, added to the day's sums while in the cache,
  // and its result frame renewed: the end of its visit of fill_to_calendar.
  template <class Rows>
  void summed(StockState& s, const Rows& rows, size_t i) {
    if (summed_) sums_.add(rows, i);
    s.w.result_renewed();
  }
  // The same for a stock filled to the calendar's `dates` days: summed where it has a row of
  // each (the day's row is then its last).
  void filled(StockState& s, size_t dates) {
    const bt::Ledger& rows = s.w.result().rows;
    if (rows.size() != dates) summed_ = false;
    summed(s, rows, dates - 1);
  }

  StockState& stock(const Ref& code) {
    // The held stocks come in the order of the books (held()): the one after the stock asked
    // last is looked at first.
    auto& stocks = st_.stocks_;
    if (held_hint_ < stocks.size() && stocks[held_hint_]->code.get() == code.get()) return *stocks[held_hint_++];
    StockState* s = st_.find(code.get());
    if (!s) raise_utf8(PyExc_SystemError, "a held stock is missing from the books");
    return *s;
  }

  // An order-frame run's held stock brought to a day without orders, whose step would settle
  // it without calling out and without a day line: the day is added to its stretch instead (the
  // row the step makes, made on the book, which takes its carry), and written with the stretch.
  bool defer_step(StockState& s) {
    if (!st_.defer_untouched_ || close_flag_ != Py_False || !s.prices || st_.settings_.allow_loan != Py_True) return false;
    // With INFO on, each step writes its day line: the day takes its steps.
    if (st_.settings_.info_line_wanted()) return false;
    // The prices read are the step's while the name it asks holds the function they came from.
    if (!names_seen_) step_source_ = names_.global(n_daily_stock);
    if (!prices_from(s, step_source_.get())) return false;
    Stretch& st = s.stretch;
    int64_t last_day = 0;
    if (!st.empty()) last_day = bt::day_of_ns(st.last_date());
    else if (s.w.result().size() == 0 || !s.w.result().last_day(last_day)) return false;
    const bt::OrderFreeDay day{names_,      s.w,         *s.prices, s.code.get(),    zero_.get(), *target_,
                               close_flag_, zero_.get(), native_,   st_.step_codes_, last_day};
    Py_ssize_t src = 0;
    if (!(names_seen_ ? bt::order_free_close_seen(day, src) : bt::order_free_close(day, src))) return false;
    // Nothing is called until the next step that is made: the names stay as seen.
    names_seen_ = true;
    if (st.empty() && !st.begin(s.w.result().rows, s.w.book().last)) return false;
    const int64_t price = s.prices->columns().closes.at(src);
    st.step(s.w.book(), mul_i64(target_->day, bt::kNsPerDay), price, st_.settings_.costs);
    st.deferred_on = serial_;
    s.listed_position = true;
    deferred_today_ = true;
    ++st_.deferred_days_;
    return true;
  }

  // The stock's step was deferred today and the calendar grew by that day alone: its row of the
  // day is the stretch's. Where the calendar took other days too, the stretch is written and the
  // filling adds them, as to the stepped row.
  bool deferred_here(StockState& s, size_t dates) {
    if (s.stretch.deferred_on != serial_) return false;
    if (!appended_ || s.filled + 1 != dates || st_.calendar_.back() != s.stretch.last_date()) return false;
    s.filled = dates;
    return true;
  }

  // A stock the day left alone, carried to the day the calendar added at its end (the row
  // PortState::fill_days_after makes), goes into its stretch while its close is known; any other
  // case takes the filling.
  bool defer_carried(StockState& s, Ref& source) {
    if (!st_.defer_untouched_ || !appended_) return false;
    const size_t dates = st_.calendar_.size();
    if (s.filled + 1 != dates) return false;
    const bt::Ledger& rows = s.w.result().rows;
    if (!rows.size()) return false;
    Stretch& st = s.stretch;
    const int64_t day = st_.calendar_.back();
    const int64_t last = st.empty() ? rows.date(rows.size() - 1) : st.last_date();
    if (last >= day || !s.closes_loaded) return false;
    // The fill's price source as the fill asks it for each stock: what the filling of a stock
    // before it reported may have replaced it, so that `source` is kept only while nothing was.
    if (!source) source = args_.global(n_daily_stock);
    if (source.get() != s.closes_source.get()) return false;
    int64_t price = 0;
    if (!s.closes.close(day, price)) return false;
    if (st.empty() && !st.begin(rows, s.w.book().last)) return false;
    st.carry(s.w.book(), day, price);
    s.filled = dates;
    ++st_.deferred_days_;
    return true;
  }

  // The stock's prices are those a step asks for now: read already, of `source`, the function
  // the single-stock module's `daily_stock` holds (looked up since anything was last called).
  static bool prices_from(const StockState& s, PyObject* source) {
    return s.prices && source == s.prices_source.get();
  }

  // The stock is stepped today: its rows before the day are noted once, for extend_calendar.
  void touch(StockState& s) {
    if (s.touched_on == serial_) return;
    s.touched_on = serial_;
    touched_.emplace_back(&s, s.w.result().rows.size());
  }

  void step_books(StockState& s, PyObject* order) {
    names_seen_ = false;
    s.w.result().object_symbols = false;  // a stepped frame's SYMBOL is text, as the single-stock update makes it
    const bt::OneDayCheck& native = native_;
    // A stock without an order whose prices the run has read already, of the function the step
    // asks now, mostly takes the short form of the step.
    if (!prices_from(s, names_.global(n_daily_stock).get()) ||
        !bt::step_without_order(names_, s.w, st_.settings_, *s.prices, s.code.get(), order, *target_, close_flag_,
                                zero_.get(), native, st_.step_codes_))
      bt::step_stock(names_, s.w, st_.settings_, [&]() -> bt::RunPrices& { return st_.prices_of(s); }, s.code.get(),
                     order, *target_, close_flag_, zero_.get(), native, st_.step_codes_);
    // A one-day update that stands in for the package's hands its frames back: the rest of the
    // day reads the books, so they read those frames first.
    s.w.ensure_books();
    // The single-stock update gives a stepped stock new frames.
    s.w.stepped();
    s.listed_position = true;
  }

  PortState& st_;
  const uint64_t serial_ = ++st_.days_begun_;
  Args& args_;
  const SingleStock single_;
  const bt::DictGlobals names_{single_.globals};
  PyObject* const close_flag_;
  const Ref zero_ = integer(0);
  // The single-stock one-day update is the module's own.
  const bt::OneDayCheck native_ = [own = single_.one_day.get()](PyObject* one_day) { return one_day == own; };
  Ref date_dt_;
  int64_t day_ = 0;
  std::unique_ptr<bt::Target> target_;
  // The stocks stepped today and how many rows each had before (a stock added today had none).
  std::vector<std::pair<StockState*, size_t>> touched_;
  // The sums of the stocks' rows of the day, made while filling; `summed_` while every stock had
  // a row of every date of the calendar.
  bt::TotalSums sums_;
  bool summed_ = true;
  bt::FramePair::Mark before_{};
  bool appended_ = true;  // the calendar only grew at its end
  bool deferred_today_ = false;  // a step of the day went into a stretch
  // A deferred step of the day saw the single-stock module's names in place, and nothing was
  // called since: its `daily_stock` is still `step_source_`.
  bool names_seen_ = false;
  Ref step_source_;
  size_t held_hint_ = 0;  // where stock() looks first
  std::unique_ptr<bt::DayLogLevel> log_level_;
};

void PortState::day(Args& args, PyObject* symbols_and_orders, const DayStamp& stamp, bool trade_close) {
  BooksDay store(*this, args, stamp, trade_close);
  portfolio_day(args, store, symbols_and_orders, trade_close);
}

void PortState::to_dicts(Ref& results, Ref& positions) {
  write_stretches();
  results_out_ = positions_out_ = Ref();
  results = dict();
  positions = dict();
  for (auto& s : stocks_) {
    s->w.expose();
    set_item(results, s->code, s->w.df_result());
    if (s->listed_position) set_item(positions, s->code, s->w.df_position());
  }
  put_total(results);
}

// The total into the day's results; while no stock has a row there is none, and the frame shown
// before is let go.
void PortState::put_total(Ref& results) {
  if (total_.size()) {
    show_total();
    set_item(results, kTotalKey, total_frame_);
    return;
  }
  total_frame_ = Ref();
  total_emitted_.clear();
  total_growable_ = false;
  total_same_rows_ = 0;
}

void PortState::show_total() {
  bool grown = false;
  if (total_growable_ && total_emitted_.on_ledger() && total_shown_.unshared(1)) {
    // Rows written through the frame go back to the total's, as in a total made anew.
    total_shown_.copy_rows(total_, total_same_rows_);
    grown = total_emitted_.grow(pandas_, total_shown_, true);
  }
  if (!grown) {
    total_emitted_.clear();
    total_frame_ = Ref();
    // The copy shown before is written over where nothing views it any more (its frame went
    // with the dictionary that held it); else the new frame stands on a copy of its own.
    if (!total_shown_.unshared(0)) {
      total_shown_ = bt::Ledger();
      total_same_rows_ = 0;
    }
    total_shown_.reserve(std::max(days_, total_.size()));
    total_shown_.copy_rows(total_, total_same_rows_);
    total_frame_ = bt::make_object_code_frame(pandas_, total_shown_, &total_emitted_);
    if (!total_frame_) total_frame_ = total_frame_of(pandas_, total_);
  }
  total_same_rows_ = total_.size();
  total_growable_ = false;
}

void PortState::expose() {
  total_growable_ = false;
  // Days without orders hand out what the day before handed out: nothing to take back and park
  // again (a frame the order function let go is found gone by the check before the next day).
  if (shown_parked_) return;
  write_stretches();
  if (!unpark()) return;
  for (auto& s : stocks_) s->w.expose();
  park();
  shown_parked_ = true;
}

void PortState::park() {
  for (auto& s : stocks_) s->w.park();
  total_parked_.park({&total_frame_, &total_emitted_.frame});
}

bool PortState::unpark() {
  shown_parked_ = false;
  for (auto& s : stocks_)
    if (!s->w.unpark()) lost_ = true;
  if (!total_parked_.unpark()) {
    lost_ = true;
    total_frame_ = Ref();
    total_emitted_.clear();
  }
  return !lost_;
}

void PortState::clear() {
  shown_parked_ = false;
  stocks_.clear();
  index_ = dict();
  total_ = bt::Ledger();
  total_frame_ = Ref();
  total_emitted_.clear();
  total_shown_ = bt::Ledger();
  total_parked_ = bt::Parked();
  total_growable_ = false;
  total_same_rows_ = 0;
  calendar_.clear();
  results_out_ = positions_out_ = Ref();
  lost_ = false;
  books_checked_ = false;
  on_books_ = false;
}

void PortState::count_holders(const Ref& results, const Ref& positions) {
  write_stretches();
  // The dictionaries handed out before are let go first: they may hold the same frames (grown in
  // place), which would count as holders of their own.
  results_out_ = results;
  positions_out_ = positions;
  for (auto& s : stocks_) count_stock_holders(*s);
  total_emitted_.count_holders();
  results_refs_ = Py_REFCNT(results.get());
  positions_refs_ = Py_REFCNT(positions.get());
}

void PortState::count_stock_holders(StockState& s) {
  s.w.count_holders();
  const bt::Ledger& rows = s.w.result().rows;
  s.shown_rows = rows.size();
  // A sealed frame's rows cannot be written through it (handed_out.hpp): found untouched, they
  // are as shown without being read again, which at hundreds of stocks would be a day's
  // scattered reads of every ledger.
  s.rows_noted = !s.w.result_sealed();
  if (s.rows_noted && rows.size()) {
    s.shown_first = rows.row(0);
    s.shown_last = rows.row(rows.size() - 1);
  }
}

namespace {

// A pass over hundreds of stocks misses the cache on every object of each: what the pass reads of
// a stock is asked for in stages a few stocks ahead of it, each stage reading only what an earlier
// one asked for: the pair's members 8 stocks ahead, the records and ledger they point to 6, the
// lists those hold 4, the Python objects 2. Called for every stock `k` of the pass, and for the
// eight places before the first.
void prefetch_ahead(const std::vector<std::unique_ptr<StockState>>& stocks, ptrdiff_t k) {
  const ptrdiff_t n = static_cast<ptrdiff_t>(stocks.size());
  auto at = [&](ptrdiff_t j) -> const bt::FramePair* { return j >= 0 && j < n ? &stocks[static_cast<size_t>(j)]->w : nullptr; };
  if (const bt::FramePair* w = at(k + 8)) w->prefetch_pair();
  if (const bt::FramePair* w = at(k + 6)) w->prefetch_records();
  if (const bt::FramePair* w = at(k + 4)) w->prefetch_lists();
  if (const bt::FramePair* w = at(k + 2)) w->prefetch();
}

}  // namespace

void PortState::show(Ref& results, Ref& positions) {
  write_stretches();
  // to_dicts, count_holders and park in one pass over the stocks: each stock's frames are counted
  // and parked while the building left them in the cache. A stock's frames are put in the
  // dictionaries before they are counted, and counted before they are parked, as by the three
  // passes; nothing of one stock counts the frames of another.
  results_out_ = positions_out_ = Ref();
  results = dict();
  positions = dict();
  results_out_ = results;
  positions_out_ = positions;
  for (ptrdiff_t k = -8; k < 0; ++k) prefetch_ahead(stocks_, k);
  for (size_t k = 0; k < stocks_.size(); ++k) {
    StockState* s = stocks_[k].get();
    prefetch_ahead(stocks_, static_cast<ptrdiff_t>(k));
    // Counted below, once the dictionaries hold them: a grown frame then keeps what was counted
    // of it before (its attributes and weak references) instead of being counted afresh.
    s->w.expose(false);
    set_item(results, s->code, s->w.df_result());
    if (s->listed_position) set_item(positions, s->code, s->w.df_position());
    count_stock_holders(*s);
    s->w.park();
  }
  put_total(results);
  total_emitted_.count_holders();
  results_refs_ = Py_REFCNT(results.get());
  positions_refs_ = Py_REFCNT(positions.get());
  total_parked_.park({&total_frame_, &total_emitted_.frame});
  shown_parked_ = true;
}

namespace {

bool same_row(const bt::Row& a, const bt::Row& b) {
  return a.date == b.date && std::memcmp(a.ints, b.ints, sizeof a.ints) == 0 &&
         std::memcmp(&a.avg_price, &b.avg_price, sizeof a.avg_price) == 0;
}

}  // namespace

bool PortState::total_unchanged(bool reachable) {
  if (total_frame_.get() != total_emitted_.frame.get() || !total_emitted_.on_ledger()) {
    // A frame on arrays of its own (where pandas would not view the rows): what the day reads of
    // it, read back.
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
  // Without copy-on-write, whatever was written through the frame is in the copy it stands on.
  if (!total_emitted_.sealed()) total_same_rows_ = 0;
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
  total_growable_ = !reachable && total_emitted_.held_alone() && total_shown_.unshared(1);
  return true;
}

bool PortState::unchanged(const Ref& results, const Ref& positions) {
  books_checked_ = false;
  shown_parked_ = false;
  write_stretches();
  // One pass over the stocks, each taken back, matched with its entries and checked while in the
  // cache. A false answer has the state read anew from the dictionaries (load), which lets go of
  // whatever is still parked.
  if (!total_parked_.unpark()) {
    lost_ = true;
    total_frame_ = Ref();
    total_emitted_.clear();
  }
  if (lost_) return false;
  if (!results_out_ || results.get() != results_out_.get() || positions.get() != positions_out_.get()) return false;
  // Kept beyond the call (a history of the days), the dictionaries keep their frames within
  // user code's reach: none of them is grown or rewritten in place afterwards.
  const bool reachable = Py_REFCNT(results.get()) != results_refs_ || Py_REFCNT(positions.get()) != positions_refs_;
  // The keys and frames, in order, are those handed out.
  const bool has_total = static_cast<bool>(total_frame_);
  if (PyDict_GET_SIZE(results.get()) != static_cast<Py_ssize_t>(stocks_.size()) + (has_total ? 1 : 0)) return false;
  Py_ssize_t pos = 0, position_pos = 0;
  PyObject *key, *value;
  // The stocks' frames: read back where they changed, which the books then no longer follow.
  // Every stock's rows are on the calendar's dates, its frame's dates are compared with them;
  // every row carries the stock's code; the first and last rows, which the next day reads, are
  // as shown. A value written through a frame into another row is in its ledger already and
  // shows in the stock's frame as on the dictionaries; the total's row of that day is not
  // summed again from it.
  // What the stocks a few ahead will be checked on is asked into the cache meanwhile.
  bool carried = false;
  for (ptrdiff_t k = -8; k < 0; ++k) prefetch_ahead(stocks_, k);
  for (size_t k = 0; k < stocks_.size(); ++k) {
    StockState* s = stocks_[k].get();
    prefetch_ahead(stocks_, static_cast<ptrdiff_t>(k));
    if (!s->w.unpark()) {
      lost_ = true;
      return false;
    }
    if (!PyDict_Next(results.get(), &pos, &key, &value) || key != s->code.get() || value != s->w.df_result().get())
      return false;
    if (s->listed_position && (!PyDict_Next(positions.get(), &position_pos, &key, &value) || key != s->code.get() ||
                               value != s->w.df_position().get()))
      return false;
    const uint64_t reads = s->w.reads();
    s->w.ensure_books(calendar_.data(), calendar_.size(), reachable, true);
    if (s->w.reads() != reads) return false;
    if (s->w.result().carried) carried = true;
    const bt::Ledger& rows = s->w.result().rows;
    // A frame nothing was written through leaves the stock's code in every row, as the books put it.
    if (rows.size() != s->shown_rows || (!s->w.result_untouched() && !rows.symbols_are(s->code.get()))) return false;
    if (rows.size() && !s->w.result_untouched() &&
        (!s->rows_noted || !same_row(rows.row(0), s->shown_first) || !same_row(rows.row(rows.size() - 1), s->shown_last)))
      return false;
  }
  if (PyDict_Next(positions.get(), &position_pos, &key, &value)) return false;
  if (has_total) {
    if (!PyDict_Next(results.get(), &pos, &key, &value) || !is_total_key(key) || value != total_frame_.get()) return false;
    if (!total_unchanged(reachable)) return false;
  }
  // Every stock's books were brought up to date above: what `fast` asks of them next is known.
  books_checked_ = !carried;
  return true;
}

}  // namespace tarnic::portfolio
