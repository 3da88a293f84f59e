// The columns of the intraday data: the order book, the latest trades and the bars.
#include "data/tables.hpp"

#include <string>

namespace tarnic::data {

namespace {

constexpr int kBookLevels = 10;

// A run of ten codes, one per book level: the k-th level's field is F<first + k - 1>.
struct LevelRun {
  int first_code;
  const char* name;
  const char* label;
};

Columns make_quote_columns() {
  Columns columns{{"F16012", "ISIN", Dtype::Text, "종목코드"}, {"F16013", "SYMBOL", Dtype::Text, "종목 단축코드"}};
  // Per level k: the ask price, bid price, ask quantity and bid quantity.
  const LevelRun runs[] = {{14501, "ASK", "매도호가"},
                           {14531, "BID", "매수호가"},
                           {14511, "ASKQTY", "매도호가잔량"},
                           {14541, "BIDQTY", "매수호가잔량"}};
  for (int level = 1; level <= kBookLevels; ++level) {
    const std::string k = std::to_string(level);
    for (const LevelRun& run : runs)
      columns.push_back({"F" + std::to_string(run.first_code + level - 1), run.name + k, Dtype::Int64, run.label + k});
  }
  // Each total has its own code; they do not follow the column order.
  columns.insert(columns.end(), {{"F14565", "ASKQTY", Dtype::Int64, "매도10단계호가잔량합"},
                                 {"F14567", "BIDQTY", Dtype::Int64, "매수10단계호가잔량합"},
                                 {"F14566", "ASKQTY_CHG", Dtype::Int64, "매도10단계호가잔량합직전대비"},
                                 {"F14568", "BIDQTY_CHG", Dtype::Int64, "매수10단계호가잔량합직전대비"}});
  return columns;
}

// The codes of a bar's fields end in "_01" at the 10-second endpoints and in "_02" at the
// 1-minute ones; SYMBOL has one code for both, and TIME none (format_columns derives it from
// DATETIME, which must come before it). The prices are int64 for stocks, float64 for indexes.
Columns make_bar_columns(const char* suffix, Dtype price) {
  struct Field {
    const char* stem;
    bool suffixed;
    const char* name;
    Dtype dtype;
    const char* label;
  };
  const Field fields[] = {
      {"F20004", true, "DATETIME", Dtype::DateTime, "날짜와 시간"},
      {"F20044", true, "DATE", Dtype::DateTime, "날짜"},
      {"", false, "TIME", Dtype::Time, "시간"},
      {"F16013", false, "SYMBOL", Dtype::Text, "단축코드"},
      {"F20005", true, "OPEN", price, "시가"},
      {"F20006", true, "HIGH", price, "고가"},
      {"F20007", true, "LOW", price, "저가"},
      {"F20008", true, "CLOSE", price, "종가"},
      {"F20010", true, "VOLUME", Dtype::Int64, "거래량"},
      {"F20011", true, "AMOUNT", Dtype::Int64, "거래대금"},
      {"F20012", true, "VOLUME_ACC", Dtype::Int64, "누적거래량"},
      {"F20013", true, "AMOUNT_ACC", Dtype::Int64, "누적거래대금"},
      {"F20019", true, "CHG", price, "전일종가대비 등락"},
      {"F20041", true, "CHG_PCT", Dtype::Float64, "전일종가대비 등락률"},
      {"F20046", true, "CHG_TYPE", Dtype::Int64, "전일종가대비 등락구분"},
  };
  Columns columns;
  for (const Field& field : fields)
    columns.push_back({field.suffixed ? field.stem + std::string(suffix) : field.stem, field.name, field.dtype,
                       field.label});
  return columns;
}

}  // namespace

const Columns& quote_columns() {
  static const Columns& columns = *new Columns(make_quote_columns());
  return columns;
}

const Columns& trade_columns() {
  static const Columns& columns = *new Columns{
      {"F16013", "SYMBOL", Dtype::Text, "종목 단축코드"},
      {"F16604", "SERIAL", Dtype::Int64, "종목별 저장 일련번호"},
      {"F15312", "SESSION", Dtype::Int64, "장구분"},
      {"F30612", "TIME", Dtype::Int64, "체결시간"},
      {"F30613", "PRICE", Dtype::Int64, "체결가"},
      {"F30615", "CHG", Dtype::Int64, "등락"},
      {"F30616", "CHG_PCT", Dtype::Float64, "등락율"},
      {"F30614", "CHG_TYPE", Dtype::Int64, "등락구분"},
      {"F30618", "VOLUME", Dtype::Int64, "거래량 (동시호가시에는 예상)"},
      {"F30617", "VOLUME_ACC", Dtype::Int64, "누적거래량 (동시호가시에는 예상)"},
      {"F15023", "AMOUNT_ACC", Dtype::Int64, "누적거래대금 (정규장만)"},
      {"F15022", "TRADE_TYPE", Dtype::Int64, "체결성향"},
      {"F14501", "ASK", Dtype::Int64, "최우선매도호가"},
      {"F14531", "BID", Dtype::Int64, "최우선매수호가"},
      {"F14511", "ASKQTY", Dtype::Int64, "최우선매도호가잔량"},
      {"F14541", "BIDQTY", Dtype::Int64, "최우선매수호가잔량"},
      {"F15028", "MARKETCAP", Dtype::Int64, "시가총액"},
  };
  return columns;
}

const Columns& bar_columns(Bars bars) {
  static const Columns& stock_ten_seconds = *new Columns(make_bar_columns("_01", Dtype::Int64));
  static const Columns& stock_minutes = *new Columns(make_bar_columns("_02", Dtype::Int64));
  static const Columns& index = *new Columns(make_bar_columns("_01", Dtype::Float64));
  switch (bars) {
    case Bars::StockTenSeconds:
      return stock_ten_seconds;
    case Bars::StockMinutes:
      return stock_minutes;
    case Bars::Index:
      break;
  }
  return index;
}

}  // namespace tarnic::data
