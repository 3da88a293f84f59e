// tarnic.data.ficc.daily: the function and the module body (see daily.hpp).
#include "daily.hpp"

#include "data/columns.hpp"
#include "data/tables.hpp"
#include "tarnic/runtime.hpp"

using namespace tarnic;

namespace {

const Name n_call_api("call_api"), n_date2dt_startend("_date2dt_startend"), n_strftime("strftime"),
    n_column_info("column_info"), n_sort_key("sort_key");

// Turns a window day into the eight-digit %Y%m%d text the payload carries.
Ref ymd(Borrowed day) { return method(day, n_strftime, {str("%Y%m%d")}); }

namespace fx_swap {
enum Arg : size_t { symbol, start_date, end_date, kCount };
// The date arguments pass unchecked here; _date2dt_startend decides what it accepts, None
// included.
const Param params[] = {{"symbol", "str", Check::Str},
                        {"start_date", "DATE_IN", Check::Any, Default::none()},
                        {"end_date", "DATE_IN", Check::Any, Default::none()}};
}  // namespace fx_swap

// Builds the request payload from the symbol and the date window, then leaves fetching, the
// empty-answer check and column formatting to call_api.
Ref daily_fx_swap_body(Args& args) {
  Ref url = str("/bond/m026/hist_info");

  Ref window = call(args.global(n_date2dt_startend), {args[fx_swap::start_date], args[fx_swap::end_date]});
  Ref dates[2];
  unpack_exact(window.get(), dates, 2);

  Ref payload = dict();
  set_item(payload, "jcode", args[fx_swap::symbol]);
  set_item(payload, "sdate", ymd(dates[0]));
  set_item(payload, "edate", ymd(dates[1]));

  // Built from the shared fx_swap_columns table, so the returned columns follow that table.
  Ref column_info = data::column_info(args, data::fx_swap_columns());
  // call_api is looked up in the module globals at each call, as imported by exec_daily.
  return call(args.global(n_call_api), {url, payload}, {{n_column_info, column_info}, {n_sort_key, str("DATE")}});
}

const FunctionDecl daily_fx_swap_decl{"daily_fx_swap", param_table<fx_swap::kCount>(fx_swap::params), "pd.DataFrame",
                                      fx::kDailyFxSwapDoc, daily_fx_swap_body};

void exec_daily(Module& m) {
  // The help texts come from daily.hpp; the globals set below are the names the body reads at call
  // time.
  m.set_doc(fx::kModuleDoc);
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
