#include "backtest/book.hpp"

#include "backtest/dates.hpp"
#include "tarnic/call.hpp"

#include <algorithm>
#include <cmath>

namespace tarnic::backtest {

namespace {

int64_t abs_i64(int64_t v) { return v < 0 ? neg_i64(v) : v; }

// ceil() of a money amount as a whole won, with the errors that int(math.ceil(x)) gives; false
// for a whole number beyond int64, which Python would still hold.
bool ceil_money_fits(double x, int64_t& out) {
  if (std::isnan(x)) raise_utf8(PyExc_ValueError, "cannot convert float NaN to integer");
  if (std::isinf(x)) raise_utf8(PyExc_OverflowError, "cannot convert float infinity to integer");
  const double c = std::ceil(x);
  if (!whole_fits_i64(c)) return false;
  out = static_cast<int64_t>(c);
  return true;
}

// Sum of QTY × TRADE_PRICE over the parcels divided by the sum of their QTY; 0.0 when the
// shares add up to none.
double average_price(const std::vector<Parcel>& parcels) {
  int64_t amount = 0, qty = 0;
  for (const Parcel& p : parcels) {
    amount = add_i64(amount, mul_i64(p.qty, p.trade_price));
    qty = add_i64(qty, p.qty);
  }
  if (qty == 0) return 0.0;
  return static_cast<double>(amount) / static_cast<double>(qty);
}

struct CashFlow {
  int64_t trade_price, fee, trade_tax, cashflow, cash;
  bool fits;           // every value above is within int64
  bool cash_negative;  // the exact cash is below 0 (also when the values do not fit)
};

// The day's costs in int64; false when a value leaves the range (nothing raised for that).
bool costs_in_int64(int64_t qty, int64_t price, int64_t tick, int64_t prev_cash, const Costs& c, CashFlow& out) {
  int64_t move = 0, trade_price = 0, amount = 0;
  if (qty != 0) {
    if (__builtin_mul_overflow(c.slippage_tick, tick, &move)) return false;
    if (qty > 0 ? __builtin_add_overflow(price, move, &trade_price) : __builtin_sub_overflow(price, move, &trade_price))
      return false;
  }
  if (__builtin_mul_overflow(qty, trade_price, &amount) || amount == INT64_MIN) return false;
  // In double precision and in this order: |amount| × rate, then × 0.01, then up to a whole won.
  const double absolute = static_cast<double>(amount < 0 ? -amount : amount);
  int64_t broker_fee, exchange_fee, trade_tax = 0;
  if (!ceil_money_fits((absolute * c.broker_fee_percent) * 0.01, broker_fee) ||
      !ceil_money_fits((absolute * c.exchange_fee_percent) * 0.01, exchange_fee) ||
      (qty < 0 && !ceil_money_fits((absolute * c.trade_tax_percent) * 0.01, trade_tax)))
    return false;
  int64_t fee, cashflow, cash;
  if (__builtin_add_overflow(broker_fee, exchange_fee, &fee) || __builtin_sub_overflow(-amount, fee, &cashflow) ||
      __builtin_sub_overflow(cashflow, trade_tax, &cashflow) || __builtin_add_overflow(prev_cash, cashflow, &cash))
    return false;
  out = CashFlow{trade_price, fee, trade_tax, cashflow, cash, true, cash < 0};
  return true;
}

// Whether the cash of a trade whose amounts leave int64 ends below 0, with Python's integers
// (an absurd order still meets the loan rule instead of an overflow). Same steps and the same
// errors as the int64 computation.
bool exact_cash_negative(int64_t qty, int64_t price, int64_t tick, int64_t prev_cash, const Costs& c) {
  Ref trade_price = integer(0);
  if (qty != 0) {
    Ref move = check(PyNumber_Multiply(integer(c.slippage_tick).get(), integer(tick).get()));
    Ref p = integer(price);
    trade_price = check(qty > 0 ? PyNumber_Add(p.get(), move.get()) : PyNumber_Subtract(p.get(), move.get()));
  }
  Ref amount = check(PyNumber_Multiply(integer(qty).get(), trade_price.get()));
  Ref magnitude = check(PyNumber_Absolute(amount.get()));
  const double absolute = PyLong_AsDouble(magnitude.get());
  if (absolute == -1.0) check_no_error();
  auto ceil_money_exact = [&](double rate) { return check(PyLong_FromDouble(std::ceil((absolute * rate) * 0.01))); };
  Ref broker_fee = ceil_money_exact(c.broker_fee_percent);
  Ref exchange_fee = ceil_money_exact(c.exchange_fee_percent);
  Ref trade_tax = qty < 0 ? ceil_money_exact(c.trade_tax_percent) : integer(0);
  Ref fee = check(PyNumber_Add(broker_fee.get(), exchange_fee.get()));
  Ref cashflow = check(PyNumber_Negative(amount.get()));
  cashflow = check(PyNumber_Subtract(cashflow.get(), fee.get()));
  cashflow = check(PyNumber_Subtract(cashflow.get(), trade_tax.get()));
  Ref cash = check(PyNumber_Add(integer(prev_cash).get(), cashflow.get()));
  return check_int(PyObject_RichCompareBool(cash.get(), integer(0).get(), Py_LT)) == 1;
}

CashFlow calculate_cash(int64_t qty, int64_t price, int64_t prev_cash, const Costs& c, DayHooks& hooks) {
  const int64_t tick = qty == 0 ? 0 : hooks.tick(price, qty > 0);
  CashFlow cf{};
  if (costs_in_int64(qty, price, tick, prev_cash, c, cf)) return cf;
  cf.fits = false;
  cf.cash_negative = exact_cash_negative(qty, price, tick, prev_cash, c);
  return cf;
}

// Parcels by fill date; a missing date sorts last, as pandas sorts it.
bool date_before(const Parcel& a, const Parcel& b) {
  if (a.date == kNaT) return false;
  if (b.date == kNaT) return true;
  return a.date < b.date;
}

}  // namespace

void Ledger::append(const Row& row) {
  date.push_back(row.date);
  symbol.push_back(row.symbol);
  for (int k = 0; k < kResultInts; ++k) ints[k].push_back(row.ints[k]);
  avg_price.push_back(row.avg_price);
}

Row Ledger::row(size_t i) const {
  Row r;
  r.date = date[i];
  r.symbol = symbol[i];
  for (int k = 0; k < kResultInts; ++k) r.ints[k] = ints[k][i];
  r.avg_price = avg_price[i];
  return r;
}

void Ledger::reserve(size_t n) {
  date.reserve(n);
  symbol.reserve(n);
  for (auto& c : ints) c.reserve(n);
  avg_price.reserve(n);
}

Carry Ledger::carry() const {
  Carry c;
  if (date.empty()) return c;
  c.has_row = true;
  c.cash = ints[result_slot(R_CASH)].back();
  c.total_value = ints[result_slot(R_TOTAL_VALUE)].back();
  c.profit = ints[result_slot(R_PROFIT)].back();
  c.highwatermark = ints[result_slot(R_HIGHWATERMARK)].back();
  return c;
}

Row Book::settle(int64_t date_ns, uint32_t symbol, int64_t order, int64_t price, int64_t init_cash,
                 bool trade_close, const Costs& costs, DayHooks& hooks, DayReport& report) {
  // Holding before the day: from the parcels.
  int64_t prev_position = 0;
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
  if (trade_close) {
    hooks.closing_notice();
    qty = neg_i64(prev_position);
  }
  // Exact until the loan rule has spoken: a refused trade's amounts may exceed int64.
  __int128 wide_position = static_cast<__int128>(prev_position) + qty;
  if (wide_position < 0) {
    hooks.short_refused();
    qty = 0;
    wide_position = prev_position;
  }
  CashFlow cf = calculate_cash(qty, price, prev_cash, costs, hooks);
  if (cf.cash_negative && !hooks.loan_allowed()) {
    hooks.loan_refused();
    qty = 0;
    wide_position = prev_position;
    cf = calculate_cash(qty, price, prev_cash, costs, hooks);
  }
  if (!cf.fits || wide_position > INT64_MAX) raise_int64_overflow();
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
      if (left == 0) {
        p.not_delete = false;
        buy_value = add_i64(buy_value, mul_i64(abs_i64(qty_remain), p.trade_price));
        break;
      }
      p.not_delete = false;
      qty_remain = add_i64(qty_remain, p.qty);
      buy_value = add_i64(buy_value, mul_i64(p.qty, p.trade_price));
    }
    next.erase(std::remove_if(next.begin(), next.end(), [](const Parcel& p) { return !p.not_delete; }), next.end());
    avg_price = next.empty() ? 0.0 : average_price(next);
    real_profit = sub_i64(cf.cashflow, buy_value);
    slippage = abs_i64(mul_i64(sub_i64(price, cf.trade_price), qty));
  }

  const int64_t hist_value = trunc_to_i64(static_cast<double>(position) * avg_price);
  const int64_t stock_value = mul_i64(position, price);
  const int64_t unreal_profit = sub_i64(stock_value, hist_value);
  const int64_t total_value = add_i64(cf.cash, stock_value);
  const int64_t value_change = sub_i64(total_value, prev_total_value);
  const int64_t highwatermark =
      last.has_row ? std::max(last.highwatermark, total_value) : std::max(init_cash, total_value);
  const int64_t drawdown = sub_i64(highwatermark, total_value);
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
  parcels.swap(next);
  last = Carry{true, cf.cash, total_value, profit, highwatermark};
  report = DayReport{prev_position, qty, position};
  return row;
}

}  // namespace tarnic::backtest
