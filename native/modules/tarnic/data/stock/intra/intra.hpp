// tarnic.data.stock.intra: the current order book, the latest trades and the intraday bars of a
// stock, and the intraday bars of a sector index, whose 1-minute bars are built here from its
// 10-second bars. The functions and the module are in module.cpp, their help texts in docs.cpp.
#pragma once
#include "data/markets.hpp"
#include "tarnic/runtime.hpp"

namespace tarnic::intra {

using data::PerMarket;

// The endpoint of each kind of request in each market's path family.
inline constexpr PerMarket<const char*> kQuote{"/stock/m001/hoga_info", "/stock/m003/hoga_info"};
inline constexpr PerMarket<const char*> kTrades{"/stock/m001/tick_info", "/stock/m003/tick_info"};
inline constexpr PerMarket<const char*> kStockBars10s{"/stock/m001/intra_info", "/stock/m003/intra_info"};
inline constexpr PerMarket<const char*> kStockBars1m{"/stock/m001/intra_date", "/stock/m003/intra_date"};
inline constexpr PerMarket<const char*> kIndexBars{"/stock/m002/intra_info", "/stock/m004/intra_info"};

// ---- help texts (docs.cpp) ----

const char* module_doc();
const char* quote_stock_doc();
const char* trade_stock_doc();
const char* intra_stock_doc();
const char* intra_kospi_index_doc();
const char* intra_kosdaq_index_doc();
const char* intra_index_doc();

}  // namespace tarnic::intra
