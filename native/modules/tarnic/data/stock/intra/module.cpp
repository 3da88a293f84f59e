// tarnic.data.stock.intra: the functions and the module body (see intra.hpp).
#include "intra.hpp"

#include "data/columns.hpp"
#include "data/frames.hpp"
#include "tarnic/array.hpp"
#include "data/tables.hpp"

using namespace tarnic;
using namespace tarnic::intra;
using data::Market;

namespace {

const Name n_call_api("call_api"), n_get_stock_market("get_stock_market"), n_date2dt("_date2dt"), n_dt("dt"),
    n_strftime("strftime"), n_time("time"), n_column_info("column_info"), n_sort_key("sort_key"), n_squeeze("squeeze"),
    n_set_index("set_index"), n_resample("resample"), n_closed("closed"), n_agg("agg"), n_reset_index("reset_index"),
    n_interval("interval"), n_quote_request("_quote_stock"), n_trade_request("_trade_stock"),
    n_stock_10s_request("_intra_stock_10s"), n_stock_1m_request("_intra_stock_1m"), n_index_request("_intra_index"),
    n_intra_kospi_index("intra_kospi_index"), n_intra_kosdaq_index("intra_kosdaq_index");

using Endpoint = PerMarket<const char*>;

// The request functions send only to the endpoints of their own kind: the path is the one
// piece of the request URL a caller could otherwise choose.
void check_endpoint(PyObject* url, const Endpoint& endpoint) {
  // Both markets' endpoints of this one kind pass. Any other path raises ValueError, and that
  // includes an endpoint of another kind. The message quotes the given url and the two allowed
  // ones.
  Ref kospi = str(endpoint.kospi), kosdaq = str(endpoint.kosdaq);
  if (equals(url, kospi) || equals(url, kosdaq)) return;
  raise_text(PyExc_ValueError, "url=\"%S\" : url 인수는 \"%S\" 또는 \"%S\"이어야 합니다.", {url, kospi, kosdaq});
}

// The stock's endpoint by the market name of get_stock_market.
Ref market_endpoint(PyObject* market, const Endpoint& endpoint) {
  // market_named gives an empty optional for a name it does not know, so that name raises
  // ValueError here instead of indexing the endpoint table.
  std::optional<Market> named = data::market_named(market);
  if (!named) raise_text(PyExc_ValueError, "market=\"%S\" : 알 수 없는 시장입니다", {market});
  return str(endpoint[*named]);
}

// get_stock_market is looked up in the module globals at each call, where exec_intra imports it.
// Any error it raises for the symbol propagates before an endpoint is chosen.
Ref stock_endpoint(Args& args, PyObject* symbol, const Endpoint& endpoint) {
  Ref market = call(args.global(n_get_stock_market), {symbol});
  return market_endpoint(market.get(), endpoint);
}

// Every request payload starts as this one-key dict, {"jcode": symbol}. The callers then add their
// own keys, such as dcnt, order or edate.
Ref jcode_payload(PyObject* symbol) {
  Ref payload = dict();
  set_item(payload, "jcode", symbol);
  return payload;
}

// The column info comes from the bar table of the given kind. The rows are sorted by DATETIME, the
// column that minute_bars later sets as its index.
Ref bars_request(Args& args, PyObject* url, Borrowed payload, data::Bars bars) {
  return call(args.global(n_call_api), {url, payload},
              {{n_column_info, data::column_info(args, data::bar_columns(bars))}, {n_sort_key, str("DATETIME")}});
}

// How each column of the 10-second index bars goes into its 1-minute bar, in column order.
struct Aggregation {
  // column names the column in both the 10-second frame and the result. how is a pandas
  // aggregation name that goes to agg unchanged.
  const char* column;
  const char* how;
};

// OPEN takes the first row and CLOSE the last of each bin, and HIGH and LOW take its max and min.
// VOLUME and AMOUNT are summed, while the running totals ending in _ACC take the last row. TIME
// takes the first value only to be overwritten by the bin's label time in minute_bars.
const Aggregation kMinuteAggregation[] = {
    {"DATE", "last"},    {"TIME", "first"},   {"SYMBOL", "last"},     {"OPEN", "first"},
    {"HIGH", "max"},     {"LOW", "min"},      {"CLOSE", "last"},      {"VOLUME", "sum"},
    {"AMOUNT", "sum"},   {"VOLUME_ACC", "last"}, {"AMOUNT_ACC", "last"}, {"CHG", "last"},
    {"CHG_PCT", "last"}, {"CHG_TYPE", "last"}};

// ---- parameters ----

constexpr const char* kInterval = "Literal['10S', '1M']";

namespace quote_request {
// The enum values index args, and kCount sizes param_table, so each enum must list its arguments
// in the same order as its params array.
enum Arg : size_t { url, symbol, kCount };
const Param params[] = {{"url", "str", Check::Str}, {"symbol", "str", Check::Str}};
}  // namespace quote_request

namespace quote {
enum Arg : size_t { symbol, kCount };
const Param params[] = {{"symbol", "str", Check::Str}};
}  // namespace quote

namespace trade_request {
// trade_body fills order with "DESC" or "ASC". count goes to the service as dcnt and is checked
// only in trade_body.
enum Arg : size_t { url, symbol, count, order, kCount };
const Param params[] = {{"url", "str", Check::Str}, {"symbol", "str", Check::Str}, {"count", "int", Check::Int},
                        {"order", "str", Check::Str}};
}  // namespace trade_request

namespace trade {
enum Arg : size_t { symbol, count, loc, kCount };
const Param params[] = {{"symbol", "str", Check::Str}, {"count", "int", Check::Int},
                        {"loc", "str", Check::Str, Default::text("last")}};
}  // namespace trade

namespace stock_10s_request {
enum Arg : size_t { url, symbol, kCount };
const Param params[] = {{"url", "str", Check::Str}, {"symbol", "str", Check::Str}};
}  // namespace stock_10s_request

namespace stock_1m_request {
enum Arg : size_t { url, symbol, date, kCount };
// date has no entry check. _date2dt does the conversion and raises its own errors, and
// stock_bars_body may pass None here.
const Param params[] = {{"url", "str", Check::Str}, {"symbol", "str", Check::Str}, {"date", "DATE_IN"}};
}  // namespace stock_1m_request

namespace stock_bars {
enum Arg : size_t { symbol, date, interval, kCount };
// A None date means today. interval is not checked on entry: stock_bars_body raises for any value
// other than "10S" or "1M".
const Param params[] = {{"symbol", "str", Check::Str},
                        {"date", "DATE_IN", Check::Any, Default::none()},
                        {"interval", kInterval, Check::Any, Default::text("1M")}};
}  // namespace stock_bars

namespace index_request {
enum Arg : size_t { url, symbol, interval, kCount };
// Unlike stock_bars, any interval other than "1M" returns the raw 10-second frame without an
// error.
const Param params[] = {{"url", "str", Check::Str}, {"symbol", "str", Check::Str},
                        {"interval", kInterval, Check::Any, Default::text("1M")}};
}  // namespace index_request

namespace market_index {
enum Arg : size_t { symbol, interval, kCount };
const Param params[] = {{"symbol", "str", Check::Str}, {"interval", kInterval, Check::Any, Default::text("1M")}};
}  // namespace market_index

namespace any_index {
enum Arg : size_t { market, symbol, interval, kCount };
const Param params[] = {{"market", "str", Check::Str}, {"symbol", "str", Check::Str},
                        {"interval", kInterval, Check::Any, Default::text("1M")}};
}  // namespace any_index

// ---- current quote ----

Ref quote_request_body(Args& args) {
  PyObject* url = args[quote_request::url];
  check_endpoint(url, kQuote);
  Ref payload = jcode_payload(args[quote_request::symbol]);
  // The quote request sends no sort_key, unlike the trade and bar requests.
  Ref df = call(args.global(n_call_api), {url, payload}, {{n_column_info, data::column_info(args, data::quote_columns())}});
  // One row becomes the quote series (named 0); several rows stay a frame.
  return method(df, n_squeeze);
}

Ref quote_body(Args& args) {
  PyObject* symbol = args[quote::symbol];
  Ref url = stock_endpoint(args, symbol, kQuote);
  return call(args.global(n_quote_request), {url, symbol});
}

// ---- latest trades ----

Ref trade_request_body(Args& args) {
  PyObject* url = args[trade_request::url];
  check_endpoint(url, kTrades);
  Ref payload = jcode_payload(args[trade_request::symbol]);
  // count is sent as the service's dcnt key.
  set_item(payload, "dcnt", args[trade_request::count]);
  set_item(payload, "order", args[trade_request::order]);
  Ref columns = data::column_info(args, data::trade_columns());
  return call(args.global(n_call_api), {url, payload}, {{n_column_info, columns}, {n_sort_key, str("SERIAL")}});
}

Ref trade_body(Args& args) {
  PyObject* symbol = args[trade::symbol];
  PyObject* count = args[trade::count];
  PyObject* loc = args[trade::loc];
  Ref zero = integer(0);
  // Check::Int has already ensured an int, so this rejects zero and negatives. An error from the
  // comparison itself propagates through check_int.
  if (check_int(PyObject_RichCompareBool(count, zero.get(), Py_LE))) raise_utf8(PyExc_ValueError, "count는 양의 정수");
  // loc must be exactly "last" or "open". "last" asks the service for DESC order and "open" for
  // ASC.
  bool last = equals(loc, str("last"));
  if (!last && !equals(loc, str("open"))) raise_utf8(PyExc_ValueError, "loc는 문자열 open 또는 last");
  Ref order = str(last ? "DESC" : "ASC");
  // The market is looked up only after count and loc are validated, so bad arguments fail without
  // calling get_stock_market.
  Ref url = stock_endpoint(args, symbol, kTrades);
  return call(args.global(n_trade_request), {url, symbol, count, order});
}

// ---- stock intraday bars ----

Ref stock_10s_request_body(Args& args) {
  PyObject* url = args[stock_10s_request::url];
  check_endpoint(url, kStockBars10s);
  Ref payload = jcode_payload(args[stock_10s_request::symbol]);
  return bars_request(args, url, payload, data::Bars::StockTenSeconds);
}

Ref stock_1m_request_body(Args& args) {
  PyObject* url = args[stock_1m_request::url];
  check_endpoint(url, kStockBars1m);
  // The date goes through _date2dt, then strftime. For example, a date of 2024-01-05 is sent as
  // edate "20240105".
  Ref day = call(args.global(n_date2dt), {args[stock_1m_request::date]});
  Ref edate = method(day, n_strftime, {str("%Y%m%d")});
  Ref payload = jcode_payload(args[stock_1m_request::symbol]);
  set_item(payload, "edate", edate);
  return bars_request(args, url, payload, data::Bars::StockMinutes);
}

Ref stock_bars_body(Args& args) {
  PyObject* symbol = args[stock_bars::symbol];
  PyObject* date = args[stock_bars::date];
  PyObject* interval = args[stock_bars::interval];
  // The market first: an unknown code is the error, whatever the date and the interval.
  Ref market = call(args.global(n_get_stock_market), {symbol});
  // With no date, today stays true, so both intervals are allowed.
  bool today = true;
  if (!is_none(date)) {
    Ref day = call(args.global(n_date2dt), {date});
    // Today in Korea, as every date of the package (_date2dt of None), whatever the machine's
    // time zone: the service's day is Korea's.
    Ref korea_today = call(args.global(n_date2dt), {Py_None});
    // Only the dates produced by _date2dt are compared, so differently written inputs for the same
    // day count as equal.
    today = truth(check(PyObject_RichCompare(day.get(), korea_today.get(), Py_EQ)));
  }
  if (equals(interval, str("10S"))) {
    if (!today) raise_utf8(PyExc_ValueError, "과거일자는 10초 데이터를 제공하지 않음");
    // The 10-second request takes no date, so it always fetches today's bars.
    return call(args.global(n_stock_10s_request), {market_endpoint(market.get(), kStockBars10s), symbol});
  }
  if (equals(interval, str("1M")))
    return call(args.global(n_stock_1m_request), {market_endpoint(market.get(), kStockBars1m), symbol, date});
  raise_utf8(PyExc_ValueError, "interval 인수는 \"10S\", \"1M\" 두 가지만 가능.");
}

// ---- index intraday bars ----

// 1-minute bars of 10-second bars: bins closed on the right and labelled by their left edge,
// every minute from the first bin to the last, also a minute without 10-second rows. The
// first bin, which holds the opening rows, is kept.
Ref minute_bars(Borrowed ten_second) {
  // Example: with bins closed on the right, rows from 09:00:10 through 09:01:00 fall in the bin
  // labelled 09:00. A row stamped exactly 09:00:00 falls in the bin labelled 08:59, the kept
  // opening bin.
  Ref by_time = method(ten_second, n_set_index, {str("DATETIME")});
  Ref bins = method(by_time, n_resample, {str("1min")}, {{n_closed, str("right")}});
  Ref how = dict();
  // The dict keys follow kMinuteAggregation order, which sets the column order of the aggregated
  // frame.
  for (const Aggregation& a : kMinuteAggregation) set_item(how, a.column, str(a.how));
  // reset_index turns the bin labels back into a DATETIME column.
  Ref bars = method(method(bins, n_agg, {how}), n_reset_index);
  // TIME is rebuilt from the bin label. For the bin (09:00, 09:01] that gives 09:00:00.
  set_item(bars, "TIME", attr(attr(item(bars, "DATETIME"), n_dt), n_time));
  labels_as_objects(bars, /*any_text_dtype=*/true);
  return bars;
}

Ref index_request_body(Args& args) {
  PyObject* url = args[index_request::url];
  check_endpoint(url, kIndexBars);
  Ref payload = jcode_payload(args[index_request::symbol]);
  Ref df = bars_request(args, url, payload, data::Bars::Index);
  // Only an interval equal to "1M" is resampled. Every other value keeps the 10-second rows.
  if (equals(args[index_request::interval], str("1M"))) return minute_bars(df);
  return df;
}

Ref market_index_bars(Args& args, const char* url) {
  // The request function is called by name through the module globals. The fixed endpoint is
  // positional and interval is a keyword.
  return call(args.global(n_index_request), {str(url), args[market_index::symbol]},
              {{n_interval, args[market_index::interval]}});
}

Ref kospi_index_body(Args& args) { return market_index_bars(args, kIndexBars.kospi); }
Ref kosdaq_index_body(Args& args) { return market_index_bars(args, kIndexBars.kosdaq); }

// The market's own index function, as the module names it at the call.
const PerMarket<const Name*> kIndexFunctions{&n_intra_kospi_index, &n_intra_kosdaq_index};

Ref any_index_body(Args& args) {
  PyObject* market = args[any_index::market];
  PyObject* symbol = args[any_index::symbol];
  PyObject* interval = args[any_index::interval];
  // market is checked before any call, so an unknown name fails with this message, which differs
  // from market_endpoint's.
  std::optional<Market> named = data::market_named(market);
  if (!named)
    raise_text(PyExc_ValueError, "market=\"%S\" : market 인수는 \"유가증권\" 또는 \"코스닥\"이어야 합니다.", {market});
  // The call goes by name through the module global of the named market's public index function,
  // so it takes the same path as calling intra_kospi_index or intra_kosdaq_index directly.
  return call(args.global(*kIndexFunctions[*named]), {symbol, interval});
}

// ---- function declarations ----

const FunctionDecl quote_request_decl{"_quote_stock", param_table<quote_request::kCount>(quote_request::params),
                                      "pd.Series", nullptr, quote_request_body};
// The declarations with a nullptr help text are the underscore request functions, which are
// defined but left out of __all__.
const FunctionDecl quote_decl{"quote_stock", param_table<quote::kCount>(quote::params), "pd.Series", quote_stock_doc(),
                              quote_body};
const FunctionDecl trade_request_decl{"_trade_stock", param_table<trade_request::kCount>(trade_request::params),
                                      "pd.DataFrame", nullptr, trade_request_body};
const FunctionDecl trade_decl{"trade_stock", param_table<trade::kCount>(trade::params), "pd.DataFrame",
                              trade_stock_doc(), trade_body};
const FunctionDecl stock_10s_request_decl{"_intra_stock_10s",
                                          param_table<stock_10s_request::kCount>(stock_10s_request::params),
                                          "pd.DataFrame", nullptr, stock_10s_request_body};
const FunctionDecl stock_1m_request_decl{"_intra_stock_1m",
                                         param_table<stock_1m_request::kCount>(stock_1m_request::params),
                                         "pd.DataFrame", nullptr, stock_1m_request_body};
const FunctionDecl stock_bars_decl{"intra_stock", param_table<stock_bars::kCount>(stock_bars::params),
                                   "pd.DataFrame", intra_stock_doc(), stock_bars_body};
const FunctionDecl index_request_decl{"_intra_index", param_table<index_request::kCount>(index_request::params),
                                      "pd.DataFrame", nullptr, index_request_body};
const FunctionDecl kospi_index_decl{"intra_kospi_index", param_table<market_index::kCount>(market_index::params),
                                    "pd.DataFrame", intra_kospi_index_doc(), kospi_index_body};
const FunctionDecl kosdaq_index_decl{"intra_kosdaq_index", param_table<market_index::kCount>(market_index::params),
                                     "pd.DataFrame", intra_kosdaq_index_doc(), kosdaq_index_body};
const FunctionDecl any_index_decl{"intra_index", param_table<any_index::kCount>(any_index::params), "pd.DataFrame",
                                  intra_index_doc(), any_index_body};

// The imported names become module globals that the bodies look up at call time: call_api,
// get_stock_market and _date2dt.
void exec_intra(Module& m) {
  m.set_doc(module_doc());
  m.set("__module_order__", integer(3));
  m.set_all({"intra_stock", "quote_stock", "trade_stock", "intra_index", "intra_kospi_index", "intra_kosdaq_index"});
  m.import_as("datetime", "dt");
  m.from_import("datetime", {"datetime", "time"});
  m.from_import("typing", {"Literal"});
  m.import_as("numpy", "np");
  m.import_as("pandas", "pd");
  m.from_import("tarnic._utils", {"DATE_IN", "_date2dt"});
  m.from_import("tarnic.data._core_", {"call_api"});
  m.from_import("tarnic.data.stock.symbol", {"get_stock_market"});

  m.def(quote_request_decl);
  m.def(quote_decl);
  m.def(trade_request_decl);
  m.def(trade_decl);
  m.def(stock_10s_request_decl);
  m.def(stock_1m_request_decl);
  m.def(stock_bars_decl);
  m.def(index_request_decl);
  m.def(kospi_index_decl);
  m.def(kosdaq_index_decl);
  m.def(any_index_decl);
}

}  // namespace

// Registers exec_intra as the body of the intra module.
TARNIC_MODULE(intra, exec_intra)
