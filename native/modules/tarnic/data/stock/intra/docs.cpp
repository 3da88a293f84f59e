// The help texts of the module and its public functions, their column tables written from the
// data layer's.
#include "intra.hpp"

#include "data/help.hpp"
#include "data/tables.hpp"

#include <string>

namespace tarnic::intra {

namespace {

using data::HelpText;

// The same caution sentence opens both the stock bar text and every index bar text, so it is kept
// in one constant.
constexpr const char* kCaution = "<주의> 일중 시장정보의 경우 거래소 상황에 따라 원 데이터 자체가 일부 누락될 수 있습니다.";

// Appends a blank line, the title, a blank line, then the nine-row value table for codes 1 to 9.
// It returns the same HelpText so callers can keep chaining.
HelpText& chg_type_values(HelpText& h, const char* title) {
  return h.blank()
      .line(std::string(title) + " 값의 의미")
      .blank()
      .lines({"| 값 | 뜻 |", "|---|---|", "| 1 | 상한 |", "| 2 | 상승 |", "| 3 | 보합 |", "| 4 | 하한 |", "| 5 | 하락 |",
              "| 6 | 기세상한 |", "| 7 | 기세상승 |", "| 8 | 기세하한 |", "| 9 | 기세하락 |"});
}

// Every bar frame has a CHG_TYPE column, so the data layer's column table for this kind is always
// followed by the change-type value table under the bar title.
HelpText& bar_columns(HelpText& h, data::Bars bars) {
  h.column_table(data::bar_columns(bars));
  return chg_type_values(h, "CHG_TYPE 전일종가대비 등락구분");
}

// The index functions differ in their title, endpoints, parameters before `interval` and examples.
std::string index_bars_doc(const char* title, const std::string& endpoints,
                           std::initializer_list<const char*> params, std::initializer_list<const char*> calls) {
  // Order of the text: title, caution, notes on sorting and on how 1-minute bars are made, the API
  // line, the function's own parameters, then the shared interval and return lines, then the
  // column tables and the examples.
  HelpText h;
  h.line(title).blank().line(kCaution).blank();
  h.lines({"- DATETIME 오름차순으로 정렬.",
           "- 1분 데이터는 10초 데이터를 1분 단위로 모아 만든다. DATETIME이 t인 1분 데이터는 t 다음부터",
           "  t + 1분까지(t + 1분 포함)의 10초 데이터를 모은 것이고, TIME은 t의 시각이다.",
           "  10초 데이터가 없는 1분 구간의 행은 VOLUME과 AMOUNT가 0이고 나머지 값은 비어 있다(NaN)."});
  // The caller's own parameters go before the interval line, so market and symbol come first, as
  // in the function signatures.
  h.line("- API URL: " + endpoints).blank().lines(params);
  h.lines({":param str interval: 데이터 주기. \"10S\"는 10초, \"1M\"은 1분 데이터. 기본값은 \"1M\".",
           "    \"1M\"이 아니면 10초 데이터를 반환한다.",
           ":return pd.DataFrame: 업종 지수의 일중 시장정보. 컬럼은 아래의 표 참조"});
  h.blank();
  // bar_columns returns the same HelpText, so the examples and done() chain on it and done()
  // yields the finished string.
  return bar_columns(h, data::Bars::Index).examples(calls).done();
}

}  // namespace

// A fixed literal; unlike the function texts, it needs no building.
const char* module_doc() {
  return "tarnic.data.stock.intra 모듈: 주식 종목의 호가, 체결, 일중 시장정보와 업종 지수의 일중 시장정보를 제공한다.";
}

const char* quote_stock_doc() {
  // The lambda runs once, on the first call, and initialises a function-local static. The returned
  // pointer stays valid after the call returns because the static string lives to the end of the
  // program and is never changed.
  static const std::string text = [] {
    HelpText h;
    h.line("주식 종목의 호가 정보를 반환하는 함수").blank().api_urls(kQuote).blank();
    h.lines({":param str symbol: 주식 종목의 단축 종목코드",
             ":return pd.Series: 10단계 매도·매수 호가와 호가잔량. 항목은 아래의 표 참조"});
    h.blank().column_table(data::quote_columns());
    return h.examples({"tn.quote_stock(\"005930\")"}).done();
  }();
  return text.c_str();
}

const char* trade_stock_doc() {
  static const std::string text = [] {
    HelpText h;
    h.line("주식 종목의 체결 틱데이터 정보를 반환하는 함수").blank();
    // The sorting note and the API line form one paragraph, with no blank line between them.
    h.line("- 종목별 저장 일련번호(SERIAL) 오름차순으로 정렬.").api_urls(kTrades).blank();
    h.lines({":param str symbol: 주식 종목의 단축 종목코드", ":param int count: 체결 데이터 개수 (양의 정수)",
             ":param str loc: \"open\"이면 장 시작부터 count개의 체결,",
             "    \"last\"이면 가장 최근부터 거슬러 count개의 체결. 기본값은 \"last\"",
             ":return pd.DataFrame: 당일 체결 틱데이터. 컬럼은 아래의 표 참조"});
    h.blank().column_table(data::trade_columns());
    h.blank().line("SESSION 장구분 값의 의미").blank();
    h.lines({"| 값 | 뜻 |", "|---|---|", "| 0 | 장전 |", "| 1 | 동시호가(예상체결가) |", "| 2 | 접속 |",
             "| 3 | 시간외단일가 동시 |", "| 4 | 시간외단일 접속 |", "| 5 | BuyIn동시 |", "| 6 | BuyIn접속 |"});
    h.blank().line("TRADE_TYPE 체결성향 값의 의미").blank();
    h.lines({"| 값 | 뜻 |", "|---|---|", "| 1 | B |", "| 2 | BB |", "| 3 | 동시 |", "| 4 | S |", "| 5 | SS |",
             "| 9 | 대량 |", "| 10 | 바스켓 |", "| 11 | 신고대량 |", "| 27 | 경매매 |"});
    // The trade table uses the shorter title "CHG_TYPE 등락구분", while the bar tables use the title
    // that includes 전일종가대비.
    chg_type_values(h, "CHG_TYPE 등락구분");
    return h.examples({"tn.trade_stock(\"005930\", 10)", "tn.trade_stock(\"005930\", 10, \"open\")"}).done();
  }();
  return text.c_str();
}

const char* intra_stock_doc() {
  static const std::string text = [] {
    HelpText h;
    h.line("주식 종목의 당일 일중(intraday) 시장정보를 반환하는 함수").blank().line(kCaution).blank();
    h.line("- DATETIME 오름차순으로 정렬.");
    // Two API lines, each tagged with the interval its endpoint serves.
    h.api_urls(kStockBars10s, "(10초 데이터)").api_urls(kStockBars1m, "(1분 데이터)").blank();
    h.lines({":param str symbol: 주식 종목의 단축 종목코드",
             ":param DATE_IN date: 조회일 (예: \"20230102\", \"2023-01-02\"). 생략하면 오늘.",
             "    10초 데이터는 오늘 날짜만 제공한다.",
             ":param str interval: 데이터 주기. \"10S\"는 10초, \"1M\"은 1분 데이터. 기본값은 \"1M\"",
             ":return pd.DataFrame: 주식 종목의 일중 시장정보. 컬럼은 아래의 표 참조"});
    h.blank();
    bar_columns(h, data::Bars::StockMinutes);
    return h.examples({"tn.intra_stock(\"005930\")", "tn.intra_stock(\"005930\", interval=\"10S\")",
                       "tn.intra_stock(\"035720\", \"2024-01-02\")"})
        .done();
  }();
  return text.c_str();
}

const char* intra_kospi_index_doc() {
  // Each index text is also built only once, when the function is first called. The KOSPI text
  // lists only the KOSPI endpoint.
  static const std::string text =
      index_bars_doc("거래소 업종 지수의 당일 일중(intraday) 시장정보를 반환하는 함수", kIndexBars.kospi,
                     {":param str symbol: 유가증권시장 업종 지수코드"},
                     {"tn.intra_kospi_index(\"1001\")", "tn.intra_kospi_index(\"1001\", \"10S\")"});
  return text.c_str();
}

const char* intra_kosdaq_index_doc() {
  static const std::string text =
      index_bars_doc("코스닥 업종 지수의 당일 일중(intraday) 시장정보를 반환하는 함수", kIndexBars.kosdaq,
                     {":param str symbol: 코스닥시장 업종 지수코드"},
                     {"tn.intra_kosdaq_index(\"2001\")", "tn.intra_kosdaq_index(\"2001\", \"10S\")"});
  return text.c_str();
}

const char* intra_index_doc() {
  // The first operand is made a std::string so that + joins text rather than adding two pointers.
  // The result is the two paths separated by ", ".
  static const std::string text = index_bars_doc(
      "업종 지수의 당일 일중(intraday) 시장정보를 반환하는 함수",
      std::string(kIndexBars.kospi) + ", " + kIndexBars.kosdaq,
      {":param str market: 시장. \"유가증권\" 또는 \"코스닥\"", ":param str symbol: 업종 지수코드"},
      {"tn.intra_index(\"유가증권\", \"1001\")", "tn.intra_index(\"코스닥\", \"2001\", \"10S\")"});
  return text.c_str();
}

}  // namespace tarnic::intra
