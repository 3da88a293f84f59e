// The columns of the rankings and broker totals.
#include "data/tables.hpp"

#include "data/markets.hpp"

#include <string>

namespace tarnic::data {

namespace {

// Columns that several tables share. Functions, not objects of the namespace: the tables may be
// made while the modules' own objects are initialised, in any order.
Column symbol() { return {"F16013", "SYMBOL", Dtype::Text, "단축코드"}; }
// Period bounds arrive as text under the service's SDATE and EDATE fields and stay text columns,
// not dates.
Column start_date() { return {"SDATE", "START_DATE", Dtype::Text, "기간시작일"}; }
Column end_date() { return {"EDATE", "END_DATE", Dtype::Text, "기간종료일"}; }

// The price rankings of both markets list the same columns; KOSDAQ's answer has CHG_TYPE before
// PREV_CLOSE.
Columns price_columns(Market market) {
  // These three are shared by both orders below, so each is defined once.
  Column prev_close{"F03003", "PREV_CLOSE", Dtype::Int64, "전일종가(수정주가)"};
  // CHG_PCT has an empty code because no service field feeds it.
  Column chg_pct{"", "CHG_PCT", Dtype::Float64, "등락률(수정주가)"};
  Column chg_type{"F15006", "CHG_TYPE", Dtype::Int64, "등락구분(수정주가)"};
  Columns columns{symbol(),
                  {"F15009", "OPEN", Dtype::Int64, "시가(수정주가)"},
                  {"F15010", "HIGH", Dtype::Int64, "고가(수정주가)"},
                  {"F15011", "LOW", Dtype::Int64, "저가(수정주가)"},
                  {"F15001", "CLOSE", Dtype::Int64, "종가(수정주가)"},
                  {"F15015", "VOLUME", Dtype::Int64, "거래량"},
                  {"F15023", "AMOUNT", Dtype::Int64, "거래대금"}};
  // KOSPI ends the first group with PREV_CLOSE, CHG_PCT, CHG_TYPE, and KOSDAQ with CHG_TYPE,
  // PREV_CLOSE, CHG_PCT. Either way the table has 7 + 3 + 3 = 13 columns.
  if (market == Market::Kospi) {
    columns.insert(columns.end(), {prev_close, chg_pct, chg_type});
  } else {
    columns.insert(columns.end(), {chg_type, prev_close, chg_pct});
  }
  // MARKETCAP, NAME and NAME_EN close both markets' tables in the same order.
  columns.insert(columns.end(), {{"F15028", "MARKETCAP", Dtype::Int64, "시가총액"},
                                 {"F16002", "NAME", Dtype::Text, "한글 종목명"},
                                 {"F16004", "NAME_EN", Dtype::Text, "영문 종목명"}});
  return columns;
}

// The investor columns: one per measure and category, measure by measure. Field code: the
// measure's code, "_" and the category's number; column: the measure's prefix and the
// category's suffix ("F06507_12", VOLUME_BUY_ALL).
struct InvestorMeasure {
  // The service field code shared by the fifteen category columns of this measure.
  const char* code;
  const char* prefix;
  const char* label;
};
struct InvestorCategory {
  // Joined after the measure code and "_" to form the field code; the numbers do not follow the
  // table order.
  const char* number;
  const char* suffix;
  const char* label;
};

// Six measures, in the order their columns appear.
const InvestorMeasure kInvestorMeasures[] = {
    {"F06507", "VOLUME_BUY", "매수 거래량"},  {"F06505", "VOLUME_SELL", "매도 거래량"},
    {"F06508", "VOLUME_NET", "순매수 거래량"}, {"F06510", "AMOUNT_BUY", "매수 거래대금"},
    {"F06509", "AMOUNT_SELL", "매도 거래대금"}, {"F06511", "AMOUNT_NET", "순매수 거래대금"},
};
// Fifteen categories; each measure's columns follow this order, not the numeric order of the
// codes.
const InvestorCategory kInvestorCategories[] = {
    {"12", "_ALL", "총합계"},          {"08", "_INS", "기관 합계"},
    {"10", "_IND", "개인 합계"},       {"11", "_FOR", "외국인 합계"},
    {"09", "_ETC", "기타법인 합계"},   {"01", "_INS_SEC", "기관 - 금융투자"},
    {"02", "_INS_INS", "기관 - 보험"}, {"03", "_INS_ASM", "기관 - 투신"},
    {"04", "_INS_BNK", "기관 - 은행"}, {"05", "_INS_OTH", "기관 - 기타금융"},
    {"06", "_INS_PNS", "기관 - 연금"}, {"13", "_INS_PEF", "기관 - 사모펀드"},
    {"07", "_INS_ETC", "기관 - 미분류"}, {"14", "_FOR_REG", "외인-등록"},
    {"15", "_FOR_ETC", "외인-기타"},
};

// Appends 6 × 15 = 90 Int64 columns after the given ones, all fifteen categories of VOLUME_BUY
// first, then VOLUME_SELL, and so on. For example, F06510 with category "08" gives code F06510_08,
// name AMOUNT_BUY_INS and label "매수 거래대금 기관 합계".
Columns with_investor_columns(Columns columns) {
  for (const InvestorMeasure& m : kInvestorMeasures)
    for (const InvestorCategory& c : kInvestorCategories)
      columns.push_back({std::string(m.code) + "_" + c.number, std::string(m.prefix) + c.suffix, Dtype::Int64,
                         std::string(m.label) + " " + c.label});
  return columns;
}

}  // namespace

const Columns& kospi_price_columns() {
  // Each market's table is built once, on its first call, into a never-freed object.
  static const Columns& columns = *new Columns(price_columns(Market::Kospi));
  return columns;
}

const Columns& kosdaq_price_columns() {
  static const Columns& columns = *new Columns(price_columns(Market::Kosdaq));
  return columns;
}

const Columns& listed_columns() {
  // The copies keep the stock list's order, codes and labels, so MARKET keeps its empty code.
  // Since stock_list_columns is a function, it is built on demand here whatever the order of
  // static initialisation.
  static const Columns& columns = *new Columns([] {
    Columns listed;
    for (const Column& c : stock_list_columns())
      if (c.name == "SEC_TYPE" || c.name == "MARKET") listed.push_back(c);
    return listed;
  }());
  return columns;
}

const Columns& broker_columns() {
  // The broker code leads, followed by the period bounds, then the names and the customer buy and
  // sell totals.
  static const Columns& columns = *new Columns{
      {"BRKCODE", "BROKER", Dtype::Int64, "회원사 코드"},
      start_date(),
      end_date(),
      {"KORBRKNAME", "BROKER_NAME", Dtype::Text, "회원사 한글명"},
      {"BRKNAMEE", "BROKER_NAME_EN", Dtype::Text, "회원사 영문 약칭"},
      {"BRKBUYVOL", "BROKER_VOLUME_BUY", Dtype::Int64, "고객 매수 거래량"},
      {"BRKBUYAMT", "BROKER_AMOUNT_BUY", Dtype::Int64, "고객 매수 거래대금"},
      {"BRKSELLVOL", "BROKER_VOLUME_SELL", Dtype::Int64, "고객 매도 거래량"},
      {"BRKSELLAMT", "BROKER_AMOUNT_SELL", Dtype::Int64, "고객 매도 거래대금"},
  };
  return columns;
}

const Columns& block_trade_columns() {
  // SYMBOL and the period, then three session sums followed by seven volumes by session and trade
  // kind.
  static const Columns& columns = *new Columns{
      symbol(),
      start_date(),
      end_date(),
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
  return columns;
}

const Columns& short_sale_columns() {
  // Seven columns: SYMBOL, the period, then the period's totals and its short-sale totals.
  static const Columns& columns = *new Columns{
      symbol(),
      start_date(),
      end_date(),
      {"F15015", "VOLUME", Dtype::Int64, "기간 거래량"},
      {"F15023", "AMOUNT", Dtype::Int64, "기간 거래대금"},
      {"F33094", "SHORT_VOLUME", Dtype::Int64, "공매도 거래량"},
      {"F33095", "SHORT_AMOUNT", Dtype::Int64, "공매도 거래대금"},
  };
  return columns;
}

const Columns& investor_today_columns() {
  // SYMBOL plus the 90 investor columns, 91 in all.
  static const Columns& columns = *new Columns(with_investor_columns({symbol()}));
  return columns;
}

const Columns& investor_period_columns() {
  // SYMBOL, START_DATE and END_DATE plus the 90 investor columns, 93 in all.
  static const Columns& columns = *new Columns(with_investor_columns({symbol(), start_date(), end_date()}));
  return columns;
}

}  // namespace tarnic::data
