// The help texts, written from the same tables that drive the requests: the column tables and
// the order keys cannot drift from what the functions return and send.
#include "rank.hpp"

#include "data/help.hpp"
#include "data/tables.hpp"

#include <string>

namespace tarnic::rank {

namespace {

using data::HelpText;

// ---- shared pieces ----

HelpText& order_keys(HelpText& h) {
  // A markdown table with a header and one row per kOrderKeys entry, showing each key and its
  // label. It comes from the same table that rank's exec_rank turns into dict_order_key.
  h.line("| 정렬 기준 문자열 | 뜻 |").line("|---|---|");
  for (const OrderKey& k : kOrderKeys) h.line(std::string("| ") + k.key + " | " + k.label + " |");
  return h;
}

// start_default and market_none are whole sentences. Each is written as a continuation line
// indented four spaces under its parameter.
HelpText& period_params(HelpText& h, const char* start_default, const char* market_none) {
  return h.line(":param DATE_IN start_date: 조회 시작일 문자열.")
      .line(std::string("    ") + start_default)
      .line(":param DATE_IN end_date: 조회 종료일 문자열.")
      .line("    생략하면 함수를 호출한 시점의 날짜.")
      .line(":param str | None market: 시장 문자열, \"유가증권\" 또는 \"코스닥\".")
      .line(std::string("    ") + market_none + " 디폴트는 None");
}

// These three sentences are shared by the period helps.
constexpr const char* kYearBefore = "생략하면 조회 종료일로부터 1년 전 날짜.";
constexpr const char* kBothMarkets = "None이면 두 시장의 종목을 모두 포함.";
constexpr const char* kUpdates = "- 당일 투자자 정보는 하루 두 번 (15:30 이후, 18:00 이후) 갱신됨.";

// The shared help of the two single-market price rankings. The column table from the given columns
// is followed by the rows of listed_columns.
std::string market_prices(const char* title, const char* sector, const char* frame, const Columns& columns) {
  HelpText h;
  h.line(title).blank().line(":param str order_key: 정렬 기준 문자열. 디폴트는 \"MARKETCAP\"").blank();
  order_keys(h).blank();
  h.line(std::string(":param str sector_symbol: ") + sector + ". 디폴트는 \"1\"");
  h.line(std::string(":return pd.DataFrame: ") + frame).blank();
  return h.column_table(columns).column_rows(data::listed_columns()).done();
}

}  // namespace

const char* module_doc() { return "tarnic.data.stock.rank 모듈은 주식 전종목의 순위 정보를 제공합니다."; }

const char* kospi_prices_doc() {
  // The static local is built on the first call and lives to program exit, so the returned c_str
  // pointer stays valid for the declaration that holds it.
  static const std::string text =
      market_prices("코스피 주식 특정 섹터 전종목 정보를 기준 순위별로 정렬하여 출력하는 함수",
                    "코스피 주식 섹터 심볼 문자열",
                    "정렬 기준의 순위순으로 정렬된 코스피 섹터 종목 정보 데이터프레임", kKospiPrices.columns());
  return text.c_str();
}

const char* kosdaq_prices_doc() {
  static const std::string text =
      market_prices("코스닥 주식 특정 섹터 전종목 정보를 기준 순위별로 정렬하여 출력하는 함수",
                    "코스닥 주식 섹터 심볼 문자열",
                    "정렬 기준의 순위순으로 정렬된 코스닥 섹터 종목 정보 데이터프레임", kKosdaqPrices.columns());
  return text.c_str();
}

const char* both_prices_doc() {
  // An immediately invoked lambda, so the text is assembled once, like the other static help
  // texts.
  static const std::string text = [] {
    HelpText h;
    h.line("주식 전종목 정보를 기준 순위별로 정렬하여 출력하는 함수").blank();
    h.line("- 유가증권시장과 코스닥시장의 전종목을 정렬 기준의 내림차순으로 정렬.");
    // Both markets' endpoints are listed because rank_stocks requests both.
    h.api_urls({kKospiPrices.endpoint, kKosdaqPrices.endpoint}).blank();
    h.line(":param str order_key: 정렬 기준 문자열. 디폴트는 \"MARKETCAP\"").blank();
    order_keys(h).blank();
    h.line(":return pd.DataFrame: 정렬 기준의 내림차순으로 정렬된 주식 전종목 정보 데이터프레임").blank();
    // The column table is drawn from the KOSPI price columns only.
    h.column_table(kKospiPrices.columns()).column_rows(data::listed_columns());
    return h.examples({"tn.rank_stocks()"}).done();
  }();
  return text.c_str();
}

const char* broker_totals_doc() {
  static const std::string text = [] {
    HelpText h;
    h.line("회원사별 기간 매매집계 정보를 반환하는 함수").blank();
    h.lines({"- 회원사가 고객을 위해 매수, 매도한 거래량과 거래대금의 기간 합계.",
             "- 두 시장의 합계(market이 None)는 회원사마다 한 행: 수치는 두 시장의 합,",
             "  문자열 열은 유가증권시장의 값 (없으면 코스닥시장의 값)이고 데이터 타입은 object."});
    h.api_urls(kBrokerTotals.endpoints).blank();
    // The "None" sentence matches market_ranking, which merges a None market's two answers through
    // join_broker_totals.
    period_params(h, kYearBefore, "None이면 두 시장의 합계.");
    h.line(":return pd.DataFrame: 회원사별 기간 매매집계 데이터프레임, 회원사 코드순 정렬").blank();
    return h.column_table(kBrokerTotals.columns()).done();
  }();
  return text.c_str();
}

const char* block_trades_doc() {
  static const std::string text = [] {
    HelpText h;
    h.line("종목별 기간 대량매매 정보를 반환하는 함수").blank();
    h.lines({"- 대량매매가 있는 종목만 출력.", "- 기간 1년 이하만 조회가능."});
    h.api_urls(kBlockTrades.endpoints).blank();
    // The 365 days here matches kLongestPeriodDays, the limit that market_ranking enforces for
    // Window::PeriodOfAYear.
    period_params(h, "생략하면 조회 종료일로부터 1년 전 날짜 (최대 365일 전).", kBothMarkets);
    h.line(":return pd.DataFrame: 종목별 기간 대량매매 정보 데이터프레임, 종목코드순 정렬").blank();
    return h.column_table(kBlockTrades.columns()).done();
  }();
  return text.c_str();
}

const char* short_sales_doc() {
  static const std::string text = [] {
    HelpText h;
    h.line("종목별 기간 공매도 정보를 반환하는 함수").blank();
    h.api_urls(kShortSales.endpoints).blank();
    period_params(h, kYearBefore, kBothMarkets);
    h.line(":return pd.DataFrame: 종목별 기간 공매도 정보 데이터프레임, 종목코드순 정렬").blank();
    return h.column_table(kShortSales.columns()).done();
  }();
  return text.c_str();
}

const char* investors_today_doc() {
  static const std::string text = [] {
    HelpText h;
    h.line("종목별 당일 투자자 정보를 반환하는 함수").blank();
    h.line(kUpdates);
    h.api_urls(kInvestorsToday.endpoints).blank();
    h.line(":param str | None market: 시장 문자열, \"유가증권\" 또는 \"코스닥\".")
        .line(std::string("    ") + kBothMarkets + " 디폴트는 None");
    h.line(":return pd.DataFrame: 종목별 당일 투자자 정보 데이터프레임, 종목코드순 정렬").blank();
    return h.column_table(kInvestorsToday.columns()).done();
  }();
  return text.c_str();
}

const char* investors_period_doc() {
  static const std::string text = [] {
    HelpText h;
    h.line("종목별 기간 투자자 정보를 반환하는 함수").blank();
    // This describes kInvestorsPeriod's without_dates call: with both dates None, market_ranking
    // calls the today function instead.
    h.line("- 기간을 생략하면 (start_date, end_date 모두 None) 당일 투자자 정보를 반환.");
    h.line(kUpdates);
    h.api_urls(kInvestorsPeriod.endpoints).blank();
    period_params(h, kYearBefore, kBothMarkets);
    h.line(":return pd.DataFrame: 종목별 기간 투자자 정보 데이터프레임, 종목코드순 정렬").blank();
    h.column_table(kInvestorsPeriod.columns());
    return h.examples({"tn.rank_investor_stocks(\"2024-01-02\", \"2024-01-05\", \"유가증권\")",
                       "tn.rank_investor_stocks(\"2024-01-02\", \"2024-01-05\", \"코스닥\")",
                       "tn.rank_investor_stocks(\"2024-01-02\", \"2024-01-05\")"})
        .done();
  }();
  return text.c_str();
}

}  // namespace tarnic::rank
