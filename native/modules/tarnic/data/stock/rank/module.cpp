// tarnic.data.stock.rank: the declarations of the rankings and the module body.
#include "rank.hpp"

#include "data/tables.hpp"

namespace tarnic::rank {

// Each price ranking holds its endpoint, its price column table and the name of its market's
// symbol function.
const PriceRanking kKospiPrices{"/stock/m001/rank", data::kospi_price_columns, &n_symbol_kospi_stock};
const PriceRanking kKosdaqPrices{"/stock/m003/rank", data::kosdaq_price_columns, &n_symbol_kosdaq_stock};

//                                  {KOSPI endpoint, KOSDAQ endpoint}, criteria_code, sort_code, dates,
//                                  columns, sort key, join, call without dates
const MarketRanking kBrokerTotals{{"/stock/m001/member_date", "/stock/m003/member_date"}, "BRKBUYVOL", nullptr,
                                  Window::Period, data::broker_columns, "BROKER", Join::BrokerTotals, nullptr};
// Window::PeriodOfAYear makes market_ranking raise for a span of more than 365 days.
const MarketRanking kBlockTrades{{"/stock/m001/rank_mass_date", "/stock/m003/rank_mass_date"}, "F33368", nullptr,
                                 Window::PeriodOfAYear, data::block_trade_columns, "SYMBOL", Join::BySymbol, nullptr};
const MarketRanking kShortSales{{"/stock/m001/rank_short_date", "/stock/m003/rank_short_date"}, "F33094", nullptr,
                                Window::Period, data::short_sale_columns, "SYMBOL", Join::BySymbol, nullptr};
// Window::Today sends no sdate or edate. The sort_code "0" is added to the payload because it is
// not nullptr.
const MarketRanking kInvestorsToday{{"/stock/m001/rank_invest", "/stock/m003/rank_invest"}, "F06508_08", "0",
                                    Window::Today, data::investor_today_columns, "SYMBOL", Join::BySymbol, nullptr};
// When both dates are None, market_ranking calls the module global _rank_investor_stocks_today
// with market as a keyword.
const MarketRanking kInvestorsPeriod{{"/stock/m001/rank_invest_date", "/stock/m003/rank_invest_date"}, "F06508_08",
                                     "0", Window::Period, data::investor_period_columns, "SYMBOL", Join::BySymbol,
                                     &n_rank_investor_stocks_today};

namespace {

// The order_key and sector_symbol defaults match the "MARKETCAP" and "1" that the price help texts
// state.
const Param price_params[] = {{"order_key", "str", Check::Str, Default::text("MARKETCAP")},
                              {"sector_symbol", "str", Check::Str, Default::text("1")}};
const Param price_all_params[] = {{"order_key", "str", Check::Str, Default::text("MARKETCAP")}};
// No entry test: any value reaches the period and market rules.
const Param period_params[] = {{"start_date", "DATE_IN", Check::Any, Default::none()},
                               {"end_date", "DATE_IN", Check::Any, Default::none()},
                               {"market", "str | None", Check::Any, Default::none()}};
// The only parameter of the today ranking is the market, and it has no entry check.
const Param today_params[] = {{"market", "str | None", Check::Any, Default::none()}};

// Each template argument binds one ranking table to its body. The help texts are built while this
// array is initialized.
const FunctionDecl decls[] = {
    {"rank_kospi_stocks", param_table<price::kCount>(price_params), "pd.DataFrame", kospi_prices_doc(),
     price_body<kKospiPrices>},
    {"rank_kosdaq_stocks", param_table<price::kCount>(price_params), "pd.DataFrame", kosdaq_prices_doc(),
     price_body<kKosdaqPrices>},
    {"rank_stocks", param_table<price_all::kCount>(price_all_params), "pd.DataFrame", both_prices_doc(),
     price_ranking_both},
    {"rank_broker_stocks", param_table<period::kCount>(period_params), "pd.DataFrame", broker_totals_doc(),
     period_body<kBrokerTotals>},
    {"rank_block_stocks", param_table<period::kCount>(period_params), "pd.DataFrame", block_trades_doc(),
     period_body<kBlockTrades>},
    {"rank_short_stocks", param_table<period::kCount>(period_params), "pd.DataFrame", short_sales_doc(),
     period_body<kShortSales>},
    {"_rank_investor_stocks_today", param_table<today::kCount>(today_params), "pd.DataFrame",
     investors_today_doc(), today_body<kInvestorsToday>},
    {"rank_investor_stocks", param_table<period::kCount>(period_params), "pd.DataFrame",
     investors_period_doc(), period_body<kInvestorsPeriod>},
};

// dict_order_key maps each order key to its service code, using the same kOrderKeys table as the
// help.
Ref order_keys() {
  Ref keys = dict();
  for (const OrderKey& k : kOrderKeys) set_item(keys, k.key, str(k.code));
  return keys;
}

void exec_rank(Module& m) {
  m.set_doc(module_doc());
  m.set("__module_order__", integer(5));
  m.set_all({"rank_stocks", "rank_kospi_stocks", "rank_kosdaq_stocks", "rank_broker_stocks", "rank_block_stocks",
             "rank_short_stocks", "rank_investor_stocks"});
  m.import_as("numpy", "np");
  m.import_as("pandas", "pd");
  m.from_import("tarnic._utils", {"_date2dt_startend"});
  m.from_import("tarnic.data._core_", {"call_api"});
  m.from_import("tarnic.data.stock.symbol", {"symbol_kosdaq_stock", "symbol_kospi_stock"});
  m.from_import("tarnic.types", {"DATE_IN"});
  m.set("dict_order_key", order_keys());
  // The functions are defined in the order of the decls array.
  for (const FunctionDecl& decl : decls) m.def(decl);
}

}  // namespace

// ---- shared by the parts ----

Ref renumbered(Borrowed df) { return method(df, n_reset_index, {}, {{n_drop, Py_True}}); }

}  // namespace tarnic::rank

// Registers exec_rank as the body of the rank module.
TARNIC_MODULE(rank, tarnic::rank::exec_rank)
