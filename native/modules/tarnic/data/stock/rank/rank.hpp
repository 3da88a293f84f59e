// tarnic.data.stock.rank: rankings of KOSPI and KOSDAQ stocks and broker totals, one request per
// market served. Every function is a row of the tables below, its columns a table of the data
// layer; the sources of this folder hold the parts that run them (prices.cpp, markets.cpp),
// their help texts (docs.cpp) and the module itself (module.cpp).
#pragma once
#include "data/columns.hpp"
#include "data/markets.hpp"
#include "tarnic/runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tarnic::rank {

using data::Columns;
using data::PerMarket;

inline const Name n_call_api("call_api"), n_np("np"), n_pd("pd"),
    n_column_info("column_info"), n_sort_key("sort_key"), n_market("market"),
    n_date2dt_startend("_date2dt_startend"), n_dict_order_key("dict_order_key"),
    n_symbol_kospi_stock("symbol_kospi_stock"), n_symbol_kosdaq_stock("symbol_kosdaq_stock"),
    n_rank_kospi_stocks("rank_kospi_stocks"), n_rank_kosdaq_stocks("rank_kosdaq_stocks"),
    n_rank_investor_stocks_today("_rank_investor_stocks_today"), n_concat("concat"), n_merge("merge"),
    n_on("on"), n_sort_values("sort_values"), n_reset_index("reset_index"), n_drop("drop");

// Where the two markets' broker totals are joined: texts from the KOSPI answer unless missing
// there, figures summed.
inline constexpr const char* kBrokerTexts[] = {"START_DATE", "END_DATE", "BROKER_NAME", "BROKER_NAME_EN"};
inline constexpr const char* kBrokerFigures[] = {"BROKER_VOLUME_BUY", "BROKER_AMOUNT_BUY", "BROKER_VOLUME_SELL",
                                                 "BROKER_AMOUNT_SELL"};

// ---- the price criteria of `dict_order_key` ----

struct OrderKey {
  const char* key;
  const char* code;  // sent as criteria_code
  const char* label;
};
inline constexpr OrderKey kOrderKeys[] = {
    {"VOLUME", "F15015", "거래량"},  {"AMOUNT", "F15023", "거래금액"}, {"MARKETCAP", "F15028", "시가총액"},
    {"CHG_PCT", "F15004", "등락률"}, {"CLOSE", "F15001", "가격"},
};

// ---- the rankings ----

// Price rankings: one market's stocks of a sector, in the service's order of the criterion.
struct PriceRanking {
  const char* endpoint;
  const Columns& (*columns)();
  const Name* stock_list;  // the function of the market's cached stock list
};

enum class Window : uint8_t {
  Today,           // no dates sent
  Period,          // sdate and edate
  PeriodOfAYear,   // sdate and edate, at most 365 days apart
};
enum class Join : uint8_t {
  BySymbol,     // both markets' rows, by SYMBOL
  BrokerTotals, // one row per broker, texts of either market, figures summed
};

// The rankings served for one market or both (the `market` argument).
struct MarketRanking {
  PerMarket<const char*> endpoints;
  const char* criteria_code;
  const char* sort_code;  // nullptr: not sent
  Window window;
  const Columns& (*columns)();
  const char* sort_key;
  Join join;
  const Name* without_dates;  // called (market=) when both dates are None; nullptr: never
};

extern const PriceRanking kKospiPrices, kKosdaqPrices;
extern const MarketRanking kBrokerTotals, kBlockTrades, kShortSales, kInvestorsToday, kInvestorsPeriod;

// ---- arguments ----

namespace price {
enum Arg : size_t { order_key, sector_symbol, kCount };
}
namespace price_all {
enum Arg : size_t { order_key, kCount };
}
namespace period {
enum Arg : size_t { start_date, end_date, market, kCount };
}
namespace today {
enum Arg : size_t { market, kCount };
}

// ---- the parts ----

// The frame with a new index 0..n-1.
Ref renumbered(Borrowed df);

// A new float64 or int64 array of op(left[i], right[i]) over two int64 columns of one frame of
// `rows` rows (the labels name them in the error of a column of another length).
template <class Out, class Op>
Ref combine_int64_columns(Borrowed left, const char* left_label, Borrowed right, const char* right_label, Py_ssize_t rows,
                          Op op) {
  static_assert(std::is_same_v<Out, double> || std::is_same_v<Out, int64_t>, "float64 or int64 results only");
  auto a = read_column<int64_t>(left, rows, left_label);
  auto b = read_column<int64_t>(right, rows, right_label);
  Ref out = new_array(a.size(), std::is_same_v<Out, double> ? "float64" : "int64");
  MutableArrayView<Out> values(out);
  if (values.size() != a.size()) raise(PyExc_ValueError, "unexpected array length");
  for (Py_ssize_t i = 0; i < a.size(); ++i) values[i] = op(a[i], b[i]);
  return out;
}

Ref price_ranking(Args& args, const PriceRanking& r);  // prices.cpp
Ref price_ranking_both(Args& args);
Ref market_ranking(Args& args, const MarketRanking& r, PyObject* start_date, PyObject* end_date,
                   PyObject* market);  // markets.cpp

template <const PriceRanking& R>
Ref price_body(Args& args) {
  return price_ranking(args, R);
}
template <const MarketRanking& R>
Ref period_body(Args& args) {
  return market_ranking(args, R, args[period::start_date], args[period::end_date], args[period::market]);
}
template <const MarketRanking& R>
Ref today_body(Args& args) {
  return market_ranking(args, R, nullptr, nullptr, args[today::market]);
}

// ---- help texts (docs.cpp), made once ----

const char* module_doc();
const char* kospi_prices_doc();
const char* kosdaq_prices_doc();
const char* both_prices_doc();
const char* broker_totals_doc();
const char* block_trades_doc();
const char* short_sales_doc();
const char* investors_today_doc();
const char* investors_period_doc();

}  // namespace tarnic::rank
