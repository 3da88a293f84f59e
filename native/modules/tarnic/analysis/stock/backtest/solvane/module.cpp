// The declarations of the module's functions and the module body.
#include "solvane.hpp"

namespace tarnic::solvane {

// Takes no help text (nullptr), and its underscore name is left out of the __all__ list set below,
// so a star import of the module does not bring it in.
const FunctionDecl one_day_decl{"_backtest_update_stock_daily", param_table<one_day_args::kCount>(one_day_args::params),
                               "tuple[pd.DataFrame, pd.DataFrame]", nullptr, one_day_body};

// Its return annotation spells the same two shapes that the :return line of kUpdateDoc states.
const FunctionDecl update_decl{
    "backtest_update_stock_daily",
    param_table<update_args::kCount>(update_args::params),
    "tuple[pd.DataFrame, pd.DataFrame] | tuple[pd.DataFrame, pd.DataFrame, logging.Logger]",
    kUpdateDoc,
    update_body};

const FunctionDecl run_decl{
    "backtest_stock_daily",
    param_table<run_args::kCount>(run_args::params),
    "Union[pd.DataFrame, tuple[pd.DataFrame, pd.DataFrame], tuple[pd.DataFrame, logging.Logger], "
    "tuple[pd.DataFrame, pd.DataFrame, logging.Logger]]",
    kRunDoc,
    run_body};

const FunctionDecl plot_decl{"backtest_plot_stock_daily", param_table<plot_args::kCount>(plot_args::params), "go.Figure",
                             nullptr, plot_body};
const FunctionDecl stats_decl{"backtest_stats_stock_daily", param_table<stats_args::kCount>(stats_args::params), "pd.Series",
                              nullptr, stats_body};

namespace {

// Runs when the module executes. It binds the imports into the module's globals first, then
// defines the five functions, then records the globals. The report bodies look np, pd, go and
// other names up at call time, so each of those imports must stay bound here.
void exec_solvane(Module& m) {
  m.set_all({"backtest_stock_daily", "backtest_update_stock_daily", "backtest_plot_stock_daily",
             "backtest_stats_stock_daily"});

  m.import_as("datetime", "dt");
  m.import_as("inspect", "inspect");
  m.import_as("logging", "logging");
  m.import_as("math", "math");
  m.import_as("warnings", "warnings");
  m.from_import("collections", {"OrderedDict"});
  m.from_import("copy", {"copy"});
  m.from_import("typing", {"Callable", "Optional", "Union", "cast"});

  m.import_as("numpy", "np");
  m.import_as("pandas", "pd");
  m.import_as("plotly.graph_objects", "go");

  m.from_import("tarnic._utils", {"_date2dt", "_get_stock_symbols", "_modify_fig_config"});
  // Only the first execution stores it. release hands the module's reference over to the
  // process-wide slot, so the function outlives the module dict.
  if (!imported_date2dt()) imported_date2dt() = m.get("_date2dt").release();  // kept for the process
  m.from_import("tarnic.data.stock.daily", {"daily_stock"});
  m.from_import("tarnic.types", {"DATE_IN", "TarnicInvalidSymbol", "TarnicNotAllowLoan", "TarnicNotAllowShort",
                                 "TarnicUpperLimit", "TarnicLowerLimit"});
  m.from_import("tarnic.utils", {"ticksize"});

  m.from_import("pandas.api.types", {"is_datetime64_ns_dtype", "is_integer_dtype"});
  m.from_import("plotly.subplots", {"make_subplots"});

  // Star imports bind every public name of const and ordwork as module globals.
  m.star_import("tarnic.analysis.stock.backtest.const");
  m.star_import("tarnic.analysis.stock.backtest.ordwork");
  m.from_import("tarnic.analysis.stock.backtest.log", {"get_logger"});
  m.from_import("tarnic.analysis.stock.backtest.utils", {"calc_init_cash_from_df_result"});

  static const Name n_disable_warnings("disable_warnings");
  // Calls urllib3.disable_warnings() as a side effect of importing this module.
  Ref urllib3 = m.import_as("urllib3", "urllib3");
  method(urllib3, n_disable_warnings);

  m.def(one_day_decl);
  m.def(update_decl);
  m.def(run_decl);
  m.def(plot_decl);
  m.def(stats_decl);

  // Recorded last, after every import and def, so the dict already holds each name that
  // run_names() and bt::stock_update_names() take from it.
  const bt::DictGlobals names(Ref::borrow(m.dict()));
  run_names().record(names);
  bt::stock_update_names().record(names);
}

}  // namespace

}  // namespace tarnic::solvane

TARNIC_MODULE(solvane, tarnic::solvane::exec_solvane)
