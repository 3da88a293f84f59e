// tarnic.data.stock.rank: the declarations of the rankings and the module body.
#include "rank.hpp"

#include <string>

namespace tarnic::rank {

const PriceRanking kKospiPrices{"/stock/m001/rank", span_of(kKospiPriceColumns), &n_symbol_kospi_stock};
const PriceRanking kKosdaqPrices{"/stock/m003/rank", span_of(kKosdaqPriceColumns), &n_symbol_kosdaq_stock};

//                                  KOSPI endpoint, KOSDAQ endpoint, criteria_code, sort_code, dates,
//                                  columns, investor columns, sort key, join, call without dates
const MarketRanking kBrokerTotals{"/stock/m001/member_date", "/stock/m003/member_date", "BRKBUYVOL", nullptr,
                                  Window::Period, span_of(kBrokerColumns), false, "BROKER", Join::BrokerTotals,
                                  nullptr};
const MarketRanking kBlockTrades{"/stock/m001/rank_mass_date", "/stock/m003/rank_mass_date", "F33368", nullptr,
                                 Window::PeriodOfAYear, span_of(kBlockColumns), false, "SYMBOL", Join::BySymbol,
                                 nullptr};
const MarketRanking kShortSales{"/stock/m001/rank_short_date", "/stock/m003/rank_short_date", "F33094", nullptr,
                                Window::Period, span_of(kShortColumns), false, "SYMBOL", Join::BySymbol, nullptr};
const MarketRanking kInvestorsToday{"/stock/m001/rank_invest", "/stock/m003/rank_invest", "F06508_08", "0",
                                    Window::Today, span_of(kInvestorTodayColumns), true, "SYMBOL",
                                    Join::BySymbol, nullptr};
const MarketRanking kInvestorsPeriod{"/stock/m001/rank_invest_date", "/stock/m003/rank_invest_date", "F06508_08",
                                     "0", Window::Period, span_of(kInvestorPeriodColumns), true, "SYMBOL",
                                     Join::BySymbol, &n_rank_investor_stocks_today};

namespace {

const Param price_params[] = {{"order_key", "str", Check::Str, Default::text("MARKETCAP")},
                              {"sector_symbol", "str", Check::Str, Default::text("1")}};
const Param price_all_params[] = {{"order_key", "str", Check::Str, Default::text("MARKETCAP")}};
// No entry test: any value reaches the period and market rules.
const Param period_params[] = {{"start_date", "DATE_IN", Check::None, Default::none()},
                               {"end_date", "DATE_IN", Check::None, Default::none()},
                               {"market", "str | None", Check::None, Default::none()}};
const Param today_params[] = {{"market", "str | None", Check::None, Default::none()}};

const FunctionDecl kDecls[] = {
    {"rank_kospi_stocks", param_table<price::kCount>(price_params), "pd.DataFrame", kospi_prices_help(),
     price_body<kKospiPrices>},
    {"rank_kosdaq_stocks", param_table<price::kCount>(price_params), "pd.DataFrame", kosdaq_prices_help(),
     price_body<kKosdaqPrices>},
    {"rank_stocks", param_table<price_all::kCount>(price_all_params), "pd.DataFrame", both_prices_help(),
     price_ranking_both},
    {"rank_broker_stocks", param_table<period::kCount>(period_params), "pd.DataFrame", broker_totals_help(),
     period_body<kBrokerTotals>},
    {"rank_block_stocks", param_table<period::kCount>(period_params), "pd.DataFrame", block_trades_help(),
     period_body<kBlockTrades>},
    {"rank_short_stocks", param_table<period::kCount>(period_params), "pd.DataFrame", short_sales_help(),
     period_body<kShortSales>},
    {"_rank_investor_stocks_today", param_table<today::kCount>(today_params), "pd.DataFrame",
     investors_today_help(), today_body<kInvestorsToday>},
    {"rank_investor_stocks", param_table<period::kCount>(period_params), "pd.DataFrame",
     investors_period_help(), period_body<kInvestorsPeriod>},
};

Ref order_keys() {
  Ref keys = dict();
  for (const OrderKey& k : kOrderKeys) set_item(keys, k.key, str(k.code));
  return keys;
}

void exec_rank(Module& m) {
  m.set_doc(module_help());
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
  for (const FunctionDecl& decl : kDecls) m.def(decl);
}

}  // namespace

// ---- shared by the parts ----

namespace {
void append(H list, H item) { check_int(PyList_Append(list.p, item.p)); }
}  // namespace

Ref column_info(Frame& f, Span<Column> columns, bool investor_columns) {
  Ref text, int64, float64;  // looked up on first need
  auto dtype = [&](Dtype d) -> const Ref& {
    switch (d) {
      case Dtype::Text:
        if (!text) text = str("string");
        return text;
      case Dtype::Int64:
        if (!int64) int64 = attr(f.global(n_np), n_int64);
        return int64;
      case Dtype::Float64:
        break;
    }
    if (!float64) float64 = attr(f.global(n_np), n_float64);
    return float64;
  };

  Ref list = check(PyList_New(0));
  for (const Column& c : columns) append(list, tuple({str(c.code), str(c.name), dtype(c.dtype)}));
  if (investor_columns) {
    for (const InvestorMeasure& m : kInvestorMeasures)
      for (const InvestorCategory& c : kInvestorCategories) {
        std::string code = std::string(m.code) + "_" + c.number;
        std::string name = std::string(m.prefix) + c.suffix;
        append(list, tuple({str(code), str(name), dtype(Dtype::Int64)}));
      }
  }
  return list;
}

Ref renumbered(H df) { return method(df, n_reset_index, {}, {{n_drop, Py_True}}); }

}  // namespace tarnic::rank

TARNIC_MODULE(rank, tarnic::rank::exec_rank)
