#include "backtest/accounting/book.hpp"

#include "backtest/accounting/dates.hpp"
#include "backtest/accounting/exact.hpp"
#include "tarnic/error.hpp"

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

// Whether the cash of a trade whose amounts leave int64 ends below 0, computed exactly (an
// absurd order still meets the loan rule instead of an overflow). Same steps and the same errors
// as the int64 computation, and as Python's integers give them.
bool exact_cash_negative(int64_t qty, int64_t price, int64_t tick, int64_t prev_cash, const Costs& c) {
  __int128 trade_price = 0;
  if (qty != 0) {
    const __int128 move = static_cast<__int128>(c.slippage_tick) * tick;
    trade_price = qty > 0 ? price + move : price - move;
  }
  const Int256 amount = Int256::product(qty, trade_price);
  const double absolute = amount.magnitude_as_double();
  auto ceil_money_exact = [&](double rate) {
    const double x = (absolute * rate) * 0.01;
    if (std::isnan(x)) raise_utf8(PyExc_ValueError, "cannot convert float NaN to integer");
    if (std::isinf(x)) raise_utf8(PyExc_OverflowError, "cannot convert float infinity to integer");
    return std::ceil(x);
  };
  const double broker_fee = ceil_money_exact(c.broker_fee_percent);
  const double exchange_fee = ceil_money_exact(c.exchange_fee_percent);
  const double trade_tax = qty < 0 ? ceil_money_exact(c.trade_tax_percent) : 0.0;
  // The amount stays below 2^191 and the cash before below 2^63: a cost of 2^200 or more
  // outweighs both.
  constexpr double kOutweighs = 0x1p200;
  if (broker_fee >= kOutweighs || exchange_fee >= kOutweighs || trade_tax >= kOutweighs) return true;
  const Int256 cash = Int256::of(prev_cash) - amount - Int256::of_whole(broker_fee) - Int256::of_whole(exchange_fee) -
                      Int256::of_whole(trade_tax);
  return cash.negative();
}

CashFlow calculate_cash(int64_t qty, int64_t price, int64_t prev_cash, const Costs& c, DayHooks& hooks) {
  const int64_t tick = qty == 0 ? 0 : hooks.tick(price, qty > 0);
  CashFlow cf{};
  if (costs_in_int64(qty, price, tick, prev_cash, c, cf)) return cf;
  cf.fits = false;
  cf.cash_negative = exact_cash_negative(qty, price, tick, prev_cash, c);
  return cf;
}

// What stays of parcel `p` when a sale leaves `left` (> 0) of its shares: its book value at its
// own price, its fee in proportion. Both FIFO passes of a sell (Book::settle and
// Book::settle_by_copy) take it from here.
Parcel partly_sold(const Parcel& p, int64_t left) {
  Parcel rest = p;
  rest.qty = left;
  rest.hist_value = mul_i64(left, p.trade_price);
  const double new_ratio = static_cast<double>(left) / static_cast<double>(p.qty);
  rest.fee = trunc_to_i64(new_ratio * static_cast<double>(p.fee));
  return rest;
}

// Parcels by fill date; a missing date sorts last, as pandas sorts it.
bool date_before(const Parcel& a, const Parcel& b) {
  if (a.date == kNaT) return false;
  if (b.date == kNaT) return true;
  return a.date < b.date;
}

}  // namespace

// ---- parcels ----

void Parcels::resize(size_t n) {
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
  head_ = 0;
  items_.resize(n);
  plain_ = false;  // until `refresh` has looked at what was written
  qty_ = hist_ = amount_ = 0;
  ++version_;
}

void Parcels::refresh() {
  plain_ = true;
  qty_ = hist_ = amount_ = 0;
  int64_t previous = INT64_MIN;
  for (const Parcel& p : *this) {
    int64_t amount;
    if (!p.not_delete || p.date == kNaT || p.date < previous || p.qty < 0 || p.hist_value < 0 ||
        __builtin_mul_overflow(p.qty, p.trade_price, &amount) || amount < 0 ||
        __builtin_add_overflow(qty_, p.qty, &qty_) || __builtin_add_overflow(hist_, p.hist_value, &hist_) ||
        __builtin_add_overflow(amount_, amount, &amount_)) {
      plain_ = false;
      break;
    }
    previous = p.date;
  }
  if (!plain_) qty_ = hist_ = amount_ = 0;
  ++version_;
}

void Parcels::drop_front(size_t n) {
  head_ += n;
  // Consumed parcels are let go once they are the larger part, so the queue stays in proportion.
  if (head_ > 64 && head_ * 2 > items_.size()) {
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

void Parcels::replace(std::vector<Parcel> next) {
  items_ = std::move(next);
  head_ = 0;
  refresh();
}

// ---- one day ----

double Book::settle_by_copy(int64_t date_ns, uint32_t symbol, int64_t qty, const CashFlowView& cf,
                            std::vector<Parcel>& next, int64_t& buy_value) {
  next.assign(parcels.begin(), parcels.end());
  buy_value = 0;
  double avg_price = 0.0;
  if (qty > 0) {
    next.insert(next.begin(), Parcel{date_ns, symbol, qty, cf.trade_price, mul_i64(qty, cf.trade_price), cf.fee, true});
    avg_price = average_price(next);
  } else if (qty < 0) {
    // First in, first out: the oldest parcels (frame order) are consumed first. The exact form of
    // the in-place pass of Book::settle, for books that are not plain.
    int64_t qty_remain = qty;
    for (Parcel& p : next) {
      const int64_t left = add_i64(p.qty, qty_remain);
      if (left > 0) {
        p = partly_sold(p, left);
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
  }
  // Parcels in fill-date order every day; a new parcel stands before older ones of its date.
  std::stable_sort(next.begin(), next.end(), date_before);
  return avg_price;
}

Row Book::settle(int64_t date_ns, uint32_t symbol, int64_t order, int64_t price, int64_t init_cash,
                 bool trade_close, const Costs& costs, DayHooks& hooks, DayReport& report) {
  const bool plain = parcels.plain();
  // Holding before the day: from the parcels.
  int64_t prev_position = 0;
  double prev_avg_price = 0.0;
  if (!parcels.empty()) {
    int64_t hist = 0;
    if (plain) {
      prev_position = parcels.qty_total();
      hist = parcels.hist_total();
    } else {
      for (const Parcel& p : parcels) {
        prev_position = add_i64(prev_position, p.qty);
        hist = add_i64(hist, p.hist_value);
      }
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

  // The day's parcels are worked out before any is changed, so that a failure leaves the book as
  // it was: on a plain book as the few parcels that change, else on a copy of all of them.
  const size_t held = parcels.size();
  Parcel bought{date_ns, symbol, qty, cf.trade_price, 0, cf.fee, true};
  bool by_copy = !plain;
  std::vector<Parcel> next;
  size_t consumed = 0;      // parcels sold whole, from the front
  bool partly = false;      // the next parcel sold in part becomes `rest`
  Parcel rest{};
  size_t insert_at = held;  // where the bought parcel goes
  bool hist_fits = true;    // the book value still sums within int64 (else it is summed parcel by parcel)
  int64_t qty_total = parcels.qty_total(), hist_total = parcels.hist_total(), amount_total = parcels.amount_total();
  double avg_price = prev_avg_price;
  int64_t real_profit = 0, slippage = 0, buy_value = 0;
  if (qty > 0) {
    bought.hist_value = mul_i64(qty, cf.trade_price);
    real_profit = neg_i64(cf.fee);
    slippage = abs_i64(mul_i64(sub_i64(cf.trade_price, price), qty));
    if (!by_copy && bought.hist_value < 0) by_copy = true;  // a parcel of negative value: not plain
    if (!by_copy) {
      amount_total = add_i64(amount_total, bought.hist_value);
      qty_total = add_i64(qty_total, qty);
      hist_fits = !__builtin_add_overflow(hist_total, bought.hist_value, &hist_total);
      avg_price = static_cast<double>(amount_total) / static_cast<double>(qty_total);
      // Before the parcels of its date and after the older ones (a later buy is the usual case).
      if (held && parcels[held - 1].date >= date_ns)
        insert_at = static_cast<size_t>(std::lower_bound(parcels.begin(), parcels.end(), date_ns,
                                                         [](const Parcel& p, int64_t d) { return p.date < d; }) -
                                        parcels.begin());
    }
  } else if (qty < 0) {
    slippage = abs_i64(mul_i64(sub_i64(price, cf.trade_price), qty));
    if (!by_copy) {
      // First in, first out: the oldest parcels are consumed first. The fast form of
      // Book::settle_by_copy's pass, on a plain book and without copying it.
      int64_t qty_remain = qty, hist_out = 0, amount_out = 0;
      for (size_t k = 0; k < held; ++k) {
        const Parcel& p = parcels[k];
        const int64_t left = add_i64(p.qty, qty_remain);
        if (left > 0) {
          rest = partly_sold(p, left);
          partly = true;
          buy_value = add_i64(buy_value, mul_i64(abs_i64(qty_remain), p.trade_price));
          hist_out = add_i64(hist_out, sub_i64(p.hist_value, rest.hist_value));
          amount_out = add_i64(amount_out, mul_i64(sub_i64(p.qty, left), p.trade_price));
          break;
        }
        ++consumed;
        hist_out = add_i64(hist_out, p.hist_value);
        amount_out = add_i64(amount_out, mul_i64(p.qty, p.trade_price));
        if (left == 0) {
          buy_value = add_i64(buy_value, mul_i64(abs_i64(qty_remain), p.trade_price));
          break;
        }
        qty_remain = add_i64(qty_remain, p.qty);
        buy_value = add_i64(buy_value, mul_i64(p.qty, p.trade_price));
      }
      qty_total = add_i64(qty_total, qty);
      hist_total = sub_i64(hist_total, hist_out);
      amount_total = sub_i64(amount_total, amount_out);
      avg_price = consumed == held || qty_total == 0 ? 0.0
                                                     : static_cast<double>(amount_total) / static_cast<double>(qty_total);
    }
    real_profit = sub_i64(cf.cashflow, buy_value);
  }
  if (by_copy) {
    avg_price = settle_by_copy(date_ns, symbol, qty, CashFlowView{cf.trade_price, cf.fee}, next, buy_value);
    if (qty == 0) avg_price = prev_avg_price;
    if (qty < 0) real_profit = sub_i64(cf.cashflow, buy_value);
  }

  const int64_t hist_value = trunc_to_i64(static_cast<double>(position) * avg_price);
  const RowValues v = value_row(cf.cash, position, price, hist_value, prev_total_value, prev_profit,
                                last.has_row ? last.highwatermark : init_cash);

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
  row.at(R_STOCK_VALUE) = v.stock_value;
  row.at(R_TOTAL_VALUE) = v.total_value;
  row.at(R_REAL_PROFIT) = real_profit;
  row.at(R_UNREAL_PROFIT) = v.unreal_profit;
  row.at(R_PROFIT) = v.profit;
  row.at(R_HIGHWATERMARK) = v.highwatermark;
  row.at(R_DRAWDOWN) = v.drawdown;

  // The day went through: the book takes it.
  if (by_copy) {
    if (qty != 0 || !std::is_sorted(parcels.begin(), parcels.end(), date_before)) parcels.replace(std::move(next));
  } else if (qty != 0) {
    if (qty < 0) {
      parcels.drop_front(consumed);
      if (partly) parcels[0] = rest;
    } else if (insert_at == held) {
      parcels.items_.push_back(bought);
    } else {
      parcels.items_.insert(parcels.items_.begin() + static_cast<std::ptrdiff_t>(parcels.head_ + insert_at), bought);
    }
    parcels.qty_ = qty_total;
    parcels.hist_ = hist_total;
    parcels.amount_ = amount_total;
    ++parcels.version_;
    if (!hist_fits) parcels.refresh();
  }
  last = Carry::of(row);
  report = DayReport{prev_position, qty, position};
  return row;
}

}  // namespace tarnic::backtest
