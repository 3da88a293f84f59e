// The declarations of the four portfolio functions, the helpers the parts share, and the module
// body in its order: __all__, the standard library, numpy and pandas, the package names, the
// backtest modules, then the functions.
#include "portfolio.hpp"
#include "state.hpp"

#include "tarnic/array.hpp"
#include "tarnic/datetime.hpp"

namespace tarnic::portfolio {

const FunctionDecl fill_decl{"interpolate_df_result",
                             param_table<fill_args::kCount>(fill_args::params),
                             "pd.DataFrame",
                             nullptr,
                             fill_body,
                             /*varargs=*/false,
                             fill_args::kKeywordOnly};

const FunctionDecl total_decl{"calc_df_result_total", param_table<total_args::kCount>(total_args::params),
                              "pd.DataFrame", nullptr, total_body};

const FunctionDecl update_decl{
    "backtest_update_stock_port_daily", param_table<update_args::kCount>(update_args::params),
    "tuple[dict[str, pd.DataFrame], dict[str, pd.DataFrame]] | tuple[dict[str, pd.DataFrame], "
    "dict[str, pd.DataFrame], logging.Logger]",
    kUpdateDoc, update_body};

const FunctionDecl run_decl{
    "backtest_stock_port_daily", param_table<run_args::kCount>(run_args::params),
    "Union[dict[str, pd.DataFrame], tuple[dict[str, pd.DataFrame], dict[str, pd.DataFrame]], "
    "tuple[dict[str, pd.DataFrame], logging.Logger], tuple[dict[str, pd.DataFrame], dict[str, pd.DataFrame], "
    "logging.Logger]]",
    kRunDoc, run_body};

// ---- shared helpers ----

Ref timestamp_of_day(Args& args, int64_t days) {
  return call(attr(args.global(n_pd), n_Timestamp), {integer(mul_i64(days, bt::kNsPerDay))});
}

bool is_total_key(PyObject* key) {
  if (PyUnicode_CheckExact(key)) return PyUnicode_CompareWithASCIIString(key, kTotalKey) == 0;
  return equals(key, str(kTotalKey));
}

void warn_and_log(Args& args, PyObject* logger, Borrowed message, const Name& category, const std::string& head) {
  // The categories of refused orders are names of the module; the common category of what the
  // filling reports is not among them and is taken from its own module at use.
  Ref klass = &category == &n_TarnicWarning ? attr(import_module("tarnic.types"), category) : args.global(category);
  call(attr(args.global(n_warnings), n_warn), {message, klass});
  if (!logger || is_none(logger)) return;
  Ref line = concat(str(head + "<" + category.c_str() + "> "), message);
  method(logger, n_warning, {line});
}

bt::DayNames& day_names() {
  static bt::DayNames* names = new bt::DayNames({
      {&n_interpolate_df_result, bt::NameUse::stood_in_for},
      {&n_calc_df_result_total, bt::NameUse::stood_in_for},
      {&n_backtest_update_stock_daily, bt::NameUse::stood_in_for},
      {&n_calc_init_cash_from_df_result, bt::NameUse::stood_in_for},
      {&n__date2dt, bt::NameUse::called},
      {&n_daily_stock, bt::NameUse::called},
      {&n__get_stock_symbols, bt::NameUse::called},
      // A new stock's books are of the schemas: the frames its first day copies must be the
      // module's own, as frames of another layout are filled and summed only on the dictionaries.
      {&n_EMPTY_DF_RESULT, bt::NameUse::stood_in_for},
      {&n_EMPTY_DF_POSITION, bt::NameUse::stood_in_for},
      {&n_get_logger, bt::NameUse::called},
      {&n_warnings, bt::NameUse::called},
      {&n_TarnicInvalidSymbol, bt::NameUse::called},
      {&n_TarnicDuplicatedSymbolInPort, bt::NameUse::called},
      {&n_TarnicNotAllowLoan, bt::NameUse::called},
      {&n_pd, bt::NameUse::called},
      {&n_np, bt::NameUse::called},
  });
  return *names;
}

bt::DayNames& run_names() {
  static bt::DayNames* names = new bt::DayNames({
      {&n_backtest_update_stock_port_daily, bt::NameUse::stood_in_for},
      {&n_daily_stock, bt::NameUse::called},
      {&n__date2dt, bt::NameUse::called},
      {&n_get_logger, bt::NameUse::called},
      {&n_pd, bt::NameUse::called},
  });
  return *names;
}

namespace {

void exec_portfolio(Module& m) {
  datetime_api();
  m.set_all({"backtest_stock_port_daily", "backtest_update_stock_port_daily"});

  m.import_as("datetime", "dt");
  m.import_as("inspect", "inspect");
  m.import_as("logging", "logging");
  m.import_as("warnings", "warnings");
  m.from_import("collections", {"Counter"});
  m.from_import("copy", {"copy"});
  m.from_import("functools", {"reduce"});
  m.from_import("typing", {"Callable", "Optional", "Union", "cast", "Iterable", "Any"});

  m.import_as("numpy", "np");
  m.import_as("pandas", "pd");

  m.from_import("tarnic._utils", {"_date2dt", "_get_stock_symbols"});
  m.from_import("tarnic.data.stock.daily", {"daily_stock"});
  m.from_import("tarnic.types", {"DATE_IN", "TarnicDuplicatedSymbolInPort", "TarnicInvalidSymbol",
                                 "TarnicNotAllowLoan"});
  m.from_import("pandas.api.types", {"is_datetime64_ns_dtype", "is_integer_dtype", "is_string_dtype"});

  m.star_import("tarnic.analysis.stock.backtest.const");
  m.star_import("tarnic.analysis.stock.backtest.ordwork");
  m.from_import("tarnic.analysis.stock.backtest.log", {"get_logger"});
  m.star_import("tarnic.analysis.stock.backtest.solvane");
  remember_single_stock(m.get("backtest_update_stock_daily"));
  m.from_import("tarnic.analysis.stock.backtest.utils", {"calc_init_cash_from_df_result"});

  m.def(fill_decl);
  m.def(total_decl);
  m.def(update_decl);
  m.def(run_decl);

  const bt::DictGlobals names(Ref::borrow(m.dict()));
  day_names().record(names);
  run_names().record(names);
  bt::stock_update_names().record(bt::DictGlobals(single_stock().globals));
}

}  // namespace

}  // namespace tarnic::portfolio

TARNIC_MODULE(portfolio, tarnic::portfolio::exec_portfolio)
