// tarnic.data.stock.symbol: the stock and index lists of both markets, fetched once per process
// (every public function is wrapped in functools.cache), and the lookups and searches on them.
// The functions and the module are in module.cpp, their help texts in docs.cpp.
#pragma once
#include "data/markets.hpp"
#include "tarnic/runtime.hpp"

namespace tarnic::symbol {

using data::PerMarket;

inline constexpr PerMarket<const char*> kStockLists{"/stock/m001/code_info", "/stock/m003/code_info"};
inline constexpr PerMarket<const char*> kIndexLists{"/stock/m002/code_info", "/stock/m004/code_info"};

// ---- help texts (docs.cpp) ----

const char* stock_list_doc(data::Market market);
const char* stock_lists_doc();
const char* index_list_doc(data::Market market);
const char* index_lists_doc();
const char* get_stock_market_doc();
const char* get_stock_type_doc();
const char* search_stock_doc();
const char* search_index_doc();

}  // namespace tarnic::symbol
