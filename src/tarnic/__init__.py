"""tarnic: Korean KOSPI/KOSDAQ market data, daily backtests and technical indicators.

    >>> import tarnic as tn
    >>> tn.symbol_stock()

Public functions are reachable here by name. Each module loads on first use, so that
`import tarnic` stays cheap and imports nothing a script does not ask for.
"""
from importlib import import_module as _import_module


def _lazy_exports(namespace, sources):
    """Makes the package whose globals() are `namespace` export each name of `sources` (name ->
    dotted path of the module defining it), importing that module when the name is first asked
    for; returns the names in order, for __all__. Shared by every package with lazy exports."""

    def __getattr__(name):
        source = sources.get(name)
        if source is None:
            raise AttributeError(f"module {namespace['__name__']!r} has no attribute {name!r}")
        value = getattr(_import_module(source), name)
        namespace[name] = value
        return value

    def __dir__():
        return sorted(set(namespace) | set(sources))

    namespace["__getattr__"] = __getattr__
    namespace["__dir__"] = __dir__
    return list(sources)


# Module of each function reachable as tn.<name>.
_EXPORTS = {}


def _export(module, *names):
    for name in names:
        _EXPORTS[name] = module


_export("tarnic.data._core_", "call_api", "format_columns")
_export("tarnic.data.stock.symbol", "symbol_stock", "symbol_kospi_stock", "symbol_kosdaq_stock",
        "get_stock_market", "get_stock_type", "symbol_search_stock", "symbol_index", "symbol_kospi_index",
        "symbol_kosdaq_index", "symbol_search_index")
_export("tarnic.data.stock.intra", "intra_stock", "quote_stock", "trade_stock", "intra_index", "intra_kospi_index",
        "intra_kosdaq_index")
_export("tarnic.data.ficc.daily", "daily_fx_swap")
_export("tarnic.data.stock.rank", "rank_stocks", "rank_kospi_stocks", "rank_kosdaq_stocks", "rank_broker_stocks",
        "rank_block_stocks", "rank_short_stocks", "rank_investor_stocks")
_export("tarnic.data.stock.daily", "daily_stock")
_export("tarnic.analysis.stock.backtest.log", "get_logger")
_export("tarnic.analysis.stock.backtest.ordwork", "handle_stock_split", "handle_stock_merge")
_export("tarnic.analysis.stock.backtest.solvane", "backtest_stock_daily", "backtest_update_stock_daily",
        "backtest_plot_stock_daily", "backtest_stats_stock_daily")
_export("tarnic.analysis.stock.backtest.portfolio", "backtest_stock_port_daily", "backtest_update_stock_port_daily")
# Every indicator function, as the indicator package lists its families (a light import: the
# family packages are plain lists; no indicator module, pandas or pandas_ta is loaded).
_EXPORTS.update(_import_module("tarnic.analysis.stock.ta")._SOURCES)

__all__ = sorted(_lazy_exports(globals(), _EXPORTS))
