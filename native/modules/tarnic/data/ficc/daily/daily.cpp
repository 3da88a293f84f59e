// tarnic.data.ficc.daily: daily FX swap data, one request per call (nothing is cached).
#include "tarnic/runtime.hpp"

using namespace tarnic;

namespace {

const Name n_call_api("call_api"), n_np("np"), n_datetime("datetime"), n_float64("float64"), n_int64("int64"),
    n_date2dt_startend("_date2dt_startend"), n_strftime("strftime"), n_column_info("column_info"),
    n_sort_key("sort_key");

// One column_info entry: the service's field code, the frame column it becomes, and the type
// format_columns converts that column to.
Ref entry(const char* code, const char* name, H type) { return tuple({str(code), str(name), type}); }

// Dates go in the payload as %Y%m%d text: a four-digit year, then a two-digit month and day, with
// no separators.
Ref ymd(H day) { return method(day, n_strftime, {str("%Y%m%d")}); }

namespace fx_swap {
// Positions of the arguments in the frame; kCount sizes the parameter table.
enum Arg : size_t { symbol, start_date, end_date, kCount };
const Param params[] = {{"symbol", "str", Check::Str},
                        {"start_date", "DATE_IN", Check::None, Default::none()},
                        {"end_date", "DATE_IN", Check::None, Default::none()}};
}  // namespace fx_swap

Ref daily_fx_swap_body(Frame& f) {
  Ref url = str("/bond/m026/hist_info");

  // _date2dt_startend turns the two date arguments into the first and last day of the window;
  // unpack_exact raises unless exactly two values come back.
  Ref window = call(f.global(n_date2dt_startend), {f[fx_swap::start_date], f[fx_swap::end_date]});
  Ref dates[2];
  unpack_exact(window.get(), dates, 2);

  Ref payload = dict();
  set_item(payload, "jcode", f[fx_swap::symbol]);
  set_item(payload, "sdate", ymd(dates[0]));
  set_item(payload, "edate", ymd(dates[1]));

  Ref np = f.global(n_np);
  Ref f64 = attr(np, n_float64);
  Ref string = str("string");
  // Fourteen columns in the order given. Every price, change and volume field becomes float64, and
  // MATURITY is the only integer column, so a maturity outside int64 is refused instead of
  // wrapped.
  Ref column_info = list({entry("F12506", "DATE", f.global(n_datetime)), entry("F16013", "SYMBOL", string),
                          entry("F15009", "OPEN", f64), entry("F15010", "HIGH", f64),
                          entry("F15011", "LOW", f64), entry("F15001", "CLOSE", f64),
                          entry("F15174", "AVG", f64), entry("F15015", "VOLUME", f64),
                          entry("F15472", "CHG", f64), entry("F15004", "CHG_PCT", f64),
                          entry("F14501", "ASK", f64), entry("F14763", "MID", f64),
                          entry("F14531", "BID", f64), entry("F16228", "MATURITY", attr(np, n_int64))});

  // Sorted on DATE, ascending by call_api's default. call_api raises on an empty answer, so no
  // empty frame comes back.
  return call(f.global(n_call_api), {url, payload}, {{n_column_info, column_info}, {n_sort_key, str("DATE")}});
}

const FunctionDecl daily_fx_swap_decl{
    "daily_fx_swap",
    param_table<fx_swap::kCount>(fx_swap::params),
    "pd.DataFrame",
    "\n"
    "    외환스왑 일간정보를 반환하는 함수\n"
    "\n"
    "    :param str symbol: 외환스왑 종목 코드\n"
    "    :param DATE_IN start_date: 조회 시작일 문자열.\n"
    "        생략하면 조회 종료일로부터 1년 전 날짜.\n"
    "    :param DATE_IN end_date: 조회 종료일 문자열.\n"
    "        생략하면 함수를 호출한 시점의 날짜.\n"
    "    :return pd.DataFrame: 외환스왑 일간정보.\n"
    "        컬럼은 아래의 표 참조\n"
    "\n"
    "    | 필드명 | 의미 | 타입 |\n"
    "    |---|---|---|\n"
    "    | DATE | 날짜 | datetime |\n"
    "    | SYMBOL | 종목코드 | str |\n"
    "    ",
    daily_fx_swap_body};

// The body finds np, datetime, _date2dt_startend and call_api through the module globals set here,
// so dropping one of these imports breaks each call rather than the import.
void exec_daily(Module& m) {
  m.set_doc("tarnic.data.ficc.daily 모듈: 외환스왑 일간 시장정보를 제공한다.");
  m.set("__module_order__", integer(4));
  m.set_all({"daily_fx_swap"});
  m.from_import("datetime", {"datetime"});
  m.import_as("numpy", "np");
  m.import_as("pandas", "pd");
  m.from_import("tarnic._utils", {"_date2dt_startend"});
  m.from_import("tarnic.data._core_", {"call_api"});
  m.from_import("tarnic.types", {"DATE_IN"});
  m.def(daily_fx_swap_decl);
}

}  // namespace

TARNIC_MODULE(daily, exec_daily)
