// tarnic.data.stock.rank: rankings of KOSPI and KOSDAQ stocks and broker totals, one request per
// market served. Every function is a row of the tables below; the sources of this folder hold
// the parts that run them (prices.cpp, markets.cpp), their help texts (help.cpp) and the module
// itself (module.cpp).
#pragma once
#include "tarnic/runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tarnic::rank {

inline constexpr const char* kKospi = "유가증권";
inline constexpr const char* kKosdaq = "코스닥";

inline const Name n_call_api("call_api"), n_np("np"), n_pd("pd"), n_int64("int64"), n_float64("float64"),
    n_column_info("column_info"), n_sort_key("sort_key"), n_market("market"),
    n_date2dt_startend("_date2dt_startend"), n_dict_order_key("dict_order_key"),
    n_symbol_kospi_stock("symbol_kospi_stock"), n_symbol_kosdaq_stock("symbol_kosdaq_stock"),
    n_rank_kospi_stocks("rank_kospi_stocks"), n_rank_kosdaq_stocks("rank_kosdaq_stocks"),
    n_rank_investor_stocks_today("_rank_investor_stocks_today"), n_concat("concat"), n_merge("merge"),
    n_on("on"), n_sort_values("sort_values"), n_reset_index("reset_index"), n_drop("drop");

template <class T>
struct Span {
  const T* data;
  size_t size;
  const T* begin() const { return data; }
  const T* end() const { return data + size; }
};
template <class T, size_t N>
constexpr Span<T> span_of(const T (&items)[N]) {
  return {items, N};
}

// ---- columns ----

enum class Dtype : uint8_t { Text, Int64, Float64 };

// One column_info entry (service field code, column, dtype) and its meaning in the help texts.
// An empty code marks a column that the service does not send.
struct Column {
  const char* code;
  const char* name;
  Dtype dtype;
  const char* label;
};

inline constexpr Column kSymbol{"F16013", "SYMBOL", Dtype::Text, "단축코드"};
inline constexpr Column kStartDate{"SDATE", "START_DATE", Dtype::Text, "기간시작일"};
inline constexpr Column kEndDate{"EDATE", "END_DATE", Dtype::Text, "기간종료일"};

// The price rankings: the two markets list the same columns, CHG_TYPE and PREV_CLOSE swapped.
inline constexpr Column kOpen{"F15009", "OPEN", Dtype::Int64, "시가(수정주가)"};
inline constexpr Column kHigh{"F15010", "HIGH", Dtype::Int64, "고가(수정주가)"};
inline constexpr Column kLow{"F15011", "LOW", Dtype::Int64, "저가(수정주가)"};
inline constexpr Column kClose{"F15001", "CLOSE", Dtype::Int64, "종가(수정주가)"};
inline constexpr Column kVolume{"F15015", "VOLUME", Dtype::Int64, "거래량"};
inline constexpr Column kAmount{"F15023", "AMOUNT", Dtype::Int64, "거래대금"};
inline constexpr Column kPrevClose{"F03003", "PREV_CLOSE", Dtype::Int64, "전일종가(수정주가)"};
inline constexpr Column kChgPct{"", "CHG_PCT", Dtype::Float64, "등락률(수정주가)"};
inline constexpr Column kChgType{"F15006", "CHG_TYPE", Dtype::Int64, "등락구분(수정주가)"};
inline constexpr Column kMarketCap{"F15028", "MARKETCAP", Dtype::Int64, "시가총액"};
inline constexpr Column kName{"F16002", "NAME", Dtype::Text, "한글 종목명"};
inline constexpr Column kNameEn{"F16004", "NAME_EN", Dtype::Text, "영문 종목명"};

inline constexpr Column kKospiPriceColumns[] = {kSymbol, kOpen, kHigh, kLow, kClose, kVolume, kAmount,
                                                kPrevClose, kChgPct, kChgType, kMarketCap, kName, kNameEn};
inline constexpr Column kKosdaqPriceColumns[] = {kSymbol, kOpen, kHigh, kLow, kClose, kVolume, kAmount,
                                                 kChgType, kPrevClose, kChgPct, kMarketCap, kName, kNameEn};
// Taken from the cached stock list of the market, after the ranking's own columns.
inline constexpr Column kListedColumns[] = {{"", "SEC_TYPE", Dtype::Text, "증권그룹"},
                                            {"", "MARKET", Dtype::Text, "시장유형"}};

inline constexpr Column kBrokerColumns[] = {
    {"BRKCODE", "BROKER", Dtype::Int64, "회원사 코드"},
    kStartDate,
    kEndDate,
    {"KORBRKNAME", "BROKER_NAME", Dtype::Text, "회원사 한글명"},
    {"BRKNAMEE", "BROKER_NAME_EN", Dtype::Text, "회원사 영문 약칭"},
    {"BRKBUYVOL", "BROKER_VOLUME_BUY", Dtype::Int64, "고객 매수 거래량"},
    {"BRKBUYAMT", "BROKER_AMOUNT_BUY", Dtype::Int64, "고객 매수 거래대금"},
    {"BRKSELLVOL", "BROKER_VOLUME_SELL", Dtype::Int64, "고객 매도 거래량"},
    {"BRKSELLAMT", "BROKER_AMOUNT_SELL", Dtype::Int64, "고객 매도 거래대금"},
};
// Where the two markets' broker totals are joined: texts from the KOSPI answer unless missing
// there, figures summed.
inline constexpr const char* kBrokerTexts[] = {"START_DATE", "END_DATE", "BROKER_NAME", "BROKER_NAME_EN"};
inline constexpr const char* kBrokerFigures[] = {"BROKER_VOLUME_BUY", "BROKER_AMOUNT_BUY", "BROKER_VOLUME_SELL",
                                                 "BROKER_AMOUNT_SELL"};

inline constexpr Column kBlockColumns[] = {
    kSymbol,
    kStartDate,
    kEndDate,
    {"F33371", "PREHOUR_SUM", Dtype::Int64, "장개시전 시간외 거래량 합계"},
    {"F33372", "REGULAR_SUM", Dtype::Int64, "정규장 거래량 합계"},
    {"F33373", "POSTHOUR_SUM", Dtype::Int64, "장종료후 시간외 거래량 합계"},
    {"F30600", "PREHOUR_CLOSING", Dtype::Int64, "장개시전 시간외 종가 거래량 (08:30~08:40)"},
    {"F15292", "REGULAR", Dtype::Int64, "정규장 거래량 (09:00~15:30)"},
    {"F15041", "POSTHOUR_CLOSING", Dtype::Int64, "장종료후 시간외 종가 거래량 (15:40~16:00)"},
    {"F30718", "POSTHOUR_SINGLE", Dtype::Int64, "시간외 단일가 거래량 (16:00~18:00)"},
    {"F30601", "PREHOUR_BLOCK", Dtype::Int64, "장개시전 시간외 대량매매 거래량 (08:00~09:00)"},
    {"F30696", "REGULAR_BLOCK", Dtype::Int64, "정규장 대량매매 거래량 (09:00~15:30)"},
    {"F15085", "POSTHOUR_BLOCK", Dtype::Int64, "장종료후 시간외 대량매매 거래량 (15:40~18:00)"},
};

inline constexpr Column kShortColumns[] = {
    kSymbol,
    kStartDate,
    kEndDate,
    {"F15015", "VOLUME", Dtype::Int64, "기간 거래량"},
    {"F15023", "AMOUNT", Dtype::Int64, "기간 거래대금"},
    {"F33094", "SHORT_VOLUME", Dtype::Int64, "공매도 거래량"},
    {"F33095", "SHORT_AMOUNT", Dtype::Int64, "공매도 거래대금"},
};

inline constexpr Column kInvestorTodayColumns[] = {kSymbol};
inline constexpr Column kInvestorPeriodColumns[] = {kSymbol, kStartDate, kEndDate};

// The investor columns: one per measure and category, measure by measure. Field code: the
// measure's code, "_" and the category's number; column: the measure's prefix and the
// category's suffix ("F06507_12", VOLUME_BUY_ALL).
struct InvestorMeasure {
  const char* code;
  const char* prefix;
  const char* label;
};
struct InvestorCategory {
  const char* number;
  const char* suffix;
  const char* label;
};

inline constexpr InvestorMeasure kInvestorMeasures[] = {
    {"F06507", "VOLUME_BUY", "매수 거래량"},  {"F06505", "VOLUME_SELL", "매도 거래량"},
    {"F06508", "VOLUME_NET", "순매수 거래량"}, {"F06510", "AMOUNT_BUY", "매수 거래대금"},
    {"F06509", "AMOUNT_SELL", "매도 거래대금"}, {"F06511", "AMOUNT_NET", "순매수 거래대금"},
};
inline constexpr InvestorCategory kInvestorCategories[] = {
    {"12", "_ALL", "총합계"},          {"08", "_INS", "기관 합계"},
    {"10", "_IND", "개인 합계"},       {"11", "_FOR", "외국인 합계"},
    {"09", "_ETC", "기타법인 합계"},   {"01", "_INS_SEC", "기관 - 금융투자"},
    {"02", "_INS_INS", "기관 - 보험"}, {"03", "_INS_ASM", "기관 - 투신"},
    {"04", "_INS_BNK", "기관 - 은행"}, {"05", "_INS_OTH", "기관 - 기타금융"},
    {"06", "_INS_PNS", "기관 - 연금"}, {"13", "_INS_PEF", "기관 - 사모펀드"},
    {"07", "_INS_ETC", "기관 - 미분류"}, {"14", "_FOR_REG", "외인-등록"},
    {"15", "_FOR_ETC", "외인-기타"},
};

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
  Span<Column> columns;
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
  const char* kospi_endpoint;
  const char* kosdaq_endpoint;
  const char* criteria_code;
  const char* sort_code;  // nullptr: not sent
  Window window;
  Span<Column> columns;
  bool investor_columns;  // the 90 investor columns follow `columns`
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

// A new column_info list for `columns` (then the investor columns when asked), the dtypes
// taken from the module's `np` at the call.
Ref column_info(Frame& f, Span<Column> columns, bool investor_columns);
// The frame with a new index 0..n-1.
Ref renumbered(H df);

// A new float64 or int64 array of op(left[i], right[i]) over two int64 columns of one frame of
// `rows` rows (the labels name them in the error of a column of another length).
template <class Out, class Op>
Ref combine_int64_columns(H left, const char* left_label, H right, const char* right_label, Py_ssize_t rows,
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

Ref price_ranking(Frame& f, const PriceRanking& r);  // prices.cpp
Ref price_ranking_both(Frame& f);
Ref market_ranking(Frame& f, const MarketRanking& r, PyObject* start_date, PyObject* end_date,
                   PyObject* market);  // markets.cpp

template <const PriceRanking& R>
Ref price_body(Frame& f) {
  return price_ranking(f, R);
}
template <const MarketRanking& R>
Ref period_body(Frame& f) {
  return market_ranking(f, R, f[period::start_date], f[period::end_date], f[period::market]);
}
template <const MarketRanking& R>
Ref today_body(Frame& f) {
  return market_ranking(f, R, nullptr, nullptr, f[today::market]);
}

// ---- help texts (help.cpp), made once ----

const char* module_help();
const char* kospi_prices_help();
const char* kosdaq_prices_help();
const char* both_prices_help();
const char* broker_totals_help();
const char* block_trades_help();
const char* short_sales_help();
const char* investors_today_help();
const char* investors_period_help();

}  // namespace tarnic::rank
