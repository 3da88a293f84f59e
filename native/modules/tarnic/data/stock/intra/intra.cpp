// tarnic.data.stock.intra: the current order book, the latest trades and the intraday bars of a
// stock, and the intraday bars of a sector index, whose 1-minute bars are built here from its
// 10-second bars. One request per call; nothing is cached.
#include "tarnic/runtime.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

using namespace tarnic;

namespace {

// Names for the module globals, attributes and keyword arguments the bodies look up at call time,
// for example f.global(n_call_api) and method(day, n_strftime, ...).
const Name n_call_api("call_api"), n_get_stock_market("get_stock_market"), n_date2dt("_date2dt"), n_dt("dt"),
    n_strftime("strftime"), n_np("np"), n_int64("int64"), n_float64("float64"),
    n_datetime("datetime"), n_time("time"), n_column_info("column_info"), n_sort_key("sort_key"),
    n_squeeze("squeeze"), n_set_index("set_index"), n_resample("resample"), n_closed("closed"), n_agg("agg"),
    n_reset_index("reset_index"), n_interval("interval"), n_quote_request("_quote_stock"),
    n_trade_request("_trade_stock"), n_stock_10s_request("_intra_stock_10s"), n_stock_1m_request("_intra_stock_1m"),
    n_index_request("_intra_index"), n_intra_kospi_index("intra_kospi_index"),
    n_intra_kosdaq_index("intra_kosdaq_index");

// Market names as they come back from get_stock_market and as intra_index accepts them. They are
// compared by value with equals.
constexpr const char* kKospi = "유가증권";
constexpr const char* kKosdaq = "코스닥";

// ---- endpoints ----

// The endpoint of one kind of request in each market's path family.
struct Endpoint {
  // Path used when the market is 유가증권.
  const char* kospi;
  // Path used when the market is 코스닥.
  const char* kosdaq;
};

// Stock requests use the m001/m003 families; index bars use m002/m004.
constexpr Endpoint kQuote{"/stock/m001/hoga_info", "/stock/m003/hoga_info"};
constexpr Endpoint kTrades{"/stock/m001/tick_info", "/stock/m003/tick_info"};
constexpr Endpoint kStockBars10s{"/stock/m001/intra_info", "/stock/m003/intra_info"};
constexpr Endpoint kStockBars1m{"/stock/m001/intra_date", "/stock/m003/intra_date"};
constexpr Endpoint kIndexBars{"/stock/m002/intra_info", "/stock/m004/intra_info"};

// The request functions send only to the endpoints of their own kind: the path is the one
// piece of the request URL a caller could otherwise choose.
void check_endpoint(PyObject* url, const Endpoint& endpoint) {
  // Returns only when url equals one of the two paths of this kind. For example, passing
  // "/stock/m001/tick_info" to _quote_stock raises a ValueError that names both hoga_info paths.
  Ref kospi = str(endpoint.kospi), kosdaq = str(endpoint.kosdaq);
  if (equals(url, kospi) || equals(url, kosdaq)) return;
  raise_text(PyExc_ValueError, "url=\"%S\" : url 인수는 \"%S\" 또는 \"%S\"이어야 합니다.", {url, kospi, kosdaq});
}

// The stock's endpoint by the market name of get_stock_market.
Ref market_endpoint(PyObject* market, const Endpoint& endpoint) {
  // Any other market value, such as an empty or unexpected name, goes to the ValueError below.
  if (equals(market, str(kKospi))) return str(endpoint.kospi);
  if (equals(market, str(kKosdaq))) return str(endpoint.kosdaq);
  raise_text(PyExc_ValueError, "market=\"%S\" : 알 수 없는 시장입니다", {market});
}

// One get_stock_market call per lookup; whatever that call raises passes through unchanged.
Ref stock_endpoint(Frame& f, PyObject* symbol, const Endpoint& endpoint) {
  Ref market = call(f.global(n_get_stock_market), {symbol});
  return market_endpoint(market.get(), endpoint);
}

// Every request payload starts as {"jcode": symbol}. The trade request adds dcnt and order, and
// the 1-minute stock request adds edate.
Ref jcode_payload(PyObject* symbol) {
  Ref payload = dict();
  set_item(payload, "jcode", symbol);
  return payload;
}

// ---- column_info ----

enum class Kind : uint8_t { Text, Int, Float, Price, DateTime, TimeOfDay };

// One output column: the service field code, the column name in the frame, and how its type is
// chosen.
struct Column {
  const char* code;
  const char* name;
  Kind kind;
};

// The entry types, looked up at call time as the module's own names.
struct EntryTypes {
  // text is the plain string "string", not a type object. The others are numpy.int64,
  // numpy.float64, and the datetime and time names the module imports.
  Ref text, int64, float64, datetime, time;
  Kind price;  // what Kind::Price stands for: Int for stocks, Float for indexes

  // The lookups run on every construction, through the module globals that exec_intra binds by
  // import.
  EntryTypes(Frame& f, Kind price_kind)
      : text(str("string")),
        int64(attr(f.global(n_np), n_int64)),
        float64(attr(f.global(n_np), n_float64)),
        datetime(f.global(n_datetime)),
        time(f.global(n_time)),
        price(price_kind) {}

  // Price resolves first to the price kind, so Price becomes int64 for stocks and float64 for
  // indexes. TimeOfDay takes the default branch, which gives time.
  H of(Kind kind) const {
    switch (kind == Kind::Price ? price : kind) {
      case Kind::Text: return text;
      case Kind::Int: return int64;
      case Kind::Float: return float64;
      case Kind::DateTime: return datetime;
      default: return time;
    }
  }
};

// Every column_info item is this three-tuple: (code, name, type).
Ref entry(const char* code, const char* name, H type) { return tuple({str(code), str(name), type}); }

// The -1 that PyList_Append returns on failure goes through check_int.
void append(PyObject* list, Ref item) { check_int(PyList_Append(list, item.get())); }

// N is deduced from the array, so the output keeps the table's order and length.
template <size_t N>
Ref column_info(const Column (&columns)[N], const EntryTypes& types) {
  Ref out = list({});
  for (const Column& c : columns) append(out.get(), entry(c.code, c.name, types.of(c.kind)));
  return out;
}

// Number of book levels; it sets the 40 per-level columns of the quote frame.
constexpr int kBookLevels = 10;

// ISIN and SYMBOL, then per level k the ask price, bid price, ask quantity and bid quantity
// (the k-th of the code runs F14501.., F14531.., F14511.., F14541..), then the ten-level totals.
Ref quote_column_info(Frame& f) {
  // Every quote column is int64 except ISIN and SYMBOL, which are text.
  EntryTypes types(f, Kind::Int);
  Ref out = list({entry("F16012", "ISIN", types.text), entry("F16013", "SYMBOL", types.text)});
  struct Run {
    int first_code;
    const char* name;
  };
  const Run runs[] = {{14501, "ASK"}, {14531, "BID"}, {14511, "ASKQTY"}, {14541, "BIDQTY"}};
  // Level 3, for example, gives F14503 ASK3, F14533 BID3, F14513 ASKQTY3 and F14543 BIDQTY3. The
  // whole list is 2 + 40 + 4 = 46 entries, and each code fits the 16-byte buffer.
  for (int level = 1; level <= kBookLevels; ++level) {
    for (const Run& run : runs) {
      char code[16], name[16];
      std::snprintf(code, sizeof code, "F%d", run.first_code + level - 1);
      std::snprintf(name, sizeof name, "%s%d", run.name, level);
      append(out.get(), entry(code, name, types.int64));
    }
  }
  // Each total has its own code; they do not follow the column order.
  const Column totals[] = {{"F14565", "ASKQTY", Kind::Int}, {"F14567", "BIDQTY", Kind::Int},
                           {"F14566", "ASKQTY_CHG", Kind::Int}, {"F14568", "BIDQTY_CHG", Kind::Int}};
  // The totals take the level prefixes without a level number (ASKQTY, BIDQTY), and they go after
  // the levels.
  for (const Column& c : totals) append(out.get(), entry(c.code, c.name, types.of(c.kind)));
  return out;
}

// Trade columns in frame order. The ASK, BID, ASKQTY and BIDQTY codes here are the level-1 codes
// of the quote book.
const Column kTradeColumns[] = {
    {"F16013", "SYMBOL", Kind::Text},     {"F16604", "SERIAL", Kind::Int},     {"F15312", "SESSION", Kind::Int},
    {"F30612", "TIME", Kind::Int},        {"F30613", "PRICE", Kind::Int},      {"F30615", "CHG", Kind::Int},
    {"F30616", "CHG_PCT", Kind::Float},   {"F30614", "CHG_TYPE", Kind::Int},   {"F30618", "VOLUME", Kind::Int},
    {"F30617", "VOLUME_ACC", Kind::Int},  {"F15023", "AMOUNT_ACC", Kind::Int}, {"F15022", "TRADE_TYPE", Kind::Int},
    {"F14501", "ASK", Kind::Int},         {"F14531", "BID", Kind::Int},        {"F14511", "ASKQTY", Kind::Int},
    {"F14541", "BIDQTY", Kind::Int},      {"F15028", "MARKETCAP", Kind::Int}};

// The intraday bar frame. The 10-second codes end in "_01", the 1-minute codes in "_02"; SYMBOL
// has one code for both, and TIME none (format_columns derives it from DATETIME, which must
// come first).
struct BarColumn {
  // Field code without its interval suffix.
  const char* stem;
  const char* name;
  Kind kind;
  // When true, the interval suffix is appended to the stem; when false, the stem is used as it
  // stands.
  bool suffixed;
};

// The Price columns (OPEN, HIGH, LOW, CLOSE, CHG) take the caller's price kind. VOLUME and AMOUNT
// stay Int even for indexes.
const BarColumn kBarColumns[] = {
    {"F20004", "DATETIME", Kind::DateTime, true}, {"F20044", "DATE", Kind::DateTime, true},
    {"", "TIME", Kind::TimeOfDay, false},         {"F16013", "SYMBOL", Kind::Text, false},
    {"F20005", "OPEN", Kind::Price, true},        {"F20006", "HIGH", Kind::Price, true},
    {"F20007", "LOW", Kind::Price, true},         {"F20008", "CLOSE", Kind::Price, true},
    {"F20010", "VOLUME", Kind::Int, true},        {"F20011", "AMOUNT", Kind::Int, true},
    {"F20012", "VOLUME_ACC", Kind::Int, true},    {"F20013", "AMOUNT_ACC", Kind::Int, true},
    {"F20019", "CHG", Kind::Price, true},         {"F20041", "CHG_PCT", Kind::Float, true},
    {"F20046", "CHG_TYPE", Kind::Int, true}};

// With suffix "_01", DATETIME becomes F20004_01 and SYMBOL stays F16013. Stock bars pass Kind::Int
// and index bars pass Kind::Float.
Ref bar_column_info(Frame& f, const char* suffix, Kind price) {
  EntryTypes types(f, price);
  Ref out = list({});
  for (const BarColumn& c : kBarColumns) {
    // PyUnicode_FromFormat joins stem and suffix; check handles the NULL it returns on failure.
    Ref code = c.suffixed ? check(PyUnicode_FromFormat("%s%s", c.stem, suffix)) : str(c.stem);
    append(out.get(), tuple({code, str(c.name), types.of(c.kind)}));
  }
  return out;
}

// All bar requests pass DATETIME as the sort key, along with the column list built for their
// interval.
Ref bars_request(Frame& f, PyObject* url, H payload, Ref column_info) {
  return call(f.global(n_call_api), {url, payload}, {{n_column_info, column_info}, {n_sort_key, str("DATETIME")}});
}

// How each column of the 10-second index bars goes into its 1-minute bar, in column order.
struct Aggregation {
  // Column name in the 10-second frame.
  const char* column;
  // Name of the pandas aggregation applied to that column within each minute bin.
  const char* how;
};

// DATETIME is not in this table because it becomes the resample index. OPEN takes the first value,
// HIGH the max, LOW the min, CLOSE the last, and VOLUME and AMOUNT are summed. TIME's "first" is
// overwritten afterwards by minute_bars.
const Aggregation kMinuteAggregation[] = {
    {"DATE", "last"},    {"TIME", "first"},   {"SYMBOL", "last"},     {"OPEN", "first"},
    {"HIGH", "max"},     {"LOW", "min"},      {"CLOSE", "last"},      {"VOLUME", "sum"},
    {"AMOUNT", "sum"},   {"VOLUME_ACC", "last"}, {"AMOUNT_ACC", "last"}, {"CHG", "last"},
    {"CHG_PCT", "last"}, {"CHG_TYPE", "last"}};

// ---- help texts ----

#define TARNIC_EXAMPLES(calls)      \
  "\n"                              \
  "    ##### 예제 코드\n"           \
  "\n"                              \
  "    >>> import tarnic as tn\n" calls

// The caution line with the four-space docstring indent; the Python-facing texts below use this
// indent throughout.
#define TARNIC_CAUTION "    <주의> 일중 시장정보의 경우 거래소 상황에 따라 원 데이터 자체가 일부 누락될 수 있습니다.\n"

// Header and separator rows of a three-column Markdown table: column name, meaning, data type.
#define TARNIC_COLUMNS_HEAD            \
  "    | 열 이름 | 뜻 | 데이터 타입 |\n" \
  "    |---|---|---|\n"

// #k turns the level into text, so TARNIC_QUOTE_LEVEL(3) yields the ASK3, BID3, ASKQTY3 and
// BIDQTY3 rows, in the same order quote_column_info builds them.
#define TARNIC_QUOTE_LEVEL(k)                    \
  "    | ASK" #k " | 매도호가" #k " | int64 |\n"   \
  "    | BID" #k " | 매수호가" #k " | int64 |\n"   \
  "    | ASKQTY" #k " | 매도호가잔량" #k " | int64 |\n" \
  "    | BIDQTY" #k " | 매수호가잔량" #k " | int64 |\n"

// The title is spliced in as a literal, so it must be a string literal, not a variable.
#define TARNIC_CHG_TYPE_TABLE(title) \
  "\n"                               \
  "    " title " 값의 의미\n"        \
  "\n"                               \
  "    | 값 | 뜻 |\n"                \
  "    |---|---|\n"                  \
  "    | 1 | 상한 |\n"               \
  "    | 2 | 상승 |\n"               \
  "    | 3 | 보합 |\n"               \
  "    | 4 | 하한 |\n"               \
  "    | 5 | 하락 |\n"               \
  "    | 6 | 기세상한 |\n"           \
  "    | 7 | 기세상승 |\n"           \
  "    | 8 | 기세하한 |\n"           \
  "    | 9 | 기세하락 |\n"

// price is the type text of the Price columns: "int64" for stocks and "float64" for indexes,
// matching the kind each request passes to bar_column_info.
#define TARNIC_BAR_COLUMNS(price)                       \
  TARNIC_COLUMNS_HEAD                                   \
  "    | DATETIME | 날짜와 시간 | datetime64[ns] |\n"   \
  "    | DATE | 날짜 | datetime64[ns] |\n"              \
  "    | TIME | 시간 | datetime.time |\n"               \
  "    | SYMBOL | 단축코드 | str |\n"                   \
  "    | OPEN | 시가 | " price " |\n"                   \
  "    | HIGH | 고가 | " price " |\n"                   \
  "    | LOW | 저가 | " price " |\n"                    \
  "    | CLOSE | 종가 | " price " |\n"                  \
  "    | VOLUME | 거래량 | int64 |\n"                   \
  "    | AMOUNT | 거래대금 | int64 |\n"                 \
  "    | VOLUME_ACC | 누적거래량 | int64 |\n"           \
  "    | AMOUNT_ACC | 누적거래대금 | int64 |\n"         \
  "    | CHG | 전일종가대비 등락 | " price " |\n"       \
  "    | CHG_PCT | 전일종가대비 등락률 | float64 |\n"   \
  "    | CHG_TYPE | 전일종가대비 등락구분 | int64 |\n"   \
  TARNIC_CHG_TYPE_TABLE("CHG_TYPE 전일종가대비 등락구분")

// States the binning that minute_bars performs: right-closed bins labelled by their left edge,
// with empty minutes kept.
#define TARNIC_INDEX_NOTES                                                                              \
  "    - DATETIME 오름차순으로 정렬.\n"                                                                  \
  "    - 1분 데이터는 10초 데이터를 1분 단위로 모아 만든다. DATETIME이 t인 1분 데이터는 t 다음부터\n"       \
  "      t + 1분까지(t + 1분 포함)의 10초 데이터를 모은 것이고, TIME은 t의 시각이다.\n"                    \
  "      10초 데이터가 없는 1분 구간의 행은 VOLUME과 AMOUNT가 0이고 나머지 값은 비어 있다(NaN).\n"

// Documents that any interval other than "1M" returns 10-second data, which is what
// index_request_body does.
#define TARNIC_INTERVAL_PARAM                                                          \
  "    :param str interval: 데이터 주기. \"10S\"는 10초, \"1M\"은 1분 데이터. 기본값은 \"1M\".\n" \
  "        \"1M\"이 아니면 10초 데이터를 반환한다.\n"

// The index return line is always followed by the bar table with float64 prices.
#define TARNIC_INDEX_RETURN                                              \
  "    :return pd.DataFrame: 업종 지수의 일중 시장정보. 컬럼은 아래의 표 참조\n" \
  "\n" TARNIC_BAR_COLUMNS("float64")

// Each text starts with a newline and ends with four spaces, so its lines share the docstring
// indent. The pieces are adjacent literals that the compiler joins into one string.
const char* const kDocQuoteStock =
    "\n"
    "    주식 종목의 호가 정보를 반환하는 함수\n"
    "\n"
    "    - API URL: /stock/m001/hoga_info, /stock/m003/hoga_info\n"
    "\n"
    "    :param str symbol: 주식 종목의 단축 종목코드\n"
    "    :return pd.Series: 10단계 매도·매수 호가와 호가잔량. 항목은 아래의 표 참조\n"
    "\n" TARNIC_COLUMNS_HEAD
    "    | ISIN | 종목코드 | str |\n"
    "    | SYMBOL | 종목 단축코드 | str |\n"
    TARNIC_QUOTE_LEVEL(1) TARNIC_QUOTE_LEVEL(2) TARNIC_QUOTE_LEVEL(3) TARNIC_QUOTE_LEVEL(4) TARNIC_QUOTE_LEVEL(5)
    TARNIC_QUOTE_LEVEL(6) TARNIC_QUOTE_LEVEL(7) TARNIC_QUOTE_LEVEL(8) TARNIC_QUOTE_LEVEL(9) TARNIC_QUOTE_LEVEL(10)
    "    | ASKQTY | 매도10단계호가잔량합 | int64 |\n"
    "    | BIDQTY | 매수10단계호가잔량합 | int64 |\n"
    "    | ASKQTY_CHG | 매도10단계호가잔량합직전대비 | int64 |\n"
    "    | BIDQTY_CHG | 매수10단계호가잔량합직전대비 | int64 |\n"
    TARNIC_EXAMPLES("    >>> tn.quote_stock(\"005930\")\n") "    ";

// The SESSION, TRADE_TYPE and CHG_TYPE tables describe the integer columns of the trade frame.
const char* const kDocTradeStock =
    "\n"
    "    주식 종목의 체결 틱데이터 정보를 반환하는 함수\n"
    "\n"
    "    - 종목별 저장 일련번호(SERIAL) 오름차순으로 정렬.\n"
    "    - API URL: /stock/m001/tick_info, /stock/m003/tick_info\n"
    "\n"
    "    :param str symbol: 주식 종목의 단축 종목코드\n"
    "    :param int count: 체결 데이터 개수 (양의 정수)\n"
    "    :param str loc: \"open\"이면 장 시작부터 count개의 체결,\n"
    "        \"last\"이면 가장 최근부터 거슬러 count개의 체결. 기본값은 \"last\"\n"
    "    :return pd.DataFrame: 당일 체결 틱데이터. 컬럼은 아래의 표 참조\n"
    "\n" TARNIC_COLUMNS_HEAD
    "    | SYMBOL | 종목 단축코드 | str |\n"
    "    | SERIAL | 종목별 저장 일련번호 | int64 |\n"
    "    | SESSION | 장구분 | int64 |\n"
    "    | TIME | 체결시간 | int64 |\n"
    "    | PRICE | 체결가 | int64 |\n"
    "    | CHG | 등락 | int64 |\n"
    "    | CHG_PCT | 등락율 | float64 |\n"
    "    | CHG_TYPE | 등락구분 | int64 |\n"
    "    | VOLUME | 거래량 (동시호가시에는 예상) | int64 |\n"
    "    | VOLUME_ACC | 누적거래량 (동시호가시에는 예상) | int64 |\n"
    "    | AMOUNT_ACC | 누적거래대금 (정규장만) | int64 |\n"
    "    | TRADE_TYPE | 체결성향 | int64 |\n"
    "    | ASK | 최우선매도호가 | int64 |\n"
    "    | BID | 최우선매수호가 | int64 |\n"
    "    | ASKQTY | 최우선매도호가잔량 | int64 |\n"
    "    | BIDQTY | 최우선매수호가잔량 | int64 |\n"
    "    | MARKETCAP | 시가총액 | int64 |\n"
    "\n"
    "    SESSION 장구분 값의 의미\n"
    "\n"
    "    | 값 | 뜻 |\n"
    "    |---|---|\n"
    "    | 0 | 장전 |\n"
    "    | 1 | 동시호가(예상체결가) |\n"
    "    | 2 | 접속 |\n"
    "    | 3 | 시간외단일가 동시 |\n"
    "    | 4 | 시간외단일 접속 |\n"
    "    | 5 | BuyIn동시 |\n"
    "    | 6 | BuyIn접속 |\n"
    "\n"
    "    TRADE_TYPE 체결성향 값의 의미\n"
    "\n"
    "    | 값 | 뜻 |\n"
    "    |---|---|\n"
    "    | 1 | B |\n"
    "    | 2 | BB |\n"
    "    | 3 | 동시 |\n"
    "    | 4 | S |\n"
    "    | 5 | SS |\n"
    "    | 9 | 대량 |\n"
    "    | 10 | 바스켓 |\n"
    "    | 11 | 신고대량 |\n"
    "    | 27 | 경매매 |\n"
    TARNIC_CHG_TYPE_TABLE("CHG_TYPE 등락구분")
    TARNIC_EXAMPLES("    >>> tn.trade_stock(\"005930\", 10)\n"
                    "    >>> tn.trade_stock(\"005930\", 10, \"open\")\n") "    ";

// Lists both 10-second and 1-minute endpoints, and notes that only today's date has 10-second
// data, as stock_bars_body enforces.
const char* const kDocIntraStock =
    "\n"
    "    주식 종목의 당일 일중(intraday) 시장정보를 반환하는 함수\n"
    "\n" TARNIC_CAUTION
    "\n"
    "    - DATETIME 오름차순으로 정렬.\n"
    "    - API URL: /stock/m001/intra_info, /stock/m003/intra_info (10초 데이터)\n"
    "    - API URL: /stock/m001/intra_date, /stock/m003/intra_date (1분 데이터)\n"
    "\n"
    "    :param str symbol: 주식 종목의 단축 종목코드\n"
    "    :param DATE_IN date: 조회일 (예: \"20230102\", \"2023-01-02\"). 생략하면 오늘.\n"
    "        10초 데이터는 오늘 날짜만 제공한다.\n"
    "    :param str interval: 데이터 주기. \"10S\"는 10초, \"1M\"은 1분 데이터. 기본값은 \"1M\"\n"
    "    :return pd.DataFrame: 주식 종목의 일중 시장정보. 컬럼은 아래의 표 참조\n"
    "\n" TARNIC_BAR_COLUMNS("int64")
    TARNIC_EXAMPLES("    >>> tn.intra_stock(\"005930\")\n"
                    "    >>> tn.intra_stock(\"005930\", interval=\"10S\")\n"
                    "    >>> tn.intra_stock(\"035720\", \"2024-01-02\")\n") "    ";

// Names only the KOSPI index endpoint that kospi_index_body uses.
const char* const kDocIntraKospiIndex =
    "\n"
    "    거래소 업종 지수의 당일 일중(intraday) 시장정보를 반환하는 함수\n"
    "\n" TARNIC_CAUTION
    "\n" TARNIC_INDEX_NOTES
    "    - API URL: /stock/m002/intra_info\n"
    "\n"
    "    :param str symbol: 유가증권시장 업종 지수코드\n" TARNIC_INTERVAL_PARAM TARNIC_INDEX_RETURN
    TARNIC_EXAMPLES("    >>> tn.intra_kospi_index(\"1001\")\n"
                    "    >>> tn.intra_kospi_index(\"1001\", \"10S\")\n") "    ";

// Names only the KOSDAQ index endpoint that kosdaq_index_body uses.
const char* const kDocIntraKosdaqIndex =
    "\n"
    "    코스닥 업종 지수의 당일 일중(intraday) 시장정보를 반환하는 함수\n"
    "\n" TARNIC_CAUTION
    "\n" TARNIC_INDEX_NOTES
    "    - API URL: /stock/m004/intra_info\n"
    "\n"
    "    :param str symbol: 코스닥시장 업종 지수코드\n" TARNIC_INTERVAL_PARAM TARNIC_INDEX_RETURN
    TARNIC_EXAMPLES("    >>> tn.intra_kosdaq_index(\"2001\")\n"
                    "    >>> tn.intra_kosdaq_index(\"2001\", \"10S\")\n") "    ";

// Lists both index endpoints, because intra_index sends to either one depending on market.
const char* const kDocIntraIndex =
    "\n"
    "    업종 지수의 당일 일중(intraday) 시장정보를 반환하는 함수\n"
    "\n" TARNIC_CAUTION
    "\n" TARNIC_INDEX_NOTES
    "    - API URL: /stock/m002/intra_info, /stock/m004/intra_info\n"
    "\n"
    "    :param str market: 시장. \"유가증권\" 또는 \"코스닥\"\n"
    "    :param str symbol: 업종 지수코드\n" TARNIC_INTERVAL_PARAM TARNIC_INDEX_RETURN
    TARNIC_EXAMPLES("    >>> tn.intra_index(\"유가증권\", \"1001\")\n"
                    "    >>> tn.intra_index(\"코스닥\", \"2001\", \"10S\")\n") "    ";

// ---- parameters ----

constexpr const char* kInterval = "Literal['10S', '1M']";

namespace quote_request {
// Each Arg value is the slot of that argument in the call frame, and kCount sizes its param_table.
enum Arg : size_t { url, symbol, kCount };
const Param params[] = {{"url", "str", Check::Str}, {"symbol", "str", Check::Str}};
}  // namespace quote_request

namespace quote {
enum Arg : size_t { symbol, kCount };
const Param params[] = {{"symbol", "str", Check::Str}};
}  // namespace quote

namespace trade_request {
// order is the text "ASC" or "DESC" that trade_body derives from loc.
enum Arg : size_t { url, symbol, count, order, kCount };
const Param params[] = {{"url", "str", Check::Str}, {"symbol", "str", Check::Str}, {"count", "int", Check::Int},
                        {"order", "str", Check::Str}};
}  // namespace trade_request

namespace trade {
// Only loc has a default; symbol and count are required.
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
// date has no check and no default, so _intra_stock_1m requires it. intra_stock passes its own
// date through, which may be None.
const Param params[] = {{"url", "str", Check::Str}, {"symbol", "str", Check::Str}, {"date", "DATE_IN"}};
}  // namespace stock_1m_request

namespace stock_bars {
enum Arg : size_t { symbol, date, interval, kCount };
// interval has no type check here; stock_bars_body accepts only "10S" and "1M" and raises on
// anything else.
const Param params[] = {{"symbol", "str", Check::Str},
                        {"date", "DATE_IN", Check::None, Default::none()},
                        {"interval", kInterval, Check::None, Default::text("1M")}};
}  // namespace stock_bars

namespace index_request {
// The interval defaults to "1M", the same default as the public index functions.
enum Arg : size_t { url, symbol, interval, kCount };
const Param params[] = {{"url", "str", Check::Str}, {"symbol", "str", Check::Str},
                        {"interval", kInterval, Check::None, Default::text("1M")}};
}  // namespace index_request

namespace market_index {
enum Arg : size_t { symbol, interval, kCount };
const Param params[] = {{"symbol", "str", Check::Str}, {"interval", kInterval, Check::None, Default::text("1M")}};
}  // namespace market_index

namespace any_index {
enum Arg : size_t { market, symbol, interval, kCount };
const Param params[] = {{"market", "str", Check::Str}, {"symbol", "str", Check::Str},
                        {"interval", kInterval, Check::None, Default::text("1M")}};
}  // namespace any_index

// ---- current quote ----

Ref quote_request_body(Frame& f) {
  PyObject* url = f[quote_request::url];
  check_endpoint(url, kQuote);
  Ref payload = jcode_payload(f[quote_request::symbol]);
  // The quote request passes no sort_key, unlike the trade and bar requests.
  Ref df = call(f.global(n_call_api), {url, payload}, {{n_column_info, quote_column_info(f)}});
  // One row becomes the quote series (named 0); several rows stay a frame.
  return method(df, n_squeeze);
}

// The request goes through the module global _quote_stock, so check_endpoint runs on the URL
// chosen here as well.
Ref quote_body(Frame& f) {
  PyObject* symbol = f[quote::symbol];
  Ref url = stock_endpoint(f, symbol, kQuote);
  return call(f.global(n_quote_request), {url, symbol});
}

// ---- latest trades ----

Ref trade_request_body(Frame& f) {
  PyObject* url = f[trade_request::url];
  check_endpoint(url, kTrades);
  Ref payload = jcode_payload(f[trade_request::symbol]);
  // dcnt carries the number of trades and order their direction.
  set_item(payload, "dcnt", f[trade_request::count]);
  set_item(payload, "order", f[trade_request::order]);
  Ref columns = column_info(kTradeColumns, EntryTypes(f, Kind::Int));
  // The trade frame is keyed by SERIAL instead of DATETIME.
  return call(f.global(n_call_api), {url, payload}, {{n_column_info, columns}, {n_sort_key, str("SERIAL")}});
}

Ref trade_body(Frame& f) {
  PyObject* symbol = f[trade::symbol];
  PyObject* count = f[trade::count];
  PyObject* loc = f[trade::loc];
  Ref zero = integer(0);
  // Zero or a negative count raises ValueError before any request is made; for example, count=0 is
  // rejected.
  if (check_int(PyObject_RichCompareBool(count, zero.get(), Py_LE))) raise_utf8(PyExc_ValueError, "count는 양의 정수");
  bool last = equals(loc, str("last"));
  if (!last && !equals(loc, str("open"))) raise_utf8(PyExc_ValueError, "loc는 문자열 open 또는 last");
  // "last" becomes DESC, counting back from the newest trade; "open" becomes ASC, counting from
  // the start of the session.
  Ref order = str(last ? "DESC" : "ASC");
  // The market is looked up only after count and loc have passed their checks.
  Ref url = stock_endpoint(f, symbol, kTrades);
  return call(f.global(n_trade_request), {url, symbol, count, order});
}

// ---- stock intraday bars ----

Ref stock_10s_request_body(Frame& f) {
  PyObject* url = f[stock_10s_request::url];
  check_endpoint(url, kStockBars10s);
  Ref payload = jcode_payload(f[stock_10s_request::symbol]);
  // The 10-second fields use the "_01" suffix, with int64 prices.
  return bars_request(f, url, payload, bar_column_info(f, "_01", Kind::Int));
}

Ref stock_1m_request_body(Frame& f) {
  PyObject* url = f[stock_1m_request::url];
  check_endpoint(url, kStockBars1m);
  // _date2dt accepts the forms the help text lists, so "2024-01-02" and "20240102" both become
  // edate "20240102". A None date becomes today.
  Ref day = call(f.global(n_date2dt), {f[stock_1m_request::date]});
  Ref edate = method(day, n_strftime, {str("%Y%m%d")});
  Ref payload = jcode_payload(f[stock_1m_request::symbol]);
  set_item(payload, "edate", edate);
  return bars_request(f, url, payload, bar_column_info(f, "_02", Kind::Int));
}

Ref stock_bars_body(Frame& f) {
  PyObject* symbol = f[stock_bars::symbol];
  PyObject* date = f[stock_bars::date];
  PyObject* interval = f[stock_bars::interval];
  // The market first: an unknown code is the error, whatever the date and the interval.
  Ref market = call(f.global(n_get_stock_market), {symbol});
  // An omitted date counts as today, so the 10-second data stays available without a date.
  bool today = true;
  if (!is_none(date)) {
    Ref day = call(f.global(n_date2dt), {date});
    // Today in Korea, as every date of the package (_date2dt of None), whatever the machine's
    // time zone: the service's day is Korea's.
    Ref korea_today = call(f.global(n_date2dt), {Py_None});
    // The comparison result is converted to a C bool with truth; a failed comparison goes through
    // check.
    today = truth(check(PyObject_RichCompare(day.get(), korea_today.get(), Py_EQ)));
  }
  // "10S" on any past date is rejected before a request is made.
  if (equals(interval, str("10S"))) {
    if (!today) raise_utf8(PyExc_ValueError, "과거일자는 10초 데이터를 제공하지 않음");
    return call(f.global(n_stock_10s_request), {market_endpoint(market.get(), kStockBars10s), symbol});
  }
  // The original date is passed on, not day, so _intra_stock_1m converts it again with _date2dt.
  if (equals(interval, str("1M")))
    return call(f.global(n_stock_1m_request), {market_endpoint(market.get(), kStockBars1m), symbol, date});
  raise_utf8(PyExc_ValueError, "interval 인수는 \"10S\", \"1M\" 두 가지만 가능.");
}

// ---- index intraday bars ----

// 1-minute bars of 10-second bars: bins closed on the right and labelled by their left edge,
// every minute from the first bin to the last, also a minute without 10-second rows. The
// first bin, which holds the opening rows, is kept.
Ref minute_bars(H ten_second) {
  // DATETIME becomes the index that resample bins on.
  Ref by_time = method(ten_second, n_set_index, {str("DATETIME")});
  // With right-closed one-minute bins, the rows after 09:00:00 up to and including 09:01:00 form
  // the 09:00 bar. A row stamped exactly 09:00:00 falls into the 08:59 bar.
  Ref bins = method(by_time, n_resample, {str("1min")}, {{n_closed, str("right")}});
  Ref how = dict();
  // The aggregation dict is rebuilt from kMinuteAggregation on every call.
  for (const Aggregation& a : kMinuteAggregation) set_item(how, a.column, str(a.how));
  // reset_index turns the bin labels back into a DATETIME column, placed first.
  Ref bars = method(method(bins, n_agg, {how}), n_reset_index);
  // TIME is taken from each bin's label, which replaces the first 10-second TIME in the bin. Empty
  // minutes therefore still get a TIME.
  set_item(bars, "TIME", attr(attr(item(bars, "DATETIME"), n_dt), n_time));
  return bars;
}

Ref index_request_body(Frame& f) {
  PyObject* url = f[index_request::url];
  check_endpoint(url, kIndexBars);
  Ref payload = jcode_payload(f[index_request::symbol]);
  // Index bars are always fetched at 10 seconds, with float64 prices; the minute bars are computed
  // here.
  Ref df = bars_request(f, url, payload, bar_column_info(f, "_01", Kind::Float));
  // Only the exact text "1M" is resampled; any other interval returns the 10-second frame
  // unchanged.
  if (equals(f[index_request::interval], str("1M"))) return minute_bars(df);
  return df;
}

// The interval goes as a keyword; symbol and the fixed URL are positional.
Ref market_index_bars(Frame& f, const char* url) {
  return call(f.global(n_index_request), {str(url), f[market_index::symbol]},
              {{n_interval, f[market_index::interval]}});
}

Ref kospi_index_body(Frame& f) { return market_index_bars(f, kIndexBars.kospi); }
Ref kosdaq_index_body(Frame& f) { return market_index_bars(f, kIndexBars.kosdaq); }

Ref any_index_body(Frame& f) {
  PyObject* market = f[any_index::market];
  PyObject* symbol = f[any_index::symbol];
  PyObject* interval = f[any_index::interval];
  // Dispatches through the public module globals, so the call goes through their own argument
  // handling.
  if (equals(market, str(kKospi))) return call(f.global(n_intra_kospi_index), {symbol, interval});
  if (equals(market, str(kKosdaq))) return call(f.global(n_intra_kosdaq_index), {symbol, interval});
  raise_text(PyExc_ValueError, "market=\"%S\" : market 인수는 \"유가증권\" 또는 \"코스닥\"이어야 합니다.", {market});
}

// ---- function declarations ----

const FunctionDecl quote_request_decl{"_quote_stock", param_table<quote_request::kCount>(quote_request::params),
                                      "pd.Series", nullptr, quote_request_body};
const FunctionDecl quote_decl{"quote_stock", param_table<quote::kCount>(quote::params), "pd.Series", kDocQuoteStock,
                              quote_body};
const FunctionDecl trade_request_decl{"_trade_stock", param_table<trade_request::kCount>(trade_request::params),
                                      "pd.DataFrame", nullptr, trade_request_body};
const FunctionDecl trade_decl{"trade_stock", param_table<trade::kCount>(trade::params), "pd.DataFrame",
                              kDocTradeStock, trade_body};
const FunctionDecl stock_10s_request_decl{"_intra_stock_10s",
                                          param_table<stock_10s_request::kCount>(stock_10s_request::params),
                                          "pd.DataFrame", nullptr, stock_10s_request_body};
const FunctionDecl stock_1m_request_decl{"_intra_stock_1m",
                                         param_table<stock_1m_request::kCount>(stock_1m_request::params),
                                         "pd.DataFrame", nullptr, stock_1m_request_body};
const FunctionDecl stock_bars_decl{"intra_stock", param_table<stock_bars::kCount>(stock_bars::params),
                                   "pd.DataFrame", kDocIntraStock, stock_bars_body};
const FunctionDecl index_request_decl{"_intra_index", param_table<index_request::kCount>(index_request::params),
                                      "pd.DataFrame", nullptr, index_request_body};
const FunctionDecl kospi_index_decl{"intra_kospi_index", param_table<market_index::kCount>(market_index::params),
                                    "pd.DataFrame", kDocIntraKospiIndex, kospi_index_body};
const FunctionDecl kosdaq_index_decl{"intra_kosdaq_index", param_table<market_index::kCount>(market_index::params),
                                     "pd.DataFrame", kDocIntraKosdaqIndex, kosdaq_index_body};
const FunctionDecl any_index_decl{"intra_index", param_table<any_index::kCount>(any_index::params), "pd.DataFrame",
                                  kDocIntraIndex, any_index_body};

// The imports bind the globals the bodies look up when called, such as call_api, np, _date2dt and
// get_stock_market.
void exec_intra(Module& m) {
  m.set_doc("tarnic.data.stock.intra 모듈: 주식 종목의 호가, 체결, 일중 시장정보와 업종 지수의 일중 시장정보를 제공한다.");
  m.set("__module_order__", integer(3));
  // __all__ lists only the six public functions; the underscore request functions are left out.
  m.set_all({"intra_stock", "quote_stock", "trade_stock", "intra_index", "intra_kospi_index", "intra_kosdaq_index"});
  m.import_as("datetime", "dt");
  m.from_import("datetime", {"datetime", "time"});
  m.from_import("typing", {"Literal"});
  m.import_as("numpy", "np");
  m.import_as("pandas", "pd");
  m.from_import("tarnic._utils", {"DATE_IN", "_date2dt"});
  m.from_import("tarnic.data._core_", {"call_api"});
  m.from_import("tarnic.data.stock.symbol", {"get_stock_market"});

  // Each request function is defined just before the public function that calls it.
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

TARNIC_MODULE(intra, exec_intra)
