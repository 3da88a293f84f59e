#include "backtest/stepping.hpp"

#include "backtest/accounting/dates.hpp"
#include "tarnic/array.hpp"
#include "tarnic/datetime.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tarnic::backtest {

namespace {

const Name n_pd("pd"), n_info("info"), n_warning("warning"), n_strftime("strftime"), n_copy("copy"),
    n__date2dt("_date2dt"), n__get_stock_symbols("_get_stock_symbols"), n_daily_stock("daily_stock"),
    n_TarnicInvalidSymbol("TarnicInvalidSymbol"), n_warnings("warnings"), n_warn("warn"), n_ticksize("ticksize"),
    n_up("up"), n_TarnicNotAllowShort("TarnicNotAllowShort"), n_TarnicNotAllowLoan("TarnicNotAllowLoan"),
    n_TarnicUpperLimit("TarnicUpperLimit"), n_TarnicLowerLimit("TarnicLowerLimit"),
    n__backtest_update_stock_daily("_backtest_update_stock_daily"), n_dtype("dtype"), n_index("index"),
    n_value("value"), n_Timestamp("Timestamp"), n_to_numpy("to_numpy"),
    // keyword names of the one-day function
    n_symbol("symbol"), n_order("order"), n_date_dt("date_dt"), n_price("price"), n_df_result("df_result"),
    n_df_position("df_position"), n_init_cash("init_cash"), n_trade_close("trade_close"),
    n_allow_loan("allow_loan"), n_broker_fee_percent("broker_fee_percent"),
    n_exchange_fee_percent("exchange_fee_percent"), n_trade_tax_percent("trade_tax_percent"),
    n_slippage_tick("slippage_tick"), n_logger("logger"), n_isEnabledFor("isEnabledFor"), n_logging("logging"),
    n_Logger("Logger"), n_info_attr("info"), n_qualname("__qualname__"), n_dict("__dict__"), n_disabled("disabled"),
    n_cache("_cache");

}  // namespace

Ref DictNames::global(const Name& name) const {
  PyObject* v = PyDict_GetItemWithError(globals_.get(), name.get());
  if (v) return Ref::borrow(v);
  check_no_error();
  v = PyDict_GetItemWithError(PyEval_GetBuiltins(), name.get());
  if (v) return Ref::borrow(v);
  check_no_error();
  raise(PyExc_NameError, "name '%U' is not defined", name.get());
}

constexpr long kInfoLevel = 20;  // logging.INFO
constexpr const char* kClosing = "정리 매매: 주문수량 무시하고 잔고 매도";
constexpr const char* kShort = "공매도 금지 오류: 매도 수량이 현재 보유수량보다 큼";
constexpr const char* kUpperLimit = "상한가 주식 종목 단축코드: ";
constexpr const char* kLowerLimit = "하한가 주식 종목 단축코드: ";
constexpr const char* kDatePast = "date 값이 과거임";
constexpr const char* kMissingDate = "df_result의 DATE 열에 날짜가 없는 행이 있음";

void check_exact_int(PyObject* v, const char* name) {
  if (!PyLong_CheckExact(v))
    raise(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name, "int",
          Py_TYPE(v)->tp_name);
}

namespace {

// A price tick in whole won: an integer, or a float without a fraction (a tick table of floats
// gives the same prices).
int64_t whole_won(PyObject* v) {
  if (PyFloat_Check(v)) {
    const double d = PyFloat_AS_DOUBLE(v);
    if (std::isfinite(d) && d == std::trunc(d)) return trunc_to_i64(d);
  }
  return as_long_long(check(PyNumber_Index(v)));
}

}  // namespace

int64_t days_of_date(PyObject* date) {
  datetime_api();
  if (!PyDate_Check(date)) raise_expected("datetime.date", date);
  return days_from_civil(PyDateTime_GET_YEAR(date), PyDateTime_GET_MONTH(date), PyDateTime_GET_DAY(date));
}

namespace {

// "[date] <Category> message"
Ref refusal_line(H day, const char* category, H message) {
  Ref head = concat(concat(str("["), day), str(std::string("] <") + category + "> "));
  return concat(head, message);
}

}  // namespace

// ---- the one-day update's calls out of the engine ----

class PyHooks : public DayHooks {
 public:
  // With `settings`, a day line is built only when its logger would write it.
  PyHooks(const Names& names, PyObject* logger, PyObject* allow_loan, const Settings* settings = nullptr)
      : names_(names), logger_(logger), allow_loan_(allow_loan), settings_(settings) {}

  // The day of the log lines: a text made on first need, here or by the strftime of a date object.
  void set_day(int64_t days) {
    day_ = Ref();
    days_ = days;
    date_obj_ = nullptr;
  }
  void set_day_object(PyObject* date) {
    day_ = Ref();
    date_obj_ = date;
  }
  const Ref& day() {
    if (!day_) day_ = date_obj_ ? strftime_iso(date_obj_) : str(iso_date(days_));
    return day_;
  }

  void closing_notice() override { method(logger_, n_info, {str(kClosing)}); }
  void short_refused() override { refuse(kShort, n_TarnicNotAllowShort, "TarnicNotAllowShort"); }
  bool loan_allowed() override { return truth(allow_loan_); }
  void loan_refused() override { refuse(kLoan, n_TarnicNotAllowLoan, "TarnicNotAllowLoan"); }
  int64_t tick(int64_t price, bool up) override {
    Ref ticksize = names_.global(n_ticksize);
    Ref p = integer(price);
    Ref t = up ? call(ticksize, {p}) : call(ticksize, {p}, {{n_up, Py_False}});
    return whole_won(t.get());
  }

  // "[date] 종목: ..., 주문전 보유수량: ... 주문수량: ..., 매매수량: ..., 주문후 보유수량: ..."
  void day_line(H symbol, int64_t order, const DayReport& r) {
    if (settings_ && !settings_->info_enabled()) return;
    Ref head = concat(concat(str("["), day()), str("] 종목: "));
    const std::string tail = ", 주문전 보유수량: " + format_count(r.prev_position) +
                             " 주문수량: " + format_count(order) + ", 매매수량: " + format_count(r.qty) +
                             ", 주문후 보유수량: " + format_count(r.position);
    method(logger_, n_info, {concat(concat(head, symbol), str(tail))});
  }

 private:
  void refuse(const char* message, const Name& category, const char* category_name) {
    Ref msg = str(message);
    warn(names_, msg, category);
    method(logger_, n_warning, {refusal_line(day(), category_name, msg)});
  }

  const Names& names_;
  PyObject* logger_;
  PyObject* allow_loan_;
  const Settings* settings_;
  Ref day_;
  int64_t days_ = 0;
  PyObject* date_obj_ = nullptr;
};

int64_t starting_cash(Working& w, PyObject* init_cash) { return w.book().last.has_row ? 0 : as_long_long(init_cash); }

// Settles one day on the books of `w` and writes its log line.
void settle_day(Working& w, PyHooks& hooks, int64_t date_ns, uint32_t symbol_id, H symbol, int64_t order,
                int64_t price, int64_t cash, bool trade_close, const Settings& s) {
  DayReport report;
  Row row = w.book().settle(date_ns, symbol_id, order, price, cash, trade_close, s.costs, hooks, report);
  w.append(row);
  w.books_changed();
  w.fold_result();
  hooks.day_line(symbol, order, report);
}

// ---- price rows ----

namespace {

// The DATE column of a price frame as int64 nanoseconds (a datetime64 column of another unit is
// converted first, so that its days are not read on another scale).
Ref date_ns(const Ref& df) { return column_array(frame_column(df, "DATE"), "int64", length(df), "DATE"); }

// int() of each value of a close column. A value whose conversion cannot fail is converted at
// once; the others (a missing or fractional float beyond int64, any object) on their own day,
// so that an error comes on that day, after the days before it have been settled.
class Closes {
 public:
  Closes(Ref values, Py_ssize_t rows, const char* name) : values_(std::move(values)) {
    value_.assign(static_cast<size_t>(rows), 0);
    ready_.assign(static_cast<size_t>(rows), 0);
    const char k = dtype_kind(values_);
    if (k == 'i' || k == 'b') {
      ArrayView<int64_t> v = read_column<int64_t>(values_, rows, name);
      for (Py_ssize_t r = 0; r < rows; ++r) value_[r] = v[r], ready_[r] = 1;
    } else if (k == 'f') {
      ArrayView<double> v = read_column<double>(values_, rows, name);
      for (Py_ssize_t r = 0; r < rows; ++r) {
        const double t = std::trunc(v[r]);
        if (std::isfinite(t) && whole_fits_i64(t)) value_[r] = static_cast<int64_t>(t), ready_[r] = 1;
      }
    }
  }
  int64_t at(Py_ssize_t row) const {
    if (ready_[row]) return value_[row];
    Ref item = check(PySequence_GetItem(values_.get(), row));
    return as_long_long(check(PyNumber_Long(item.get())));
  }

 private:
  Ref values_;
  std::vector<int64_t> value_;
  std::vector<uint8_t> ready_;
};

// The price-change codes of a CHG_TYPE column: 1 and 6 upper limit, 4 and 8 lower limit. Numbers
// are classified at once; other values are compared on their own day, as `==` compares them.
class Codes {
 public:
  Codes(Ref values, Py_ssize_t rows) : values_(std::move(values)) {
    code_.assign(static_cast<size_t>(rows), kCompareLater);
    const char k = dtype_kind(values_);
    auto classify = [](double c) -> uint8_t { return (c == 1 || c == 6) ? kUpper : (c == 4 || c == 8) ? kLower : 0; };
    if (k == 'i' || k == 'b') {
      ArrayView<int64_t> v = read_column<int64_t>(values_, rows, "CHG_TYPE");
      for (Py_ssize_t r = 0; r < rows; ++r) code_[r] = classify(static_cast<double>(v[r]));
    } else if (k == 'u' || k == 'f') {
      ArrayView<double> v = read_column<double>(values_, rows, "CHG_TYPE");
      for (Py_ssize_t r = 0; r < rows; ++r) code_[r] = classify(v[r]);
    }
  }
  bool upper(Py_ssize_t row) const { return code_[row] == kCompareLater ? equal_any(row, 1, 6) : code_[row] == kUpper; }
  bool lower(Py_ssize_t row) const { return code_[row] == kCompareLater ? equal_any(row, 4, 8) : code_[row] == kLower; }

 private:
  static constexpr uint8_t kUpper = 1, kLower = 2, kCompareLater = 3;
  bool equal_any(Py_ssize_t row, long a, long b) const {
    Ref item = check(PySequence_GetItem(values_.get(), row));
    return equals(item, integer(a)) || equals(item, integer(b));
  }
  Ref values_;
  std::vector<uint8_t> code_;
};

// The values of a price column as numpy holds them; a column of an extension dtype (nullable
// integers) as its objects, so that a missing value stays missing instead of becoming NaN.
Ref price_values(const Ref& df, const char* name, Py_ssize_t rows) {
  Ref series = item(df, name);
  Ref values;
  if (is_instance(attr(series, n_dtype), attr(import_module("numpy"), n_dtype))) {
    values = frame_column(df, name);
  } else {
    Ref object_type = Ref::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    values = method(series, n_to_numpy, {}, {{n_dtype, object_type}});
  }
  check_rows(values, rows, name);
  return values;
}

// Midnight of the day of a timestamp.
int64_t midnight(int64_t ns) { return mul_i64(day_of_ns(ns), kNsPerDay); }

// Rows of the price frame to replay: after the last result day, or, without one, every row as
// returned; the closing of the holding applies to the row labelled N (the last row's number).
PriceRows read_price_rows(const Ref& df_close, bool has_last, int64_t last_day) {
  PriceRows out;
  ArrayView<int64_t> dv(date_ns(df_close));
  const Py_ssize_t n = dv.size();
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (has_last && (dv[i] == kNaT || day_of_ns(dv[i]) <= last_day)) continue;
    out.source.push_back(i);
    out.date.push_back(dv[i] == kNaT ? kNaT : midnight(dv[i]));
  }
  if (out.source.empty()) return out;
  out.last.assign(out.source.size(), 0);
  if (has_last) {
    out.last.back() = 1;  // renumbered 0..n-1
  } else {
    // Used as returned: the labels decide.
    Ref index = attr(df_close, n_index);
    Ref N_obj = check(PyLong_FromSsize_t(static_cast<Py_ssize_t>(out.source.size()) - 1));
    for (size_t j = 0; j < out.source.size(); ++j) {
      Ref label = check(PySequence_GetItem(index.get(), out.source[j]));
      out.last[j] = equals(label, N_obj) ? 1 : 0;
    }
  }
  return out;
}


}  // namespace

// The price columns a replay reads; the close chosen by the truth of `use_notadj`.
struct PriceColumns {
  Closes closes;
  Codes codes;
  PriceColumns(const Ref& df, PyObject* use_notadj) : PriceColumns(df, use_notadj, length(df)) {}
  PriceColumns(const Ref& df, PyObject* use_notadj, Py_ssize_t rows)
      : closes(price_values(df, close_column(use_notadj), rows), rows, close_column(use_notadj)),
        codes(price_values(df, "CHG_TYPE", rows), rows) {}
  static const char* close_column(PyObject* use_notadj) {
    return use_notadj && truth(use_notadj) ? "CLOSE_NOTADJ" : "CLOSE";
  }
};


// ---- the update ----


// The update's date check and code check; false for a code that is not valid, after its
// warning and log line.
bool KnownCodes::contains(const Names& names, PyObject* code) {
  Ref function = names.global(n__get_stock_symbols);
  if (!symbols_ || function.get() != function_.get()) {
    symbols_ = call(function);
    function_ = function;
  }
  return tarnic::contains(symbols_, Ref::borrow(code));
}

bool check_date_and_code(const Names& names, Working& w, PyObject* symbol, Target& target, PyObject* logger,
                         KnownCodes* codes) {
  if (w.result().size() > 0) {
    if (w.result().carried_missing_date) raise_utf8(PyExc_ValueError, kMissingDate);
    int64_t last = 0;
    if (w.result().last_day(last) && last >= target.day) raise_utf8(PyExc_ValueError, kDatePast);
  }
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
  const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (x == -1 && !overflow) check_no_error();
  return overflow ? overflow : (x > 0) - (x < 0);
}

}  // namespace

void take_frames(Working& w, const Ref& out) {
  Ref pair[2];
  unpack_exact(out.get(), pair, 2);
  w.set_frames(pair[0], pair[1]);
}

// The prices from the last result day (or the target day alone) to the target day, each trading
// day settled in turn; the order applies on the target day only.
void replay(const Names& names, Working& w, PyObject* symbol, PyObject* order, Target& target, PyObject* init_cash,
            PyObject* trade_close, const Settings& s, RunPrices* run_prices, const OneDayCheck& native_one_day) {
  int64_t last_day = 0;
  const bool has_last = w.result().size() > 0 && w.result().last_day(last_day);
  PriceRows own_rows;
  Ref df_close;
  std::unique_ptr<PriceColumns> own_columns;
  if (!run_prices) {
    Ref start = has_last ? date_object(last_day) : target.date;
    df_close = call(names.global(n_daily_stock), {symbol, start, target.date});
    own_rows = read_price_rows(df_close, has_last, last_day);
  }
  const PriceRows& rows = run_prices ? run_prices->rows(has_last, last_day, target.day) : own_rows;
  if (rows.date.empty()) raise_utf8(PyExc_ValueError, kNoPrice);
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
    if (columns.codes.upper(src) && order_sign > 0) {
      refuse_limit(kUpperLimit, n_TarnicUpperLimit, "TarnicUpperLimit");
      order_sign = 0;
    }
    if (columns.codes.lower(src) && order_sign < 0) {
      refuse_limit(kLowerLimit, n_TarnicLowerLimit, "TarnicLowerLimit");
      order_sign = 0;
    }
    const bool close_i = truth(trade_close) && rows.last[i];
    const int64_t order_i = order_sign ? as_long_long(order) : 0;

    Ref one_day = names.global(n__backtest_update_stock_daily);
    if (native_one_day(one_day.get())) {
      check_exact_int(init_cash, "init_cash");
      w.ensure_books();
      hooks.set_day(day);
      settle_day(w, hooks, rows.date[i], sym, symbol, order_i, price_i, starting_cash(w, init_cash), close_i, s);
      continue;
    }
    // Replaced by other code: called with frames, on copies of those this update began with.
    w.ensure_frames();
    Ref df_result = w.df_result(), df_position = w.df_position();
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

Ref concat(H a, H b) { return check(PyUnicode_Concat(a.p, b.p)); }

Ref strftime_iso(H date) { return method(date, n_strftime, {str("%Y-%m-%d")}); }

Ref date_object(int64_t days) {
  datetime_api();
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  return check(PyDate_FromDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)));
}

void warn(const Names& names, H message, const Name& category) {
  Ref warnings = names.global(n_warnings);
  call(attr(warnings, n_warn), {message, names.global(category)});
}

void check_costs(PyObject* broker_fee_percent, PyObject* exchange_fee_percent, PyObject* trade_tax_percent,
                 PyObject* slippage_tick) {
  struct Rate {
    PyObject* value;
    const char* negative;
    const char* not_a_number;
    const char* infinite;
  };
  const Rate rates[] = {
      {broker_fee_percent, "증권사 수수료율이 음수", "증권사 수수료율이 숫자가 아님", "증권사 수수료율이 무한대"},
      {exchange_fee_percent, "유관기관 수수료율이 음수", "유관기관 수수료율이 숫자가 아님", "유관기관 수수료율이 무한대"},
      {trade_tax_percent, "증권양도세율이 음수", "증권양도세율이 숫자가 아님", "증권양도세율이 무한대"}};
  for (const Rate& r : rates) {
    // The parser made each rate a float.
    const double v = PyFloat_AS_DOUBLE(r.value);
    if (std::isnan(v)) raise_utf8(PyExc_ValueError, r.not_a_number);
    if (v < 0) raise_utf8(PyExc_ValueError, r.negative);
    if (std::isinf(v)) raise_utf8(PyExc_ValueError, r.infinite);
  }
  // The parser made the slippage an exact int; fewer ticks than none would fill better than the close.
  Ref zero = integer(0);
  if (check_int(PyObject_RichCompareBool(slippage_tick, zero.get(), Py_LT)) == 1)
    raise_utf8(PyExc_ValueError, "슬리피지 호가단위 수가 음수");
}

// ---- the prices of a run ----

RunPrices::RunPrices(Ref frame, PyObject* use_notadj) : frame_(std::move(frame)), use_notadj_(use_notadj) {}
RunPrices::~RunPrices() = default;

const std::vector<int64_t>& RunPrices::dates() {
  if (dates_loaded_) return date_;
  ArrayView<int64_t> dv(date_ns(frame_));
  date_.assign(dv.data(), dv.data() + dv.size());
  ascending_ = true;
  for (size_t i = 0; i < date_.size(); ++i) {
    if (date_[i] == kNaT) {
      ascending_ = false;
      day_.push_back(0);
      continue;
    }
    day_.push_back(day_of_ns(date_[i]));
    if (i && day_[i] < day_[i - 1]) ascending_ = false;
  }
  dates_loaded_ = true;
  return date_;
}

const PriceRows& RunPrices::rows(bool has_last, int64_t last_day, int64_t target_day) {
  dates();
  PriceRows& out = rows_;
  out.date.clear();
  out.source.clear();
  out.last.clear();
  size_t from = 0;
  if (ascending_) {
    // Only the days after the last result day (or from the target day) can be taken.
    const int64_t first_day = has_last ? last_day + 1 : target_day;
    from = static_cast<size_t>(std::lower_bound(day_.begin(), day_.end(), first_day) - day_.begin());
  }
  for (size_t i = from; i < date_.size(); ++i) {
    if (ascending_ && day_[i] > target_day) break;
    if (date_[i] == kNaT) continue;
    const int64_t day = day_[i];
    if (has_last ? (day <= last_day || day > target_day) : day != target_day) continue;
    out.date.push_back(midnight(date_[i]));
    out.source.push_back(static_cast<Py_ssize_t>(i));
    out.last.push_back(0);
  }
  if (!out.last.empty()) out.last.back() = 1;
  return out;
}

const PriceColumns& RunPrices::columns() {
  if (!columns_) columns_ = std::make_unique<PriceColumns>(frame_, use_notadj_);
  return *columns_;
}

namespace {

// The class's own function of that name, not one put in its place.
bool own_method(const Ref& logger_class, const Name& name, const char* qualified) {
  Ref function = Ref::steal(PyObject_GetAttr(logger_class.get(), name.get()));
  Ref qualname = function ? Ref::steal(PyObject_GetAttr(function.get(), n_qualname.get())) : Ref();
  if (!qualname) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_Check(qualname.get()) && PyUnicode_CompareWithASCIIString(qualname.get(), qualified) == 0;
}

}  // namespace

bool Settings::is_standard_logger(PyObject* logger) {
  Ref logger_class = attr(import_module("logging"), n_Logger);
  if (reinterpret_cast<PyObject*>(Py_TYPE(logger)) != logger_class.get()) return false;
  // Neither the instance nor the class has a replaced `info` or `isEnabledFor`.
  Ref own = Ref::steal(PyObject_GetAttr(logger, n_dict.get()));
  if (!own) {
    PyErr_Clear();
    return false;
  }
  if (!PyDict_Check(own.get()) || PyDict_GetItemWithError(own.get(), n_info_attr.get()) ||
      PyDict_GetItemWithError(own.get(), n_isEnabledFor.get()))
    return false;
  if (PyErr_Occurred()) throw ErrorAlreadySet{};
  return own_method(logger_class, n_info_attr, "Logger.info") &&
         own_method(logger_class, n_isEnabledFor, "Logger.isEnabledFor");
}

bool Settings::info_enabled() const {
  if (!standard_logger) return true;
  // Logger.isEnabledFor answers from the logger's `_cache` while the logger is not disabled;
  // the logging module empties the caches whenever a level changes.
  static PyObject* info_level = PyLong_FromLong(kInfoLevel);  // kept for the process
  if (!info_level) throw ErrorAlreadySet{};
  Ref own = Ref::steal(PyObject_GenericGetDict(logger, nullptr));
  if (!own) check_no_error();
  if (own && PyDict_CheckExact(own.get())) {
    PyObject* replaced = PyDict_GetItemWithError(own.get(), n_isEnabledFor.get());
    if (!replaced) check_no_error();
    PyObject* disabled = PyDict_GetItemWithError(own.get(), n_disabled.get());
    if (!disabled) check_no_error();
    PyObject* cache = PyDict_GetItemWithError(own.get(), n_cache.get());
    if (!cache) check_no_error();
    if (!replaced && disabled == Py_False && cache && PyDict_CheckExact(cache)) {
      PyObject* answer = PyDict_GetItemWithError(cache, info_level);
      if (!answer) check_no_error();
      if (answer == Py_True || answer == Py_False) return answer == Py_True;
    }
  }
  return truth(method(logger, n_isEnabledFor, {Ref::borrow(info_level)}));
}


// ---- steps ----



Target::Target(Ref d) : date(std::move(d)), day(days_of_date(date.get())) {}

const Ref& Target::iso() {
  if (!iso_text) iso_text = strftime_iso(date);
  return iso_text;
}

bool step_stock(const Names& names, Working& w, const Settings& s, RunPrices& prices, PyObject* symbol,
                PyObject* order, PyObject* date, PyObject* trade_close, PyObject* init_cash,
                const OneDayCheck& native_one_day) {
  // The update's argument check of `order` comes first.
  check_exact_int(order, "order");
  Target target(call(names.global(n__date2dt), {date}));
  w.ensure_books();
  // A code that is not valid leaves the frames as they were (the update returns copies).
  if (!check_date_and_code(names, w, symbol, target, s.logger)) return false;
  replay(names, w, symbol, order, target, init_cash, trade_close, s, &prices, native_one_day);
  return true;
}

bool step_stock(const Names& names, Working& w, const Settings& s, RunPrices& prices, PyObject* symbol,
                PyObject* order, Target& target, PyObject* trade_close, PyObject* init_cash,
                const OneDayCheck& native_one_day, KnownCodes& codes) {
  check_exact_int(order, "order");
  w.ensure_books();
  if (!check_date_and_code(names, w, symbol, target, s.logger, &codes)) return false;
  replay(names, w, symbol, order, target, init_cash, trade_close, s, &prices, native_one_day);
  return true;
}

void settle_one_day(const Names& names, Working& w, PyObject* date, H symbol, int64_t order, int64_t price,
                    PyObject* init_cash, bool trade_close, const Settings& s) {
  PyHooks hooks(names, s.logger, s.allow_loan);
  hooks.set_day_object(date);
  const uint32_t sym = w.symbols().intern(symbol.p);
  Ref stamp = call(attr(names.global(n_pd), n_Timestamp), {date});
  const int64_t date_ns = as_long_long(attr(stamp, n_value));
  settle_day(w, hooks, date_ns, sym, symbol, order, price, starting_cash(w, init_cash), trade_close, s);
}

}  // namespace tarnic::backtest
