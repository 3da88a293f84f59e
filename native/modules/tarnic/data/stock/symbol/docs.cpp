// The help texts of the public functions, their column tables written from the data layer's.
#include "symbol.hpp"

#include "data/help.hpp"
#include "data/tables.hpp"

#include <string>

namespace tarnic::symbol {

namespace {

using data::HelpText;
using data::Market;

// Appends the SEC_TYPE code table to h and hands the same builder back, so the caller can go on
// chaining; the stock-list texts and the get_stock_type text both take their table from here.
HelpText& sec_type_values(HelpText& h) {
  return h.lines({"| 유형문자열 | 유형설명 |", "|---|---|", "| ST | 주권(주식) |",
                  "| EF | 상장지수펀드 (ETF: Exchange Traded Fund) |", "| EN | 상장지수증권 (ETN: Exchange Traded Note) |",
                  "| FS | 외국주권 |", "| DR | 주식예탁증서 (DR: Depository Receipt) |", "| RT | 부동산투자회사 |",
                  "| IF | 사회간접자본투융자회사 |", "| MF | 증권투자회사 |", "| SC | 선박투자회사 |"});
}

// The stock lists: the column table (MARKET described by `market`), then the meanings of the
// SEC_TYPE and ADMIN_ISSUE values.
std::string stock_list_text(const char* title, const std::string& endpoints, const char* frame,
                            const char* market, const char* example) {
  HelpText h;
  h.line(title).blank().line("- ISIN 종목코드순으로 정렬.").line("- API URL: " + endpoints).blank();
  h.line(std::string(":return pd.DataFrame: ") + frame).blank().column_header();
  // Only the row named MARKET gets `market` pasted right after its label, with nothing in between,
  // which is why callers pass texts that start with a comma or a space; every other row keeps its
  // label as it is.
  for (const data::Column& c : data::stock_list_columns())
    h.column_row(c, c.name == "MARKET" ? c.label + market : c.label);
  h.blank().line("SEC_TYPE 증권그룹 값의 의미").blank();
  sec_type_values(h).blank().line("ADMIN_ISSUE 주식통합시장조치 값의 의미").blank();
  // The ADMIN_ISSUE value table is written inline, since no other text in this file uses it.
  h.lines({"| 값 | 유형설명 |", "|---|---|", "| 0 | 정상 |", "| 10 | 시초가산출 |", "| 20 | 투자주의 |", "| 21 | 투자경고 |",
           "| 22 | 투자위험 |", "| 30 | 불성실공시 |", "| 40 | 투자유의 |", "| 50 | 관리지정 |", "| 60 | 거래정지 |",
           "| 61 | 거래중단 |", "| 70 | 정리매매 |", "| 80 | 단기과열 |", "| 89 | 공매도금지 |", "| 91 | 기타 |"});
  // The example call goes last; done() turns the builder into the finished string.
  return h.examples({example}).done();
}

// Unlike stock_list_text, `market` here is either nullptr or the whole description cell of an
// extra MARKET row, and the text has no sorting note.
std::string index_list_text(const char* title, const std::string& endpoints, const char* frame,
                            const char* market, const char* example) {
  HelpText h;
  h.line(title).blank().line("- API URL: " + endpoints).blank();
  h.line(std::string(":return pd.DataFrame: ") + frame).blank().column_table(data::index_list_columns());
  // The list of both markets adds the market of each index.
  if (market) h.line(std::string("| MARKET | ") + market + " | str |");
  return h.examples({example}).done();
}

}  // namespace

// Both texts are function-local statics, built together on the first call and kept for the
// process, so the returned pointers stay valid; any Market other than Kospi gets the KOSDAQ text.
const char* stock_list_doc(Market market) {
  static const std::string kospi =
      stock_list_text("유가증권시장 종목 목록을 반환하는 함수", kStockLists.kospi,
                      "유가증권시장 종목 목록 데이터프레임", ", 모든 행이 \"유가증권\"", "tn.symbol_kospi_stock()");
  static const std::string kosdaq =
      stock_list_text("코스닥시장 종목 목록을 반환하는 함수", kStockLists.kosdaq, "코스닥시장 종목 목록 데이터프레임",
                      ", 모든 행이 \"코스닥\"", "tn.symbol_kosdaq_stock()");
  return (market == Market::Kospi ? kospi : kosdaq).c_str();
}

const char* stock_lists_doc() {
  // The endpoint line lists both markets' endpoints joined by ", ", KOSPI first.
  static const std::string text = stock_list_text(
      "한국거래소(유가증권시장 및 코스닥시장) 종목 목록을 반환하는 함수",
      std::string(kStockLists.kospi) + ", " + kStockLists.kosdaq, "한국거래소 종목 목록 데이터프레임",
      " (\"유가증권\" 또는 \"코스닥\")", "tn.symbol_stock()");
  return text.c_str();
}

const char* index_list_doc(Market market) {
  // nullptr: a one-market index list has no MARKET row in its text.
  static const std::string kospi =
      index_list_text("유가증권시장 지수 목록을 반환하는 함수", kIndexLists.kospi,
                      "유가증권시장 지수 목록 데이터프레임", nullptr, "tn.symbol_kospi_index()");
  static const std::string kosdaq =
      index_list_text("코스닥시장 지수 목록을 반환하는 함수", kIndexLists.kosdaq, "코스닥시장 지수 목록 데이터프레임",
                      nullptr, "tn.symbol_kosdaq_index()");
  return (market == Market::Kospi ? kospi : kosdaq).c_str();
}

const char* index_lists_doc() {
  // Here the MARKET description is a whole cell, not a suffix, since index_list_text writes the
  // row itself.
  static const std::string text = index_list_text(
      "한국거래소(유가증권시장 및 코스닥시장) 지수 목록을 반환하는 함수",
      std::string(kIndexLists.kospi) + ", " + kIndexLists.kosdaq, "한국거래소 지수 목록 데이터프레임",
      "시장 (\"유가증권\" 또는 \"코스닥\")", "tn.symbol_index()");
  return text.c_str();
}

const char* get_stock_market_doc() {
  // The line after examples() is the example's expected output, as the interpreter would print it.
  static const std::string text = HelpText()
                                      .line("주식 종목의 해당 시장을 나타내는 문자열을 반환하는 함수")
                                      .blank()
                                      .line(":param str symbol: 조회할 종목의 단축 종목코드")
                                      .line(":return str: \"유가증권\" 또는 \"코스닥\", 그 외의 경우에는 에러 발생")
                                      .examples({"tn.get_stock_market(\"005930\")"})
                                      .line("'유가증권'")
                                      .done();
  return text.c_str();
}

const char* get_stock_type_doc() {
  // Built in a lambda run at once because sec_type_values takes a HelpText&, which the temporary
  // from HelpText() cannot bind to, so this text cannot be one chained expression like the others.
  static const std::string text = [] {
    HelpText h;
    h.line("주식 종목의 상품 증권그룹(유형 코드)를 반환하는 함수").blank();
    h.line(":param str symbol: 조회할 종목의 단축 종목코드").line(":return str: 주식 종목의 상품 유형 코드").blank();
    sec_type_values(h).examples({"tn.get_stock_type(\"000250\")"}).line("'ST'");
    return h.done();
  }();
  return text.c_str();
}

const char* search_stock_doc() {
  static const std::string text =
      HelpText()
          .line("주식 종목코드를 검색하는 함수")
          .blank()
          .lines({":param str: 주식 한글이름에 들어가는 문자열, 여러개의 인수를 넣으면 모두 포함된 경우만 검색",
                  "    검색 문자열은 정규표현식으로 해석됨. 특수문자를 글자 그대로 찾으려면 re.escape()로 감싸서 넣음",
                  ":return pd.DataFrame: 검색 문자열을 한글이름에 포함하는 주식 종목코드 데이터프레임"})
          .examples({"tn.symbol_search_stock(\"한국\", \"금융\")"})
          .done();
  return text.c_str();
}

const char* search_index_doc() {
  static const std::string text =
      HelpText()
          .line("지수 종목코드를 검색하는 함수")
          .blank()
          .lines({":param str: 지수 한글이름에 들어가는 문자열, 여러개의 인수를 넣으면 모두 포함된 경우만 검색",
                  "    검색 문자열은 정규표현식으로 해석됨. 특수문자를 글자 그대로 찾으려면 re.escape()로 감싸서 넣음",
                  ":return pd.DataFrame: 검색 문자열을 한글이름에 포함하는 지수 종목코드 데이터프레임"})
          .examples({"tn.symbol_search_index(\"동일가중\")"})
          .done();
  return text.c_str();
}

}  // namespace tarnic::symbol
