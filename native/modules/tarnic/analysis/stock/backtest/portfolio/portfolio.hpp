// The portfolio daily backtest (module tarnic.analysis.stock.backtest.portfolio), in parts:
//
//   module.cpp   the declarations of the four functions and the module body
//   docs.cpp     the help texts
//   fill.cpp     filling a stock's result frame to the portfolio calendar
//   total.cpp    the total frame of the portfolio
//   day.cpp      one portfolio day, its rules over a store: order checks, the shared cash,
//                stepping, then the calendar, filling and the total
//   update.cpp   the day update: the day on the dictionaries of frames (DictStore)
//   state.cpp    a run's books and the day on them (BooksDay)
//   stretch.cpp  a stock's untouched days kept on the books until they are written (Stretch),
//                and the writer of the rows carried from a stock's last row
//   load.cpp     a run's books read back from the dictionaries of a day
//   run.cpp      full runs over an order frame or an order function
//
// Every stock is stepped by the single-stock update with no starting cash and loans allowed; the
// shared cash account, its refusals, the common calendar and the total belong to this module.
#pragma once
#include "backtest/engine.hpp"
#include "backtest/accounting/fill.hpp"
#include "backtest/accounting/total.hpp"
#include "tarnic/runtime.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnic::portfolio {

namespace bt = tarnic::backtest;
// The engine's reading of frames into columns.
using bt::float_column;
using bt::money_column;
using bt::ns_column;
using bt::ns_series;
using bt::price_column;
using bt::PriceValue;
using bt::row_count;
using bt::tolist_checked;

// ---- arguments ----

namespace fill_args {
enum Arg : size_t { df_result, df_position, dates, use_notadj, kCount };
inline const Param params[] = {{"df_result", "pd.DataFrame"},
                               {"df_position", "pd.DataFrame"},
                               {"dates", "list[DATE_IN]", Check::List},
                               bt::param::flag("use_notadj")};
constexpr size_t kKeywordOnly = 1;
}  // namespace fill_args

namespace total_args {
enum Arg : size_t { dict_df_result, init_cash, kCount };
inline const Param params[] = {{"dict_df_result", "dict[str, pd.DataFrame]", Check::Dict},
                               {"init_cash", "int", Check::Int}};
}  // namespace total_args

namespace update_args {
enum Arg : size_t {
  symbols_and_orders, date, dict_df_result, dict_df_position, init_cash, trade_close, allow_loan,
  broker_fee_percent, exchange_fee_percent, trade_tax_percent, slippage_tick, use_notadj, logger, logname,
  logpath, loglevel, return_logger, kCount
};
inline const Param params[] = {
    {"symbols_and_orders", "list[tuple[str, int]]", Check::List},
    {"date", "DATE_IN"},
    {"dict_df_result", "Optional[dict[str, pd.DataFrame]]", Check::DictOrNone, Default::none()},
    {"dict_df_position", "Optional[dict[str, pd.DataFrame]]", Check::DictOrNone, Default::none()},
    bt::param::init_cash(),
    bt::param::flag("trade_close"),
    bt::param::flag("allow_loan"),
    bt::param::broker_fee_percent(),
    bt::param::exchange_fee_percent(),
    bt::param::trade_tax_percent(),
    bt::param::slippage_tick(),
    bt::param::flag("use_notadj"),
    bt::param::logger(),
    bt::param::logname(),
    bt::param::logpath(),
    bt::param::loglevel(),
    bt::param::return_logger()};
}  // namespace update_args

namespace run_args {
enum Arg : size_t {
  order, start_date, end_date, init_cash, close_on_end, allow_loan, broker_fee_percent, exchange_fee_percent,
  trade_tax_percent, slippage_tick, return_position, use_notadj, logger, logname, logpath, loglevel,
  return_logger, kCount
};
inline const Param params[] = {
    {"order",
     "Union[pd.DataFrame, Callable[[dt.datetime, dict[str, pd.DataFrame], dict[str, pd.DataFrame], logging.Logger], "
     "list[tuple[str, int]]]]"},
    {"start_date", "DATE_IN", Check::Any, Default::none()},
    {"end_date", "DATE_IN", Check::Any, Default::none()},
    bt::param::init_cash(),
    bt::param::flag("close_on_end"),
    bt::param::flag("allow_loan"),
    bt::param::broker_fee_percent(),
    bt::param::exchange_fee_percent(),
    bt::param::trade_tax_percent(),
    bt::param::slippage_tick(),
    bt::param::flag("return_position"),
    bt::param::flag("use_notadj"),
    bt::param::logger(),
    bt::param::logname(),
    bt::param::logpath(),
    bt::param::loglevel(),
    bt::param::return_logger()};
}  // namespace run_args

Ref fill_body(Args& args);
Ref total_body(Args& args);
Ref update_body(Args& args);
// One portfolio day on the arguments of the day update (`args`); with `close_held` (the closing day
// of a run) `trade_close` reaches every held stock, not only the ordered ones.
Ref update_day(Args& args, bool close_held);
Ref run_body(Args& args);

extern const char* const kUpdateDoc;
extern const char* const kRunDoc;
extern const FunctionDecl fill_decl, total_decl, update_decl, run_decl;

// ---- names and texts ----

inline const Name n_pd("pd"), n_np("np"), n_warnings("warnings"), n_warn("warn"), n_info("info"),
    n_warning("warning"), n_get_logger("get_logger"), n__date2dt("_date2dt"),
    n__get_stock_symbols("_get_stock_symbols"), n_daily_stock("daily_stock"),
    n_calc_init_cash_from_df_result("calc_init_cash_from_df_result"), n_EMPTY_DF_RESULT("EMPTY_DF_RESULT"),
    n_EMPTY_DF_POSITION("EMPTY_DF_POSITION"), n_TarnicInvalidSymbol("TarnicInvalidSymbol"),
    n_TarnicDuplicatedSymbolInPort("TarnicDuplicatedSymbolInPort"), n_TarnicNotAllowLoan("TarnicNotAllowLoan"),
    n_TarnicWarning("TarnicWarning"), n_backtest_update_stock_daily("backtest_update_stock_daily"),
    n_backtest_update_stock_port_daily("backtest_update_stock_port_daily"),
    n_interpolate_df_result("interpolate_df_result"), n_calc_df_result_total("calc_df_result_total"),
    n_copy("copy"), n_strftime("strftime"), n_iloc("iloc"), n_columns("columns"), n_dtype("dtype"),
    n_astype("astype"), n_reset_index("reset_index"), n_drop("drop"), n_unique("unique"), n_sum("sum"),
    n_min("min"), n_max("max"), n_DATE("DATE"), n_Timestamp("Timestamp"), n_value("value"),
    n_to_pydatetime("to_pydatetime"), n_date("date"), n_use_notadj("use_notadj"), n_logger("logger");

constexpr const char* kTotalKey = "TOTAL";
using bt::kInvalidSymbol;
using bt::kLoan;
constexpr const char* kDuplicatedSymbol = "중복된 주식 종목 단축코드: ";
constexpr const char* kNoClose = "종가 없음, 직전 종가로 평가: ";
constexpr const char* kLookupFailed = "종가 조회 실패, 직전 종가로 평가: ";
constexpr const char* kNoTradingDay = "거래일이 아닌 날짜의 주문 무시: ";
constexpr const char* kEmptyCalendar = "백테스트 기간에 거래일이 존재하지 않음";
constexpr const char* kNoOrderDate = "주문 데이터프레임에 유효한 날짜가 없음";

// ---- the names a day looks up ----

// The module's names that a day on the engine's books stands in for, and those it calls as the
// day on the dictionaries does; with the single-stock update's own (bt::stock_update_names, on
// its module's namespace), they decide whether a day may run on the books.
bt::DayNames& day_names();
// The names a full run looks up on a day: the day update itself, while it is the module's own,
// runs on the books.
bt::DayNames& run_names();

// ---- helpers shared by the parts ----

using bt::concat;                    // str + str
using bt::text_of;                   // str(value)
using bt::date_object;               // datetime.date
using bt::days_of_date;              // days since 1970 of a date
Ref timestamp_of_day(Args& args, int64_t days);  // pd.Timestamp of the midnight
bool is_total_key(PyObject* key);    // key == "TOTAL"
using bt::make_logger;
// A warning of the category named `category` (a module global, but for TarnicWarning, taken from
// tarnic.types) and its log line: `head` (a dated "[...] " or empty), the category's name in angle
// brackets, the message.
void warn_and_log(Args& args, PyObject* logger, Borrowed message, const Name& category, const std::string& head);

}  // namespace tarnic::portfolio
