// Filling a stock's result frame to the portfolio calendar (interpolate_df_result).
#include "fill.hpp"

#include "backtest/frames/columns.hpp"
#include "tarnic/array.hpp"

#include <algorithm>
#include <numeric>

namespace tarnic::portfolio {

namespace {

const Name n_array("array"), n_take("take"), n_concat("concat"), n_ignore_index("ignore_index");

bool all_datetime64(PyObject* list, PyObject* datetime64_type) {
  const Py_ssize_t n = PyList_GET_SIZE(list);
  if (n == 0) return false;
  for (Py_ssize_t i = 0; i < n; ++i)
    if (Py_TYPE(PyList_GET_ITEM(list, i)) != reinterpret_cast<PyTypeObject*>(datetime64_type)) return false;
  return true;
}

// The rows of a result frame as the filling reads them: a frame of the result schema as it is,
// any other frame's dates and valued columns (money as whole won).
struct StockRows {
  bt::Symbols symbols;  // of the frames built
  bt::ResultBook book;
  bt::Ledger rows;  // of a carried frame
  bool carried = false;
  bt::Ledger& ledger() { return carried ? rows : book.rows; }
};

void read_rows(bt::Pandas& pd, Borrowed given, StockRows& out) {
  bt::read_result_frame(pd, given, out.book);
  if (!out.book.carried) return;
  // A frame of another layout: the columns the filling reads, money as whole won.
  out.carried = true;
  // read as the book carries it: a frame made the way of pandas 3 as its pandas 2 equivalent
  const Borrowed df_result = out.book.carried;
  // Every column read against one row count: each len() asks the frame again, and the rows are
  // copied from every column at once.
  const Py_ssize_t row_total = row_count(df_result);
  const std::vector<int64_t> dates = ns_column(df_result, "DATE", row_total);
  const size_t n = dates.size();
  const std::vector<double> avg = float_column(df_result, "AVG_PRICE", row_total);
  std::vector<std::vector<int64_t>> ints(bt::kResultInts, std::vector<int64_t>(n, 0));
  static constexpr bt::ResultColumn kRead[] = {bt::R_PRICE,       bt::R_POSITION,    bt::R_CASH,
                                               bt::R_HIST_VALUE,  bt::R_TOTAL_VALUE, bt::R_PROFIT,
                                               bt::R_HIGHWATERMARK};
  for (bt::ResultColumn c : kRead)
    ints[bt::result_slot(c)] = money_column(df_result, bt::kResultSchema[c].name, row_total);
  std::vector<const int64_t*> slots;
  for (const auto& column : ints) slots.push_back(column.data());
  Ref codes = tolist_checked(item(df_result, "SYMBOL"), static_cast<Py_ssize_t>(n), "SYMBOL");
  std::vector<PyObject*> symbols(n);
  for (size_t i = 0; i < n; ++i) symbols[i] = PyList_GET_ITEM(codes.get(), static_cast<Py_ssize_t>(i));
  out.rows.assign(n, dates.data(), symbols.data(), slots.data(), avg.data());
}

// A date the calendar lacks (NaT) would become a row of no day and a price request for no year.
[[noreturn]] void raise_missing_date() { raise_utf8(PyExc_ValueError, "dates에 날짜가 없는 항목이 있음"); }

}  // namespace

Calendar read_calendar(Args& args, PyObject* given) {
  Calendar cal;
  // The elements as they stand now, in a list of our own: a date conversion or a comparison may
  // run code that changes the caller's list.
  cal.elements = check(PyList_GetSlice(given, 0, PyList_GET_SIZE(given)));
  PyObject* dates = cal.elements.get();
  Ref np = args.global(n_np);
  Ref datetime64 = attr(np, "datetime64");
  if (all_datetime64(dates, datetime64.get())) {
    cal.numeric = true;
    // in their common unit, then at nanoseconds exactly
    Ref values = column_array(method(np, n_array, {dates}), "int64", PyList_GET_SIZE(dates), "dates");
    ArrayView<int64_t> v(values);
    cal.values.assign(v.data(), v.data() + v.size());
    if (std::find(cal.values.begin(), cal.values.end(), bt::kNaT) != cal.values.end()) raise_missing_date();
    cal.days.reserve(cal.values.size());
    for (int64_t ns : cal.values) cal.days.push_back(bt::day_of_ns(ns));
    return cal;
  }
  const Py_ssize_t n = PyList_GET_SIZE(dates);
  Ref nat = attr(args.global(n_pd), "NaT"), isnat = attr(np, "isnat");
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* element = PyList_GET_ITEM(dates, i);
    if (element == nat.get()) raise_missing_date();
    if (reinterpret_cast<PyObject*>(Py_TYPE(element)) == datetime64.get() && truth(call(isnat, {Ref::borrow(element)})))
      raise_missing_date();
  }
  Ref date2dt = args.global(n__date2dt);
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref element = Ref::borrow(PyList_GET_ITEM(dates, i));
    cal.days.push_back(days_of_date(call(date2dt, {element}).get()));
  }
  return cal;
}

void PriceCloses::load(Borrowed df_price, bool notadj) {
  const std::vector<int64_t> dates = ns_column(df_price, "DATE");
  const std::vector<PriceValue> closes = price_column(df_price, bt::close_column_name(notadj));
  take(dates.data(), dates.size(), [&](size_t i, int64_t& price) {
    price = closes[i].price;
    return closes[i].present;
  });
}

void PriceCloses::load(const std::vector<int64_t>& dates, const std::vector<int64_t>& closes) {
  if (closes.size() != dates.size()) raise(PyExc_SystemError, "closes of another row count than their dates");
  take(dates.data(), dates.size(), [&](size_t i, int64_t& price) {
    price = closes[i];
    return true;
  });
}

template <class Close>
void PriceCloses::take(const int64_t* dates, size_t n, Close&& close) {
  date_.clear();
  price_.clear();
  hint_ = 0;
  date_.reserve(n);
  price_.reserve(n);
  auto add = [&](size_t i) {
    int64_t price = 0;
    if (!close(i, price)) return;
    if (!date_.empty() && date_.back() == dates[i]) return;
    date_.push_back(dates[i]);
    price_.push_back(price);
  };
  // the first row of each date counts (rows in date order already are in the order sought)
  if (std::is_sorted(dates, dates + n)) {
    for (size_t i = 0; i < n; ++i) add(i);
    return;
  }
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return dates[a] < dates[b]; });
  for (size_t i : order) add(i);
}

bool PriceCloses::close(int64_t midnight, int64_t& price) {
  // Days are asked in calendar order: the day after the last one found comes first.
  const size_t next = hint_ + 1;
  if (next < date_.size() && date_[next] == midnight) {
    hint_ = next;
    price = price_[next];
    // The days some days ahead asked into the cache: a run reads many stocks' closes side by
    // side, too many for the processor to see each coming.
    if (next + kDaysAhead < date_.size()) {
      __builtin_prefetch(&date_[next + kDaysAhead]);
      __builtin_prefetch(&price_[next + kDaysAhead]);
    }
    return true;
  }
  // A stock stepped in between was not asked for its closes: a few days on, mostly.
  for (size_t k = next + 1; k < date_.size() && k <= next + 8 && date_[k - 1] < midnight; ++k) {
    if (date_[k] != midnight) continue;
    hint_ = k;
    price = price_[k];
    return true;
  }
  auto it = std::lower_bound(date_.begin(), date_.end(), midnight);
  if (it != date_.end() && *it == midnight) hint_ = static_cast<size_t>(it - date_.begin());
  if (it == date_.end() || *it != midnight) return false;
  price = price_[static_cast<size_t>(it - date_.begin())];
  return true;
}

bool price_request_failed() {
  if (!PyErr_Occurred()) return false;
  if (PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_OSError)) return true;
  return PyErr_Occurred() == PyExc_Exception;  // Exception itself, none of its subclasses
}

void report_failed_price_request(Args& args, PyObject* logger, Borrowed symbol) {
  Ref error = SavedError().release();
  Ref detail = concat(concat(str(" ("), str(Py_TYPE(error.get())->tp_name)), str(": "));
  detail = concat(concat(detail, text_of(error)), str(")"));
  warn_and_log(args, logger, concat(concat(str(kLookupFailed), text_of(symbol)), detail), n_TarnicWarning, "");
}

Ref fill_frame(Args& args, Borrowed df_result, Borrowed df_position, const Calendar& calendar, bool notadj, PyObject* logger) {
  Ref codes = item(df_result, "SYMBOL");
  if (length(method(codes, n_unique)) > 1) raise_utf8(PyExc_ValueError, "not unique symbol");
  // The first row by position: a frame with other labels is read like any other.
  Ref symbol = item(attr(codes, n_iloc), integer(0));
  Ref min_date = method(item(df_result, "DATE"), n_min);

  bt::Pandas pd(args.global(n_pd));
  StockRows stock;
  read_rows(pd, df_result, stock);
  bt::Ledger& rows = stock.ledger();
  const bool ascending = bt::dates_ascend(rows);
  // the rows of the frame as read, before any is added
  const size_t given_rows = rows.size();

  // Which entries lie before the frame's first date: the entry itself is compared.
  std::vector<bt::CalendarEntry> entries(calendar.days.size());
  const bool min_missing = rows.size() == 0 || is_none(min_date) || !has_attr(min_date, n_value);
  int64_t min_ns = bt::kNaT;
  if (!min_missing) min_ns = as_long_long(attr(min_date, n_value));
  for (size_t k = 0; k < entries.size(); ++k) {
    const int64_t day = calendar.days[k];
    entries[k].midnight = day == bt::kNaT ? bt::kNaT : mul_i64(day, bt::kNsPerDay);
    if (calendar.numeric) {
      const int64_t v = calendar.values[k];
      entries[k].before_first = v != bt::kNaT && min_ns != bt::kNaT && v < min_ns;
    } else {
      PyObject* element = PyList_GET_ITEM(calendar.elements.get(), static_cast<Py_ssize_t>(k));
      entries[k].before_first = check_int(PyObject_RichCompareBool(element, min_date.get(), Py_LT)) == 1;
    }
  }

  // Nothing to add: the frame as it came (its dtypes too), numbered from 0. Made the way of pandas
  // 3 (dates of another unit, texts of the str dtype), it comes as its pandas 2 equivalent; so
  // does a frame of another layout that is joined below (one of the schema is read as it is).
  if (!bt::needs_filling(rows, ascending, entries.data(), entries.size()))
    return method(bt::plain_frame(df_result), n_reset_index, {}, {{n_drop, Py_True}});

  // One price request for the whole span of the calendar.
  PriceCloses closes;
  bool prices_known = true;
  {
    int64_t first = bt::kNaT, last = bt::kNaT;
    for (int64_t d : calendar.days) {
      if (d == bt::kNaT) continue;
      first = first == bt::kNaT ? d : std::min(first, d);
      last = last == bt::kNaT ? d : std::max(last, d);
    }
    try {
      Ref df_price = call(args.global(n_daily_stock), {symbol, date_object(first), date_object(last)});
      closes.load(df_price, notadj);
    } catch (const ErrorAlreadySet&) {
      if (!price_request_failed()) throw;
      prices_known = false;
      report_failed_price_request(args, logger, symbol);
    }
  }

  int64_t position_now = 0;
  if (row_count(df_position) > 0)
    position_now = as_long_long(check(PyNumber_Long(method(item(df_position, "QTY"), n_sum).get())));

  std::vector<int64_t> origin;
  bt::FillOutcome filled = bt::fill_to_calendar(rows, ascending, entries.data(), entries.size(), position_now,
                                                symbol.get(), closes, prices_known, stock.carried ? &origin : nullptr);
  for (int64_t midnight : filled.without_close) {
    const std::string head = "[" + bt::iso_date(bt::day_of_ns(midnight)) + "] ";
    warn_and_log(args, logger, concat(str(kNoClose), text_of(symbol)), n_TarnicWarning, head);
  }

  // The added rows are rows of the result schema, their SYMBOL plain text: joined to the frame
  // as pandas joins frames, they leave SYMBOL plain text and every other column of the schema as
  // it was.
  if (!stock.carried) {
    stock.book.object_symbols = true;
    return bt::make_result_frame(pd, stock.symbols, stock.book, nullptr);
  }

  // A frame of another layout: the added rows as one frame of the schema joined after it by
  // pandas (columns by name, dtypes as pandas finds them in common), then put in their places.
  bt::ResultBook added;
  added.object_symbols = true;
  Ref order = check(PyList_New(0));
  int64_t next_added = static_cast<int64_t>(given_rows);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (origin[i] >= 0) {
      check_int(PyList_Append(order.get(), integer(origin[i]).get()));
      continue;
    }
    added.rows.append_from(rows, i);
    check_int(PyList_Append(order.get(), integer(next_added++).get()));
  }
  Ref parts = list({method(bt::plain_frame(df_result), n_reset_index, {}, {{n_drop, Py_True}}),
                    bt::make_result_frame(pd, stock.symbols, added, nullptr)});
  Ref joined = call(attr(args.global(n_pd), n_concat), {parts}, {{n_ignore_index, Py_True}});
  return method(method(joined, n_take, {order}), n_reset_index, {}, {{n_drop, Py_True}});
}

Ref fill_body(Args& args) {
  const Calendar calendar = read_calendar(args, args[fill_args::dates]);
  // Called on its own it has no logger: what it reports goes out as warnings alone.
  Ref filled = fill_frame(args, args[fill_args::df_result], args[fill_args::df_position], calendar,
                          truth(args[fill_args::use_notadj]), nullptr);
  bt::pandas2_labels(filled);
  return filled;
}

}  // namespace tarnic::portfolio
