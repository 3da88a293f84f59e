/*
 * Runs a backtest one day and one symbol at a time, and moves its state between pandas DataFrames
 * and native columns. read_result_frame and read_position_frame load a result frame into a Ledger,
 * or keep it as a carried pandas frame when its shape differs, and load a position frame into
 * Parcel lots. Book::settle turns the parcels and the Carry of the last row into one new Row and
 * commits the new state only at its end. make_result_frame and make_position_frame build frames
 * again, from pandas internals blocks when the Pandas probe allows it. Emitted keeps the arrays it
 * built, so unchanged_result and unchanged_position can tell whether a frame given out earlier
 * still matches the book. Symbols turns stock code objects into uint32 ids that reading, settling
 * and building all share.
 */
#include "backtest/engine.hpp"

#include "tarnic/array.hpp"

#include <datetime.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnic::backtest {

// Column order of the result frame; columns_are compares a frame's columns against this list name
// by name and in order.
const char* const kResultNames[kResultColumns] = {
    "DATE",       "SYMBOL",      "PRICE",       "ORDER",         "QTY",    "TRADE_PRICE",   "POSITION",
    "AVG_PRICE",  "FEE",         "TRADE_TAX",   "SLIPPAGE",      "CASHFLOW", "CASH",        "HIST_VALUE",
    "STOCK_VALUE", "TOTAL_VALUE", "REAL_PROFIT", "UNREAL_PROFIT", "PROFIT", "HIGHWATERMARK", "DRAWDOWN"};
// Column order of the position frame; NOT_DELETE marks a parcel that is still held (false once a
// sale has used it up).
const char* const kPositionNames[kPositionColumns] = {"DATE",       "SYMBOL", "QTY",       "TRADE_PRICE",
                                                      "HIST_VALUE", "FEE",    "NOT_DELETE"};
// Order of the int64 columns. ints[k] of Ledger and Row, and row k of the flat int block, hold
// column kResultIntColumns[k], while Row::at reaches the same slot through int_slot, so this order
// must match int_slot.
const int kResultIntColumns[kResultInts] = {R_PRICE,         R_ORDER,       R_QTY,        R_TRADE_PRICE,
                                            R_POSITION,      R_FEE,         R_TRADE_TAX,  R_SLIPPAGE,
                                            R_CASHFLOW,      R_CASH,        R_HIST_VALUE, R_STOCK_VALUE,
                                            R_TOTAL_VALUE,   R_REAL_PROFIT, R_UNREAL_PROFIT, R_PROFIT,
                                            R_HIGHWATERMARK, R_DRAWDOWN};

namespace {

// The four int64 position columns. In make_position_frame their order sets the offsets in the flat
// block: qty at [0,n), trade_price at [n,2n), hist_value at [2n,3n) and fee at [3n,4n).
constexpr int kPositionInts = 4;
constexpr int kPositionIntColumns[kPositionInts] = {P_QTY, P_TRADE_PRICE, P_HIST_VALUE, P_FEE};

// Index of a result column among the int columns; -1 for the others.
constexpr int int_slot(int column) {
  // The two text and date columns come first and AVG_PRICE sits inside the int columns, so the
  // offset is 2 before it and 3 after it. With the kResultNames order, PRICE (2) gives slot 0 and
  // FEE (8) gives slot 5.
  return column == R_DATE || column == R_SYMBOL || column == R_AVG_PRICE ? -1
         : column < R_AVG_PRICE                                         ? column - 2
                                                                        : column - 3;
}

// Attribute and method names are built once and reused for every pandas and numpy lookup in this
// file.
const Name n_columns("columns"), n_dtypes("dtypes"), n_kind("kind"), n_tolist("tolist"), n_copy("copy"), n_view("view"),
    n_reshape("reshape"), n_empty("empty"), n_dtype("dtype"), n_astype("astype"), n_iloc("iloc"),
    n_dt("dt"), n_date("date"), n_max("max"), n_concat("concat"), n_ignore_index("ignore_index"),
    n_get_column_array("_get_column_array"), n_asarray("asarray"), n_get_loc("get_loc"), n_ndim("ndim"),
    n_verify_integrity("verify_integrity"), n_mgr("_mgr"), n_blocks("blocks"),
    n_axes("axes"), n_DataFrame("DataFrame"), n_Index("Index"), n_RangeIndex("RangeIndex"), n_array("array"),
    n_get_option("get_option"), n_StringDtype("StringDtype"), n_simple_new("_simple_new"),
    n_new_block("new_block"), n_BlockManager("BlockManager"), n_BlockPlacement("BlockPlacement"),
    n_from_mgr("_from_mgr"), n_DatetimeArray("DatetimeArray"), n_StringArray("StringArray");

// Negation goes through neg_i64 and not unary minus, so INT64_MIN gets that helper's handling.
int64_t abs_i64(int64_t v) { return v < 0 ? neg_i64(v) : v; }

// ceil() of a money amount as a whole won, with the errors that int(math.ceil(x)) gives; false
// for a whole number beyond int64, which Python would still hold.
bool ceil_money_fits(double x, int64_t& out) {
  if (std::isnan(x)) raise_utf8(PyExc_ValueError, "cannot convert float NaN to integer");
  if (std::isinf(x)) raise_utf8(PyExc_OverflowError, "cannot convert float infinity to integer");
  // Rounding happens before the range test, so 12.3 becomes 13 and -12.7 becomes -12.
  const double c = std::ceil(x);
  // 2**63 is exactly representable; anything at or beyond it does not fit.
  if (c >= 9223372036854775808.0 || c < -9223372036854775808.0) return false;
  // c is already whole and in range here, so the cast keeps its value exactly.
  out = static_cast<int64_t>(c);
  return true;
}

// Sum of QTY × TRADE_PRICE over the parcels divided by the sum of their QTY; 0.0 when the
// shares add up to none.
double average_price(const std::vector<Parcel>& parcels) {
  // Example: parcels of 10 at 1000 and 30 at 1200 give amount 10000 + 36000 = 46000 and qty 40,
  // which is 1150.0.
  int64_t amount = 0, qty = 0;
  for (const Parcel& p : parcels) {
    amount = add_i64(amount, mul_i64(p.qty, p.trade_price));
    qty = add_i64(qty, p.qty);
  }
  if (qty == 0) return 0.0;
  return static_cast<double>(amount) / static_cast<double>(qty);
}

// One day's money figures from calculate_cash; a buy gives a negative cashflow and a sell a
// positive one.
struct CashFlow {
  int64_t trade_price, fee, trade_tax, cashflow, cash;
  bool fits;           // every value above is within int64
  bool cash_negative;  // the exact cash is below 0 (also when the values do not fit)
};

[[noreturn]] void int64_overflow() { raise_utf8(PyExc_OverflowError, "integer overflow in int64 arithmetic"); }

// The day's costs in int64; false when a value leaves the range (nothing raised for that).
bool costs_in_int64(int64_t qty, int64_t price, int64_t tick, int64_t prev_cash, const Costs& c, CashFlow& out) {
  // With no trade, trade_price stays 0, so amount, fees and cashflow are 0 and cash equals
  // prev_cash.
  int64_t move = 0, trade_price = 0, amount = 0;
  if (qty != 0) {
    // Slippage moves the price against the trader by slippage_tick ticks. With price 10000, tick
    // 10 and slippage_tick 2, a buy fills at 10020 and a sell at 9980.
    if (__builtin_mul_overflow(c.slippage_tick, tick, &move)) return false;
    if (qty > 0 ? __builtin_add_overflow(price, move, &trade_price) : __builtin_sub_overflow(price, move, &trade_price))
      return false;
  }
  // INT64_MIN is turned away because its magnitude, taken just below, cannot be negated in int64.
  if (__builtin_mul_overflow(qty, trade_price, &amount) || amount == INT64_MIN) return false;
  // In double precision and in this order: |amount| × rate, then × 0.01, then up to a whole won.
  const double absolute = static_cast<double>(amount < 0 ? -amount : amount);
  int64_t broker_fee, exchange_fee, trade_tax = 0;
  // Broker and exchange fees apply to both sides, while trade tax applies only to sells. Example:
  // selling 10 at 9980 gives 99800, and a 0.015 percent rate gives 99800 × 0.015 × 0.01 = 14.97,
  // which rounds up to 15.
  if (!ceil_money_fits((absolute * c.broker_fee_percent) * 0.01, broker_fee) ||
      !ceil_money_fits((absolute * c.exchange_fee_percent) * 0.01, exchange_fee) ||
      (qty < 0 && !ceil_money_fits((absolute * c.trade_tax_percent) * 0.01, trade_tax)))
    return false;
  int64_t fee, cashflow, cash;
  // cashflow = -amount - fee - trade_tax, and cash = prev_cash + cashflow; any step that leaves
  // int64 sends the caller to the exact Python computation.
  if (__builtin_add_overflow(broker_fee, exchange_fee, &fee) || __builtin_sub_overflow(-amount, fee, &cashflow) ||
      __builtin_sub_overflow(cashflow, trade_tax, &cashflow) || __builtin_add_overflow(prev_cash, cashflow, &cash))
    return false;
  // cash_negative comes from the int64 cash; here that cash is exact because every step fitted.
  out = CashFlow{trade_price, fee, trade_tax, cashflow, cash, true, cash < 0};
  return true;
}

// Whether the cash of a trade whose amounts leave int64 ends below 0, with Python's integers
// (an absurd order still meets the loan rule instead of an overflow). Same steps and the same
// errors as the int64 computation.
bool exact_cash_negative(int64_t qty, int64_t price, int64_t tick, int64_t prev_cash, const Costs& c) {
  // Python integers have no upper bound, so this path gives the right sign of cash for amounts
  // where the int64 path failed.
  Ref trade_price = integer(0);
  if (qty != 0) {
    Ref move = check(PyNumber_Multiply(integer(c.slippage_tick).get(), integer(tick).get()));
    Ref p = integer(price);
    trade_price = check(qty > 0 ? PyNumber_Add(p.get(), move.get()) : PyNumber_Subtract(p.get(), move.get()));
  }
  Ref amount = check(PyNumber_Multiply(integer(qty).get(), trade_price.get()));
  Ref magnitude = check(PyNumber_Absolute(amount.get()));
  // PyLong_AsDouble returns -1.0 both for a real -1 and on error (a magnitude too large for a
  // double); check_no_error tells the two apart. A magnitude is never negative, so -1.0 here can
  // only mean an error.
  const double absolute = PyLong_AsDouble(magnitude.get());
  if (absolute == -1.0) check_no_error();
  // The fees use the same double expression and the same rounding up as costs_in_int64, so both
  // paths give equal fees; PyLong_FromDouble raises on NaN or infinity.
  auto ceil_money_exact = [&](double rate) { return check(PyLong_FromDouble(std::ceil((absolute * rate) * 0.01))); };
  Ref broker_fee = ceil_money_exact(c.broker_fee_percent);
  Ref exchange_fee = ceil_money_exact(c.exchange_fee_percent);
  Ref trade_tax = qty < 0 ? ceil_money_exact(c.trade_tax_percent) : integer(0);
  Ref fee = check(PyNumber_Add(broker_fee.get(), exchange_fee.get()));
  Ref cashflow = check(PyNumber_Negative(amount.get()));
  cashflow = check(PyNumber_Subtract(cashflow.get(), fee.get()));
  cashflow = check(PyNumber_Subtract(cashflow.get(), trade_tax.get()));
  Ref cash = check(PyNumber_Add(integer(prev_cash).get(), cashflow.get()));
  // Only the sign of cash comes back; the caller still raises the overflow if the trade stands.
  return check_int(PyObject_RichCompareBool(cash.get(), integer(0).get(), Py_LT)) == 1;
}

CashFlow calculate_cash(int64_t qty, int64_t price, int64_t prev_cash, const Costs& c, DayHooks& hooks) {
  // The tick size is asked of the hooks only when there is a trade, with the side passed as a buy
  // flag; a zero quantity uses tick 0.
  const int64_t tick = qty == 0 ? 0 : hooks.tick(price, qty > 0);
  CashFlow cf{};
  // Fast path: everything fits in int64 and cf is complete.
  if (costs_in_int64(qty, price, tick, prev_cash, c, cf)) return cf;
  // The figures in cf are then not usable; only cash_negative matters, so the loan rule can refuse
  // the trade before any overflow is raised.
  cf.fits = false;
  cf.cash_negative = exact_cash_negative(qty, price, tick, prev_cash, c);
  return cf;
}

// Parcels by fill date; a missing date sorts last, as pandas sorts it.
bool date_before(const Parcel& a, const Parcel& b) {
  // Two NaT dates compare as equal here (both calls return false), so the stable sort keeps their
  // order.
  if (a.date == kNaT) return false;
  if (b.date == kNaT) return true;
  return a.date < b.date;
}

}  // namespace

// ---- dates and numbers ----

void datetime_api() {
  // Loads the datetime C API once; if the import fails, PyDateTimeAPI stays null and the Python
  // error set by the import is passed on.
  if (!PyDateTimeAPI) {
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) throw ErrorAlreadySet{};
  }
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are shifted to start in March, so the leap day falls at the end of the year. Example:
  // 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 × 146097 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil: day 0 gives era 4 and doe 135080, which leads back to 1970, month 1,
// day 1.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// Formats a day count as YYYY-MM-DD; iso_date(0) is "1970-01-01".
std::string iso_date(int64_t days) {
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

// Adds thousands separators and pads on the left to at least six characters: 42 becomes "    42"
// and -1234567 becomes "-1,234,567".
std::string format_count(int64_t v) {
  // Magnitude as unsigned so that INT64_MIN formats too.
  uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string digits = std::to_string(mag);
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A comma goes before each digit that still has a multiple of three digits after it, except
    // the first digit.
    if (i && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  if (v < 0) out.insert(out.begin(), '-');
  // The padding counts the sign and the commas, so "-1,234" (six characters) gets none.
  if (out.size() < 6) out.insert(out.begin(), 6 - out.size(), ' ');
  return out;
}

// ---- rows ----

int64_t& Row::at(ResultColumn c) { return ints[int_slot(c)]; }
// Only int columns may be passed, because DATE, SYMBOL and AVG_PRICE have their own fields and
// int_slot gives -1 for them.
int64_t Row::at(ResultColumn c) const { return ints[int_slot(c)]; }

// The ledger is stored column by column; every column vector grows by one per row, so all lengths
// stay equal to size().
void Ledger::append(const Row& row) {
  date.push_back(row.date);
  symbol.push_back(row.symbol);
  for (int k = 0; k < kResultInts; ++k) ints[k].push_back(row.ints[k]);
  avg_price.push_back(row.avg_price);
}

void Ledger::reserve(size_t n) {
  date.reserve(n);
  symbol.reserve(n);
  for (auto& c : ints) c.reserve(n);
  avg_price.reserve(n);
}

// The running totals settle() needs from the last row; an empty ledger gives a Carry with has_row
// false.
Carry Ledger::carry() const {
  Carry c;
  if (date.empty()) return c;
  c.has_row = true;
  c.cash = ints[int_slot(R_CASH)].back();
  c.total_value = ints[int_slot(R_TOTAL_VALUE)].back();
  c.profit = ints[int_slot(R_PROFIT)].back();
  c.highwatermark = ints[int_slot(R_HIGHWATERMARK)].back();
  return c;
}

// ---- one day ----

Row Book::settle(int64_t date_ns, uint32_t symbol, int64_t order, int64_t price, int64_t init_cash,
                 bool trade_close, const Costs& costs, DayHooks& hooks, DayReport& report) {
  // Holding before the day: from the parcels.
  int64_t prev_position = 0;
  // The average before the day comes from HIST_VALUE over the shares held. Example: hist 46000
  // over 40 shares is 1150.0, and a zero total gives 0.0.
  double prev_avg_price = 0.0;
  if (!parcels.empty()) {
    int64_t hist = 0;
    for (const Parcel& p : parcels) {
      prev_position = add_i64(prev_position, p.qty);
      hist = add_i64(hist, p.hist_value);
    }
    prev_avg_price = prev_position == 0 ? 0.0 : static_cast<double>(hist) / static_cast<double>(prev_position);
  }
  // Cash and running totals: from the last result row.
  const int64_t prev_cash = last.has_row ? last.cash : init_cash;
  const int64_t prev_total_value = last.has_row ? last.total_value : init_cash;
  const int64_t prev_profit = last.has_row ? last.profit : 0;

  int64_t qty = order;
  // A closing day ignores the order and sells the whole position; ORDER still records the order
  // given.
  if (trade_close) {
    hooks.closing_notice();
    qty = neg_i64(prev_position);
  }
  // Exact until the loan rule has spoken: a refused trade's amounts may exceed int64.
  __int128 wide_position = static_cast<__int128>(prev_position) + qty;
  // A position that would go below zero (a short) is refused and the day trades nothing.
  if (wide_position < 0) {
    hooks.short_refused();
    qty = 0;
    wide_position = prev_position;
  }
  CashFlow cf = calculate_cash(qty, price, prev_cash, costs, hooks);
  // A trade that would end with negative cash is refused unless the hooks allow a loan; it is then
  // computed again with quantity 0.
  if (cf.cash_negative && !hooks.loan_allowed()) {
    hooks.loan_refused();
    qty = 0;
    wide_position = prev_position;
    cf = calculate_cash(qty, price, prev_cash, costs, hooks);
  }
  // Overflow is raised only after both refusal rules have run, so a refused huge order ends as a
  // zero trade and does not raise.
  if (!cf.fits || wide_position > INT64_MAX) int64_overflow();
  const int64_t position = static_cast<int64_t>(wide_position);

  // The day works on a copy of the parcels so that a failure leaves the book as it was.
  std::vector<Parcel> next = parcels;
  double avg_price;
  int64_t real_profit, slippage;
  if (qty == 0) {
    avg_price = prev_avg_price;
    real_profit = 0;
    slippage = 0;
  } else if (qty > 0) {
    // The new parcel keeps its own hist value (qty × trade_price) and the whole day's fee. A buy's
    // realized profit is the fee paid, negated. Slippage example: 10 shares at 10020 against a
    // price of 10000 is |20 × 10| = 200.
    next.insert(next.begin(), Parcel{date_ns, symbol, qty, cf.trade_price, mul_i64(qty, cf.trade_price), cf.fee, true});
    avg_price = average_price(next);
    real_profit = neg_i64(cf.fee);
    slippage = abs_i64(mul_i64(sub_i64(cf.trade_price, price), qty));
  } else {
    // First in, first out: the oldest parcels (frame order) are consumed first.
    int64_t qty_remain = qty;
    int64_t buy_value = 0;
    for (Parcel& p : next) {
      const int64_t left = add_i64(p.qty, qty_remain);
      // A parcel sold only in part keeps its remaining shares, and its fee shrinks in the same
      // ratio. Example: 30 at 1200 with fee 90, selling 10, leaves 20 shares, hist 24000 and fee
      // trunc(20/30 × 90) = 60, and adds 12000 to buy_value.
      if (left > 0) {
        const int64_t old_qty = p.qty;
        const int64_t old_fee = p.fee;
        p.qty = left;
        p.hist_value = mul_i64(left, p.trade_price);
        const double new_ratio = static_cast<double>(left) / static_cast<double>(old_qty);
        p.fee = trunc_to_i64(new_ratio * static_cast<double>(old_fee));
        buy_value = add_i64(buy_value, mul_i64(abs_i64(qty_remain), p.trade_price));
        break;
      }
      // The sale uses up exactly this parcel: it is marked for removal and the loop ends.
      if (left == 0) {
        p.not_delete = false;
        buy_value = add_i64(buy_value, mul_i64(abs_i64(qty_remain), p.trade_price));
        break;
      }
      // The sale is larger than this parcel: it is taken whole and the rest of the sale moves on
      // to the next parcel.
      p.not_delete = false;
      qty_remain = add_i64(qty_remain, p.qty);
      buy_value = add_i64(buy_value, mul_i64(p.qty, p.trade_price));
    }
    // Removes every parcel the sale used up; the ones left keep their order.
    next.erase(std::remove_if(next.begin(), next.end(), [](const Parcel& p) { return !p.not_delete; }), next.end());
    avg_price = next.empty() ? 0.0 : average_price(next);
    // Realized profit is the net sale proceeds (after fees and tax) minus the buy cost of the
    // shares sold.
    real_profit = sub_i64(cf.cashflow, buy_value);
    slippage = abs_i64(mul_i64(sub_i64(price, cf.trade_price), qty));
  }

  // The book value of the holding is truncated toward zero.
  const int64_t hist_value = trunc_to_i64(static_cast<double>(position) * avg_price);
  const int64_t stock_value = mul_i64(position, price);
  const int64_t unreal_profit = sub_i64(stock_value, hist_value);
  const int64_t total_value = add_i64(cf.cash, stock_value);
  const int64_t value_change = sub_i64(total_value, prev_total_value);
  // High-water mark is the running maximum of total value, starting from init_cash. Example: init
  // 1,000,000 and a total of 980,000 give a mark of 1,000,000 and a drawdown of 20,000.
  const int64_t highwatermark = last.has_row ? std::max(last.highwatermark, total_value) : std::max(init_cash, total_value);
  const int64_t drawdown = sub_i64(highwatermark, total_value);
  // Profit adds up the daily change in total value from the start, not the realized plus
  // unrealized profit of the day.
  const int64_t profit = add_i64(prev_profit, value_change);

  Row row;
  row.date = date_ns;
  row.symbol = symbol;
  row.avg_price = avg_price;
  row.at(R_PRICE) = price;
  row.at(R_ORDER) = order;
  row.at(R_QTY) = qty;
  row.at(R_TRADE_PRICE) = cf.trade_price;
  row.at(R_POSITION) = position;
  row.at(R_FEE) = cf.fee;
  row.at(R_TRADE_TAX) = cf.trade_tax;
  row.at(R_SLIPPAGE) = slippage;
  row.at(R_CASHFLOW) = cf.cashflow;
  row.at(R_CASH) = cf.cash;
  row.at(R_HIST_VALUE) = hist_value;
  row.at(R_STOCK_VALUE) = stock_value;
  row.at(R_TOTAL_VALUE) = total_value;
  row.at(R_REAL_PROFIT) = real_profit;
  row.at(R_UNREAL_PROFIT) = unreal_profit;
  row.at(R_PROFIT) = profit;
  row.at(R_HIGHWATERMARK) = highwatermark;
  row.at(R_DRAWDOWN) = drawdown;

  // Parcels in fill-date order every day; a new parcel stands before older ones of its date.
  std::stable_sort(next.begin(), next.end(), date_before);
  // The book changes only from here on: parcels, carry and report are set after every step that
  // could raise.
  parcels.swap(next);
  last = Carry{true, cf.cash, total_value, profit, highwatermark};
  // Tells the caller the position before the day, the quantity actually traded (0 if refused) and
  // the position after.
  report = DayReport{prev_position, qty, position};
  return row;
}

// ---- result book ----

bool ResultBook::last_day(int64_t& day) const {
  // Takes the latest non-NaT date of the native rows as a day, and the later of that day and the
  // carried frame's day; if there is no such date, falls back to the carried day alone; returns
  // false when neither exists.
  if (!rows.date.empty()) {
    // Rows settled here come after every carried row and ascend.
    int64_t best = kNaT;
    for (int64_t d : rows.date)
      if (d != kNaT && d > best) best = d;
    if (best != kNaT) {
      int64_t rd = day_of_ns(best);
      day = carried_has_day ? std::max(rd, carried_last_day) : rd;
      return true;
    }
  }
  if (carried_has_day) {
    day = carried_last_day;
    return true;
  }
  return false;
}

// Resets the book to an empty ledger with no carried frame, as read_result_frame needs before it
// loads.
void ResultBook::clear() {
  rows = Ledger();
  carried = Ref();
  carried_dtypes = Ref();
  carried_rows = 0;
  carried_last = Carry();
  carried_last_day = 0;
  carried_has_day = false;
}

// ---- pandas ----

Pandas::Pandas(H pd) : pd_(Ref::borrow(pd.p)) { np_ = import_module("numpy"); }

// Built on first use and then reused, so every result frame of this Pandas object shares one
// columns Index.
const Ref& Pandas::result_columns() {
  if (!result_columns_) {
    Ref names = check(PyList_New(0));
    for (const char* n : kResultNames) check_int(PyList_Append(names.get(), str(n).get()));
    result_columns_ = call(attr(pd_, n_Index), {names});
  }
  return result_columns_;
}

// The same lazy cache for the position frame's columns.
const Ref& Pandas::position_columns() {
  if (!position_columns_) {
    Ref names = check(PyList_New(0));
    for (const char* n : kPositionNames) check_int(PyList_Append(names.get(), str(n).get()));
    position_columns_ = call(attr(pd_, n_Index), {names});
  }
  return position_columns_;
}

// internals_ holds -1 until the first probe and then 0 or 1. It is set to 0 before probing, so a
// probe that fails in any way is not tried again.
bool Pandas::has_internals() {
  if (internals_ >= 0) return internals_ == 1;
  internals_ = 0;
  // Frames are assembled from their blocks without copies or re-validation, the way pandas'
  // own readers do. These entry points are internal: they are used with the pandas 2 series
  // whose shape is known, and any other pandas gets the public constructor.
  Ref version = attr(pd_, "__version__");
  // The version string must begin with "2." (a prefix match over its first two characters); any
  // other version gets the public constructor.
  if (!PyUnicode_Check(version.get()) || PyUnicode_Tailmatch(version.get(), str("2.").get(), 0, 2, -1) != 1)
    return false;
  try {
    Ref blocks = import_module("pandas.core.internals.blocks");
    Ref managers = import_module("pandas.core.internals.managers");
    Ref libinternals = import_module("pandas._libs.internals");
    Ref arrays = import_module("pandas.core.arrays");
    Ref strings = import_module("pandas.core.arrays.string_");
    make_block_ = attr(blocks, n_new_block);
    block_manager_ = attr(managers, n_BlockManager);
    block_placement_ = attr(libinternals, n_BlockPlacement);
    from_mgr_ = attr(attr(pd_, n_DataFrame), n_from_mgr);
    datetime_array_new_ = attr(attr(arrays, n_DatetimeArray), n_simple_new);
    string_array_new_ = attr(attr(strings, n_StringArray), n_simple_new);
    // The string dtype with Python storage, which the fast path in string_array builds on, and the
    // datetime64[ns] dtype given to DatetimeArray.
    string_dtype_ = call(attr(pd_, n_StringDtype), {str("python")});
    m8_dtype_ = call(attr(np_, n_dtype), {str("M8[ns]")});
    range_index_new_ = attr(attr(pd_, n_RangeIndex), n_simple_new);
    internals_ = 1;
  } catch (const ErrorAlreadySet&) {
    // Only a missing module or attribute means there are no internals to use; any other error is
    // passed on to the caller.
    if (!PyErr_ExceptionMatches(PyExc_ImportError) && !PyErr_ExceptionMatches(PyExc_AttributeError)) throw;
    PyErr_Clear();
  }
  return internals_ == 1;
}

bool Pandas::python_strings() {
  if (python_strings_ < 0) {
    Ref storage = call(attr(pd_, n_get_option), {str("mode.string_storage")});
    // Read once: true only when pandas' string storage option is the text "python".
    python_strings_ = PyUnicode_Check(storage.get()) && PyUnicode_CompareWithASCIIString(storage.get(), "python") == 0;
  }
  return python_strings_ == 1;
}

Ref Pandas::string_array(const Ref& objects, bool all_str) {
  // The no-copy path is taken only when every value is an exact str and the storage matches;
  // otherwise pandas.array with dtype "string" converts and checks the values.
  if (all_str && has_internals() && python_strings()) return call(string_array_new_, {objects, string_dtype_});
  return call(attr(pd_, n_array), {objects}, {{n_dtype, str("string")}});
}

// Comes from numpy.empty, so its contents are undefined until the caller fills every element.
Ref Pandas::new_array(Py_ssize_t n, const char* dtype) {
  Ref size = check(PyLong_FromSsize_t(n));
  return method(np_, n_empty, {size, str(dtype)});
}

// Uses datetime_array_new_, which is set only after has_internals has succeeded.
Ref Pandas::datetime_array(const Ref& m8) { return call(datetime_array_new_, {m8}, {{n_dtype, m8_dtype_}}); }

// With internals, the RangeIndex is built straight from a Python range object, skipping the public
// constructor's argument handling.
Ref Pandas::range_index(Py_ssize_t n) {
  Ref size = check(PyLong_FromSsize_t(n));
  if (!has_internals()) return call(attr(pd_, n_RangeIndex), {size});
  Ref range = check(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyRange_Type), size.get()));
  return call(range_index_new_, {range});
}

// Block placements are immutable: one object per column list serves every frame of the call.
const Ref& Pandas::placement(const Ref& positions) {
  // The key is the list of column positions as C longs; -1 is checked for a pending conversion
  // error.
  std::vector<long> key;
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(positions.get()); ++k) {
    long position = PyLong_AsLong(PyList_GET_ITEM(positions.get(), k));
    if (position == -1) check_no_error();
    key.push_back(position);
  }
  // A linear search over the cached placements; there are only a few distinct column lists per
  // frame type.
  for (auto& entry : placements_)
    if (entry.first == key) return entry.second;
  placements_.emplace_back(key, call(block_placement_, {positions}));
  return placements_.back().second;
}

// ---- buffers ----

namespace {

// An object array's buffer: PyObject* slots.
class ObjectBuffer {
  // Holds a buffer view of a numpy object array and releases it on destruction, only if the
  // request succeeded.
  Py_buffer view_{};
  bool held_ = false;

 public:
  ObjectBuffer(PyObject* array, bool writable) {
    // The array must give a C-contiguous buffer; a writable one is asked for when the slots are to
    // be filled.
    check_int(PyObject_GetBuffer(array, &view_, (writable ? PyBUF_WRITABLE : 0) | PyBUF_FORMAT | PyBUF_C_CONTIGUOUS));
    held_ = true;
    const char* fmt = view_.format ? view_.format : "B";
    // A byte-order or native prefix is skipped, so "|O" and "O" are both accepted.
    if (*fmt == '=' || *fmt == '@' || *fmt == '<' || *fmt == '|') ++fmt;
    // Anything other than a 1-D array of pointer-sized "O" items raises TypeError.
    if (view_.ndim != 1 || view_.itemsize != static_cast<Py_ssize_t>(sizeof(PyObject*)) || std::strcmp(fmt, "O") != 0)
      raise(PyExc_TypeError, "unexpected array layout (format '%s', %d dimensions)", view_.format ? view_.format : "?",
            view_.ndim);
  }
  ObjectBuffer(const ObjectBuffer&) = delete;
  ObjectBuffer& operator=(const ObjectBuffer&) = delete;
  ~ObjectBuffer() {
    if (held_) PyBuffer_Release(&view_);
  }
  Py_ssize_t size() const { return view_.len / static_cast<Py_ssize_t>(sizeof(PyObject*)); }
  PyObject** data() const { return static_cast<PyObject**>(view_.buf); }
};

// Fills an object array (as numpy.empty made it) with new references.
void fill_objects(PyObject* array, const std::vector<uint32_t>& ids, const Symbols& symbols) {
  // Each slot takes a new reference to the interned object and drops the one it held before; ids
  // must not be longer than the array.
  ObjectBuffer buf(array, true);
  PyObject** slots = buf.data();
  for (size_t i = 0; i < ids.size(); ++i) {
    PyObject* v = symbols.object(ids[i]);
    Py_INCREF(v);
    PyObject* old = slots[i];
    slots[i] = v;
    Py_XDECREF(old);
  }
}

// numpy dtype text of a column's dtype object, or empty for extension dtypes.
std::string dtype_text(PyObject* dtype) {
  // A dtype without a str attribute gives an empty string; any error other than AttributeError is
  // passed on.
  PyObject* s = PyObject_GetAttrString(dtype, "str");
  if (!s) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw ErrorAlreadySet{};
    PyErr_Clear();
    return {};
  }
  Ref text = Ref::steal(s);
  if (!PyUnicode_Check(text.get())) return {};
  return utf8(text);
}

// The column types the schema knows; result_kind and position_kind map each column to one of them.
enum class Kind { Datetime, Text, Int64, Float64, Bool };

// Whether a column dtype is the one the schema gives (a text column may be object or "string").
bool is_schema_dtype(Pandas& pd, PyObject* dtype, Kind kind) {
  if (kind == Kind::Text) {
    // A text column counts as schema when it is object dtype ("|O") or any pandas StringDtype.
    if (dtype_text(dtype) == "|O") return true;
    Ref string_dtype = attr(pd.pd(), n_StringDtype);
    return check_int(PyObject_IsInstance(dtype, string_dtype.get())) == 1;
  }
  // Extension dtypes (nullable integers, time zones) have no numpy `str` of this form, or a
  // different class: compare the class too.
  Ref np_dtype_cls = attr(import_module("numpy"), n_dtype);
  // Only an instance of numpy.dtype passes, and its str must match exactly; for example "<i8" is
  // little-endian int64 and "|b1" is bool.
  if (check_int(PyObject_IsInstance(dtype, np_dtype_cls.get())) != 1) return false;
  std::string s = dtype_text(dtype);
  switch (kind) {
    case Kind::Datetime: return s == "<M8[ns]";
    case Kind::Int64: return s == "<i8";
    case Kind::Float64: return s == "<f8";
    case Kind::Bool: return s == "|b1";
    default: return false;
  }
}

// In the result frame, DATE is datetime, SYMBOL is text, AVG_PRICE is float, and every other
// column is int64.
Kind result_kind(int column) {
  switch (column) {
    case R_DATE: return Kind::Datetime;
    case R_SYMBOL: return Kind::Text;
    case R_AVG_PRICE: return Kind::Float64;
    default: return Kind::Int64;
  }
}

// In the position frame, DATE is datetime, SYMBOL is text, NOT_DELETE is bool, and the rest are
// int64.
Kind position_kind(int column) {
  switch (column) {
    case P_DATE: return Kind::Datetime;
    case P_SYMBOL: return Kind::Text;
    case P_NOT_DELETE: return Kind::Bool;
    default: return Kind::Int64;
  }
}

// True only when the frame has exactly these column names, in this order, and each one is a str.
bool columns_are(H df, const char* const* names, int count) {
  Ref cols = attr(df, n_columns);
  Py_ssize_t n = PyObject_Length(cols.get());
  if (n < 0) throw ErrorAlreadySet{};
  if (n != count) return false;
  Ref list = method(cols, n_tolist);
  for (int i = 0; i < count; ++i) {
    PyObject* c = PyList_GET_ITEM(list.get(), i);
    if (!PyUnicode_Check(c) || PyUnicode_CompareWithASCIIString(c, names[i]) != 0) return false;
  }
  return true;
}

// The frame's dtypes as a list, one entry per column position.
Ref dtype_list(H df) { return method(attr(df, n_dtypes), n_tolist); }

// Values of a column as int64: int64 columns as they are, others through pandas' astype. Floats
// go through int() one by one, so that a missing value raises instead of becoming a number.
Ref int64_values(H df, Py_ssize_t pos, bool schema_dtype) {
  Ref values = frame_column(df, pos);
  if (schema_dtype) return values;
  Ref kind = attr(attr(values, n_dtype), n_kind);
  if (PyUnicode_CompareWithASCIIString(kind.get(), "f") != 0) return method(values, n_astype, {str("int64")});
  ArrayView<double> floats(method(values, n_astype, {str("float64")}));
  Ref out = tarnic::new_array(floats.size(), "int64");
  MutableArrayView<int64_t> ints(out);
  for (Py_ssize_t i = 0; i < floats.size(); ++i) ints[i] = trunc_to_i64(floats[i]);
  return out;
}

// A money value of a carried result frame as whole won; a value with a fraction is refused.
int64_t scalar_to_i64(PyObject* v) {
  if (PyFloat_Check(v)) {
    double d = PyFloat_AS_DOUBLE(v);
    if (std::isfinite(d) && d == std::trunc(d)) return trunc_to_i64(d);
    raise(PyExc_ValueError, "정수가 아닌 값: %R", v);
  }
  // Integers and objects with __index__ convert directly; a TypeError here means the value is some
  // other real number.
  Ref idx = Ref::steal(PyNumber_Index(v));
  if (!idx) {
    // numpy floats and other real numbers: only whole values
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw ErrorAlreadySet{};
    PyErr_Clear();
    Ref f = check(PyNumber_Float(v));
    // The value goes back through the float rule, so a numpy float64 of 5.5 is refused as well.
    return scalar_to_i64(f.get());
  }
  return as_long_long(idx);
}

}  // namespace

// ---- symbols ----

uint32_t Symbols::intern(PyObject* value) {
  // Repeated runs of the same object hit the last_ shortcut before any search.
  if (last_ != UINT32_MAX && objects_[last_].get() == value) return last_;
  for (uint32_t i = 0; i < objects_.size(); ++i) {
    PyObject* o = objects_[i].get();
    // A match is either the same object or an exact str with equal text; other types match only by
    // identity.
    if (o == value || (PyUnicode_CheckExact(o) && PyUnicode_CheckExact(value) && PyUnicode_Compare(o, value) == 0)) {
      last_ = i;
      return i;
    }
  }
  // PyUnicode_Compare returns -1 when it fails, which never matches, so any error it left is
  // raised here after the scan.
  if (PyErr_Occurred()) throw ErrorAlreadySet{};
  objects_.push_back(Ref::borrow(value));
  // all_str_ turns false once any object that is not an exact str has been interned.
  if (!PyUnicode_CheckExact(value)) all_str_ = false;
  last_ = static_cast<uint32_t>(objects_.size() - 1);
  return last_;
}

// ---- columns ----

Ref frame_column(H df, const char* name) {
  // get_loc gives an int when the name is unique.
  Ref key = str(name);
  Ref cols = attr(df, n_columns);
  Ref loc = method(cols, n_get_loc, {key});
  // A name given to several columns: the frame's own lookup (a frame, not a column).
  if (!PyLong_CheckExact(loc.get())) return call(attr(import_module("numpy"), n_asarray), {item(df, key)});
  return frame_column(df, PyLong_AsSsize_t(loc.get()));
}

// Reads one column by position as a numpy array.
Ref frame_column(H df, Py_ssize_t pos) {
  Ref index = check(PyLong_FromSsize_t(pos));
  // DataFrame._get_column_array is used when it exists; an AttributeError falls back to df.iloc[:,
  // pos].
  PyObject* values = PyObject_CallMethodOneArg(df.p, n_get_column_array.get(), index.get());
  Ref arr;
  if (values) {
    arr = Ref::steal(values);
  } else {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw ErrorAlreadySet{};
    PyErr_Clear();
    Ref iloc = attr(df, n_iloc);
    Ref key = tuple({check(PySlice_New(nullptr, nullptr, nullptr)), index});
    arr = item(iloc, key);
  }
  return call(attr(import_module("numpy"), n_asarray), {arr});
}

// ---- reading frames ----

namespace {

// A result frame of another shape becomes the carried part of `out`, with the totals of its last
// row and its latest day. `frame` is owned by the book from here on.
void take_carried(Ref frame, Py_ssize_t n, ResultBook& out) {
  // The carried frame's dtypes are kept so that fold_carried can cast the grown frame back to
  // them.
  out.carried = std::move(frame);
  out.carried_dtypes = attr(out.carried, n_dtypes);
  out.carried_rows = n;
  out.carried_last = Carry();
  out.carried_has_day = false;
  // The totals come from the last row of each money column through iloc[-1], each converted by
  // scalar_to_i64.
  if (n > 0) {
    H df = out.carried;
    Ref iloc_last = integer(-1);
    auto last_value = [&](const char* name) {
      Ref col = item(df, name);
      return scalar_to_i64(item(attr(col, n_iloc), iloc_last).get());
    };
    out.carried_last.has_row = true;
    out.carried_last.cash = last_value("CASH");
    out.carried_last.total_value = last_value("TOTAL_VALUE");
    out.carried_last.profit = last_value("PROFIT");
    out.carried_last.highwatermark = last_value("HIGHWATERMARK");
    // The latest day is DATE.dt.date.max(); only a date result sets carried_has_day.
    Ref last_date = method(attr(attr(item(df, "DATE"), n_dt), n_date), n_max);
    datetime_api();
    if (PyDate_Check(last_date.get())) {
      out.carried_last_day = days_from_civil(PyDateTime_GET_YEAR(last_date.get()), PyDateTime_GET_MONTH(last_date.get()),
                                             PyDateTime_GET_DAY(last_date.get()));
      out.carried_has_day = true;
    }
  }
}

}  // namespace

// Result frames with the exact columns, dtypes and no missing dates go into the native ledger; any
// other frame is kept as a copied pandas frame.
void read_result_frame(Pandas& pd, Symbols& symbols, H df, ResultBook& out) {
  out.clear();
  Py_ssize_t n = PyObject_Length(df.p);
  if (n < 0) throw ErrorAlreadySet{};

  // The dtype checks stop at the first column that fails.
  bool schema = columns_are(df, kResultNames, kResultColumns);
  Ref dtypes;
  if (schema) {
    dtypes = dtype_list(df);
    for (int c = 0; c < kResultColumns && schema; ++c)
      schema = is_schema_dtype(pd, PyList_GET_ITEM(dtypes.get(), c), result_kind(c));
  }
  if (schema && n > 0) {
    Ref dates = method(frame_column(df, R_DATE), n_view, {str("i8")});
    ArrayView<int64_t> dv(dates);
    for (Py_ssize_t i = 0; i < n; ++i)
      if (dv[i] == kNaT) schema = false;  // missing dates: carried, compared as pandas compares them
  }

  if (!schema) {
    // Kept as it came; the rows settled later are appended to it one at a time (fold_carried).
    take_carried(method(df, n_copy), n, out);
    return;
  }

  Ledger& rows = out.rows;
  // Room for 256 settled rows beyond the frame's length is reserved, so appends do not reallocate
  // at first.
  rows.reserve(static_cast<size_t>(n) + 256);
  if (n == 0) return;
  {
    // Dates are read as raw int64 nanoseconds through view("i8"), with NaT as kNaT.
    Ref dates = method(frame_column(df, R_DATE), n_view, {str("i8")});
    ArrayView<int64_t> v(dates);
    rows.date.assign(v.data(), v.data() + n);
  }
  {
    Ref objects = frame_column(df, R_SYMBOL);
    ObjectBuffer buf(objects.get(), false);
    rows.symbol.resize(static_cast<size_t>(n));
    // Each symbol object is interned, so a run of one code reuses the last id.
    for (Py_ssize_t i = 0; i < n; ++i) rows.symbol[i] = symbols.intern(buf.data()[i]);
  }
  // Row k of the ledger's int columns is filled from column kResultIntColumns[k].
  for (int k = 0; k < kResultInts; ++k) {
    ArrayView<int64_t> v(frame_column(df, kResultIntColumns[k]));
    rows.ints[k].assign(v.data(), v.data() + n);
  }
  {
    ArrayView<double> v(frame_column(df, R_AVG_PRICE));
    rows.avg_price.assign(v.data(), v.data() + n);
  }
}

// The columns must match exactly, or ValueError is raised. Columns whose dtype is not the schema's
// are converted on reading, and the frame's original dtypes are kept for make_position_frame.
void read_position_frame(Pandas& pd, Symbols& symbols, H df, std::vector<Parcel>& parcels, PositionDtypes& dtypes_out) {
  parcels.clear();
  dtypes_out.dtypes = Ref();
  if (!columns_are(df, kPositionNames, kPositionColumns))
    raise_utf8(PyExc_ValueError, "포지션 데이터프레임의 열은 DF_POSITION_INFO의 열과 같아야 함");
  Py_ssize_t n = PyObject_Length(df.p);
  if (n < 0) throw ErrorAlreadySet{};
  Ref dtypes = dtype_list(df);
  bool schema[kPositionColumns];
  bool all_schema = true;
  for (int c = 0; c < kPositionColumns; ++c) {
    schema[c] = is_schema_dtype(pd, PyList_GET_ITEM(dtypes.get(), c), position_kind(c));
    all_schema = all_schema && schema[c];
  }
  // Left null when every column is already of the schema dtype; make_position_frame then casts
  // nothing.
  if (!all_schema) dtypes_out.dtypes = attr(df, n_dtypes);
  parcels.resize(static_cast<size_t>(n));
  if (n == 0) return;

  {
    Ref dates = frame_column(df, P_DATE);
    // A date column of another dtype is converted to datetime64[ns] first, so view("i8") reads
    // nanoseconds.
    if (!schema[P_DATE]) dates = method(dates, n_astype, {str("datetime64[ns]")});
    Ref i8 = method(dates, n_view, {str("i8")});
    ArrayView<int64_t> v(i8);
    for (Py_ssize_t i = 0; i < n; ++i) parcels[i].date = v[i];
  }
  {
    Ref objects = frame_column(df, P_SYMBOL);
    // A text column of schema dtype (object or string) already gives objects through
    // numpy.asarray; any other dtype is cast to object.
    if (dtype_text(PyList_GET_ITEM(dtypes.get(), P_SYMBOL)) != "|O" && !schema[P_SYMBOL])
      objects = method(objects, n_astype, {Ref::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type))});
    ObjectBuffer buf(objects.get(), false);
    for (Py_ssize_t i = 0; i < n; ++i) parcels[i].symbol = symbols.intern(buf.data()[i]);
  }
  for (int k = 0; k < kPositionInts; ++k) {
    const int c = kPositionIntColumns[k];
    ArrayView<int64_t> v(int64_values(df, c, schema[c]));
    for (Py_ssize_t i = 0; i < n; ++i) {
      Parcel& p = parcels[i];
      // k walks kPositionIntColumns, so each column goes into its own Parcel field.
      switch (c) {
        case P_QTY: p.qty = v[i]; break;
        case P_TRADE_PRICE: p.trade_price = v[i]; break;
        case P_HIST_VALUE: p.hist_value = v[i]; break;
        default: p.fee = v[i]; break;
      }
    }
  }
  {
    Ref flags = frame_column(df, P_NOT_DELETE);
    // A flag column of another dtype is cast to Python bool first.
    if (!schema[P_NOT_DELETE]) flags = method(flags, n_astype, {Ref::borrow(reinterpret_cast<PyObject*>(&PyBool_Type))});
    ArrayView<bool> v(flags);
    for (Py_ssize_t i = 0; i < n; ++i) parcels[i].not_delete = v[i];
  }
}

// ---- building frames ----

Ref Pandas::frame_from_blocks(const Ref& columns, Py_ssize_t nrows, std::vector<Block>& blocks, Ref* mgr_out) {
  // Internals path: each Block becomes a 2-D block at its placement, and a BlockManager is built
  // without an integrity check and wrapped in a DataFrame. The manager is given back for change
  // checks.
  if (has_internals()) {
    Ref block_tuple = check(PyTuple_New(static_cast<Py_ssize_t>(blocks.size())));
    Ref two = integer(2);
    for (size_t i = 0; i < blocks.size(); ++i) {
      Ref blk = call(make_block_, {blocks[i].values, placement(blocks[i].placement)}, {{n_ndim, two}});
      PyTuple_SET_ITEM(block_tuple.get(), static_cast<Py_ssize_t>(i), blk.release());
    }
    Ref axes = list({columns, range_index(nrows)});
    Ref mgr = call(block_manager_, {block_tuple, axes}, {{n_verify_integrity, Py_False}});
    Ref frame = call(from_mgr_, {mgr, attr(mgr, n_axes)});
    if (mgr_out) *mgr_out = mgr;
    return frame;
  }
  // Public constructor: one 1-D array per column, in column order.
  Ref data = dict();
  Ref names = method(columns, n_tolist);
  std::vector<Ref> per_column(static_cast<size_t>(PyList_GET_SIZE(names.get())));
  for (Block& b : blocks) {
    Ref positions = b.placement;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(positions.get()); ++k) {
      Py_ssize_t pos = PyLong_AsSsize_t(PyList_GET_ITEM(positions.get(), k));
      if (pos == -1) check_no_error();
      if (pos < 0 || static_cast<size_t>(pos) >= per_column.size())
        raise_utf8(PyExc_SystemError, "column position out of range");
      // Any position outside the columns raises SystemError and is never written.
      per_column[static_cast<size_t>(pos)] = b.one_d ? b.values : check(PySequence_GetItem(b.values.get(), k));
    }
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i)
    set_item(data, PyList_GET_ITEM(names.get(), i), per_column[static_cast<size_t>(i)]);
  // The column arrays go into the DataFrame constructor by name, with the given columns and
  // copy=False.
  return call(attr(pd_, n_DataFrame), {data}, {{n_columns, columns}, {n_copy, Py_False}});
}

namespace {

// Column positions as a Python list, the form placement() and frame_from_blocks read.
Ref positions_list(std::initializer_list<int> cols) {
  Ref l = check(PyList_New(0));
  for (int c : cols) check_int(PyList_Append(l.get(), integer(c).get()));
  return l;
}

Ref positions_list(const int* cols, int n) {
  Ref l = check(PyList_New(0));
  for (int i = 0; i < n; ++i) check_int(PyList_Append(l.get(), integer(cols[i]).get()));
  return l;
}

}  // namespace

// The native rows are moved out, so the ledger is empty once folding is done.
void fold_carried(Pandas& pd, const Symbols& symbols, ResultBook& book) {
  if (!book.carried || book.rows.size() == 0) return;
  const Ledger rows = std::move(book.rows);
  book.rows = Ledger();
  Ref object_type = Ref::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  // Rows are appended in ledger order, one concat per row, and take_carried then updates the
  // carried totals, row count and last day each time.
  for (size_t i = 0; i < rows.size(); ++i) {
    // The day's row as a one-row frame of objects, as a row of mixed values is: appended by
    // column name and cast back to the frame's dtypes, SYMBOL as text.
    ResultBook one;
    Row row;
    row.date = rows.date[i];
    row.symbol = rows.symbol[i];
    for (int k = 0; k < kResultInts; ++k) row.ints[k] = rows.ints[k][i];
    row.avg_price = rows.avg_price[i];
    one.rows.append(row);
    // One is a temporary book with just this row and no carried part, so make_result_frame builds
    // it natively.
    Ref row_frame = method(make_result_frame(pd, symbols, one, nullptr), n_astype, {object_type});
    Ref parts = list({book.carried, row_frame});
    Ref joined = call(attr(pd.pd(), n_concat), {parts}, {{n_ignore_index, Py_True}});
    // The grown frame is cast back to the carried frame's dtypes, and SYMBOL is made a string
    // column again after the object step.
    joined = method(joined, n_astype, {book.carried_dtypes});
    set_item(joined, "SYMBOL", method(item(joined, "SYMBOL"), n_astype, {str("string")}));
    take_carried(joined, static_cast<Py_ssize_t>(book.carried_rows + 1), book);
  }
}

namespace {
// The stock codes are all plain str: pandas' string array can then take them as they are.
bool all_exact_str(const std::vector<uint32_t>& ids, const Symbols& symbols) {
  for (uint32_t id : ids)
    if (!PyUnicode_CheckExact(symbols.object(id))) return false;
  return true;
}
}  // namespace

// A book with a carried part is folded on a copy, so the caller's book keeps its native rows; its
// frame is recorded in emitted but cannot be checked for change.
Ref make_result_frame(Pandas& pd, const Symbols& symbols, const ResultBook& book, Emitted* emitted) {
  if (emitted) emitted->clear();
  if (book.carried) {
    ResultBook folded = book;
    fold_carried(pd, symbols, folded);
    if (emitted) {
      emitted->frame = folded.carried;
      emitted->valid = true;
    }
    return folded.carried;
  }
  const Ledger& rows = book.rows;
  const Py_ssize_t n = static_cast<Py_ssize_t>(rows.size());

  // Each column is first copied into a numpy.empty buffer by memcpy; emitted keeps these buffers
  // to compare later.
  Ref dates_i8 = pd.new_array(n, "int64");
  {
    MutableArrayView<int64_t> v(dates_i8);
    if (n) std::memcpy(v.data(), rows.date.data(), sizeof(int64_t) * static_cast<size_t>(n));
  }
  Ref objects = pd.new_array(n, "object");
  fill_objects(objects.get(), rows.symbol, symbols);
  // The int block is flat, with shape (kResultInts, n) after the reshape: row k holds column
  // kResultIntColumns[k].
  Ref ints_flat = pd.new_array(n * kResultInts, "int64");
  {
    MutableArrayView<int64_t> v(ints_flat);
    for (int k = 0; k < kResultInts; ++k)
      if (n) std::memcpy(v.data() + static_cast<size_t>(k) * static_cast<size_t>(n), rows.ints[k].data(),
                         sizeof(int64_t) * static_cast<size_t>(n));
  }
  Ref floats = pd.new_array(n, "float64");
  {
    MutableArrayView<double> v(floats);
    if (n) std::memcpy(v.data(), rows.avg_price.data(), sizeof(double) * static_cast<size_t>(n));
  }

  const bool all_str = all_exact_str(rows.symbol, symbols);
  Ref n_obj = check(PyLong_FromSsize_t(n));
  Ref one = integer(1);
  Ref dates_m8 = method(dates_i8, n_view, {str("M8[ns]")});
  Ref strings = pd.string_array(objects, all_str);
  Ref ints = method(ints_flat, n_reshape, {integer(kResultInts), n_obj});

  std::vector<Pandas::Block> blocks;
  Ref mgr;
  // The internals path uses 2-D (1, n) blocks for dates and floats, with the strings as a 1-D
  // extension block; the public path passes 1-D arrays.
  if (pd.has_internals()) {
    Ref dates_2d = pd.datetime_array(method(dates_m8, n_reshape, {one, n_obj}));
    blocks.push_back({dates_2d, positions_list({R_DATE}), false});
    blocks.push_back({strings, positions_list({R_SYMBOL}), true});
    blocks.push_back({ints, positions_list(kResultIntColumns, kResultInts), false});
    blocks.push_back({method(floats, n_reshape, {one, n_obj}), positions_list({R_AVG_PRICE}), false});
  } else {
    blocks.push_back({dates_m8, positions_list({R_DATE}), true});
    blocks.push_back({strings, positions_list({R_SYMBOL}), true});
    blocks.push_back({ints, positions_list(kResultIntColumns, kResultInts), false});
    blocks.push_back({floats, positions_list({R_AVG_PRICE}), true});
  }
  Ref frame = pd.frame_from_blocks(pd.result_columns(), n, blocks, &mgr);

  if (emitted) {
    // A frame can be checked only when the string column was built without a copy from objects, so
    // the kept buffers are the ones the frame holds.
    bool checkable = pd.has_internals() && all_str && pd.python_strings();
    emitted->remember(frame, checkable ? mgr : Ref(), dates_i8, objects, ints_flat);
    if (checkable) emitted->floats_ = floats;
  }
  return frame;
}

// Builds the position frame from the parcels the same way make_result_frame builds the result
// frame.
Ref make_position_frame(Pandas& pd, const Symbols& symbols, const std::vector<Parcel>& parcels,
                        const PositionDtypes& dtypes, Emitted* emitted) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(parcels.size());
  if (emitted) emitted->clear();
  Ref dates_i8 = pd.new_array(n, "int64");
  Ref ints_flat = pd.new_array(n * kPositionInts, "int64");
  Ref flags = pd.new_array(n, "bool");
  std::vector<uint32_t> ids(static_cast<size_t>(n));
  {
    MutableArrayView<int64_t> d(dates_i8);
    MutableArrayView<int64_t> v(ints_flat);
    MutableArrayView<bool> f(flags);
    for (Py_ssize_t i = 0; i < n; ++i) {
      const Parcel& p = parcels[static_cast<size_t>(i)];
      d[i] = p.date;
      // The flat int block holds qty, trade_price, hist_value and fee at offsets 0, n, 2n and 3n,
      // the order of kPositionIntColumns.
      v[i] = p.qty;
      v[n + i] = p.trade_price;
      v[2 * n + i] = p.hist_value;
      v[3 * n + i] = p.fee;
      f[i] = p.not_delete;
      ids[static_cast<size_t>(i)] = p.symbol;
    }
  }
  Ref objects = pd.new_array(n, "object");
  fill_objects(objects.get(), ids, symbols);
  const bool all_str = all_exact_str(ids, symbols);

  Ref n_obj = check(PyLong_FromSsize_t(n));
  Ref one = integer(1);
  Ref dates_m8 = method(dates_i8, n_view, {str("M8[ns]")});
  Ref strings = pd.string_array(objects, all_str);
  Ref ints = method(ints_flat, n_reshape, {integer(kPositionInts), n_obj});
  std::vector<Pandas::Block> blocks;
  Ref mgr;
  if (pd.has_internals()) {
    blocks.push_back({pd.datetime_array(method(dates_m8, n_reshape, {one, n_obj})), positions_list({P_DATE}), false});
    blocks.push_back({strings, positions_list({P_SYMBOL}), true});
    blocks.push_back({ints, positions_list(kPositionIntColumns, kPositionInts), false});
    blocks.push_back({method(flags, n_reshape, {one, n_obj}), positions_list({P_NOT_DELETE}), false});
  } else {
    blocks.push_back({dates_m8, positions_list({P_DATE}), true});
    blocks.push_back({strings, positions_list({P_SYMBOL}), true});
    blocks.push_back({ints, positions_list(kPositionIntColumns, kPositionInts), false});
    blocks.push_back({flags, positions_list({P_NOT_DELETE}), true});
  }
  Ref frame = pd.frame_from_blocks(pd.position_columns(), n, blocks, &mgr);
  // When the input frame had other dtypes, the frame is cast back to them with SYMBOL as string,
  // and emitted records it without checkability.
  if (dtypes.dtypes) {
    frame = method(frame, n_astype, {dtypes.dtypes});
    set_item(frame, "SYMBOL", method(item(frame, "SYMBOL"), n_astype, {str("string")}));
    if (emitted) {
      emitted->frame = frame;
      emitted->valid = true;
    }
    return frame;
  }
  if (emitted) {
    bool checkable = pd.has_internals() && all_str && pd.python_strings();
    emitted->remember(frame, checkable ? mgr : Ref(), dates_i8, objects, ints_flat);
    if (checkable) emitted->bools_ = flags;
  }
  return frame;
}

// ---- change checks ----

void Emitted::clear() { *this = Emitted(); }

// With no manager only the frame is kept, and the change checks then return false. With one, the
// manager, its blocks tuple, its two axes and the source buffers are kept for identity and byte
// comparison.
void Emitted::remember(const Ref& built, const Ref& mgr, Ref dates_i8, Ref objects, Ref ints) {
  frame = built;
  valid = true;
  if (!mgr) return;
  mgr_ = mgr;
  blocks_ = attr(mgr, n_blocks);
  Ref axes = attr(mgr, n_axes);
  columns_ = item(axes, integer(0));
  index_ = item(axes, integer(1));
  dates_i8_ = std::move(dates_i8);
  objects_ = std::move(objects);
  ints_ = std::move(ints);
  checkable_ = true;
}

namespace {

// The attribute, or null when it cannot be read (the error cleared): any doubt counts as a change.
Ref attr_or_null(PyObject* obj, const Name& name) {
  // Any error in reading the attribute is cleared, and null comes back in its place.
  PyObject* v = PyObject_GetAttr(obj, name.get());
  if (!v) PyErr_Clear();
  return Ref::steal(v);
}

// The frame still stands on the manager, blocks and axes it was built with.
bool same_structure(PyObject* frame, const Ref& mgr, const Ref& blocks, const Ref& columns, const Ref& index) {
  Ref m = attr_or_null(frame, n_mgr);
  if (!m || m.get() != mgr.get()) return false;
  Ref b = attr_or_null(m.get(), n_blocks);
  if (!b || b.get() != blocks.get()) return false;
  Ref a = attr_or_null(m.get(), n_axes);
  if (!a || !PyList_Check(a.get()) || PyList_GET_SIZE(a.get()) != 2) return false;
  return PyList_GET_ITEM(a.get(), 0) == columns.get() && PyList_GET_ITEM(a.get(), 1) == index.get();
}

// Each slot must be the exact interned object of its id, compared as pointers.
bool same_objects(PyObject* array, const std::vector<uint32_t>& ids, const Symbols& symbols) {
  ObjectBuffer buf(array, false);
  if (buf.size() != static_cast<Py_ssize_t>(ids.size())) return false;
  for (size_t i = 0; i < ids.size(); ++i)
    if (buf.data()[i] != symbols.object(ids[i])) return false;
  return true;
}

}  // namespace

// A frame counts as unchanged only when its structure is the one built and every kept buffer still
// equals the ledger byte for byte.
bool Emitted::unchanged_result(const ResultBook& book, const Symbols& symbols) const {
  if (!valid || !checkable_ || book.carried) return false;
  if (!same_structure(frame.get(), mgr_, blocks_, columns_, index_)) return false;
  const Ledger& rows = book.rows;
  const size_t n = rows.size();
  ArrayView<int64_t> d(dates_i8_);
  // All kept buffers were built from one row count, so checking the dates length covers the int
  // and float buffers too.
  if (static_cast<size_t>(d.size()) != n) return false;
  if (n && std::memcmp(d.data(), rows.date.data(), n * sizeof(int64_t)) != 0) return false;
  ArrayView<int64_t> v(ints_);
  for (int k = 0; k < kResultInts; ++k)
    if (n && std::memcmp(v.data() + k * n, rows.ints[k].data(), n * sizeof(int64_t)) != 0) return false;
  ArrayView<double> f(floats_);
  // The floats are compared as bytes, so -0.0 and 0.0 differ, and NaNs with equal bits match.
  if (n && std::memcmp(f.data(), rows.avg_price.data(), n * sizeof(double)) != 0) return false;
  return same_objects(objects_.get(), rows.symbol, symbols);
}

// Compares element by element through the same flat offsets make_position_frame wrote.
bool Emitted::unchanged_position(const std::vector<Parcel>& parcels, const Symbols& symbols) const {
  if (!valid || !checkable_) return false;
  if (!same_structure(frame.get(), mgr_, blocks_, columns_, index_)) return false;
  const size_t n = parcels.size();
  ArrayView<int64_t> d(dates_i8_);
  ArrayView<int64_t> v(ints_);
  ArrayView<bool> f(bools_);
  if (static_cast<size_t>(d.size()) != n) return false;
  std::vector<uint32_t> ids(n);
  for (size_t i = 0; i < n; ++i) {
    const Parcel& p = parcels[i];
    if (d[i] != p.date || v[i] != p.qty || v[n + i] != p.trade_price || v[2 * n + i] != p.hist_value ||
        v[3 * n + i] != p.fee || f[i] != p.not_delete)
      return false;
    ids[i] = p.symbol;
  }
  return same_objects(objects_.get(), ids, symbols);
}

}  // namespace tarnic::backtest
