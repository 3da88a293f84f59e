// The column tables of the data functions: for every kind of frame they return, each column's
// service field, name, type and meaning, in column order. The functions build their column_info
// lists from these (column_info) and their help texts' column tables (HelpText::column_table).
#pragma once
#include "data/columns.hpp"

#include <cstdint>

namespace tarnic::data {

// ---- stock and index lists (tarnic.data.stock.symbol) ----

// ISIN, SYMBOL, NAME, NAME_EN, SEC_TYPE, ADMIN_ISSUE and MARKET, which the service does not send.
const Columns& stock_list_columns();
// SYMBOL, NAME, NAME_EN.
const Columns& index_list_columns();

// ---- FX swaps (tarnic.data.ficc.daily) ----

const Columns& fx_swap_columns();

// ---- intraday data (tarnic.data.stock.intra) ----

// The order book: ISIN, SYMBOL, ten levels of ask, bid and their quantities, the ten-level totals.
const Columns& quote_columns();
const Columns& trade_columns();

enum class Bars : uint8_t {
  StockTenSeconds,  // stock bars of the 10-second endpoints
  StockMinutes,     // stock bars of the 1-minute endpoints
  Index,            // index bars (10 seconds), prices in float64
};
// DATETIME, DATE, TIME (built from DATETIME), SYMBOL, the prices and the figures of a bar.
const Columns& bar_columns(Bars bars);

// ---- rankings (tarnic.data.stock.rank) ----

// The price rankings' own columns: the two markets list the same, CHG_TYPE and PREV_CLOSE
// swapped; CHG_PCT, which the service does not send, is computed by the ranking.
const Columns& kospi_price_columns();
const Columns& kosdaq_price_columns();
// SEC_TYPE and MARKET of the stock list, which the price rankings take from it.
const Columns& listed_columns();
const Columns& broker_columns();
const Columns& block_trade_columns();
const Columns& short_sale_columns();
// SYMBOL (and the period's dates), then one column per investor measure and category.
const Columns& investor_today_columns();
const Columns& investor_period_columns();

}  // namespace tarnic::data
