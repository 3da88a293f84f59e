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
_export("tarnic.analysis.stock.ta.moving_average._kama", "kama")
_export("tarnic.analysis.stock.ta.moving_average._jma", "jma")
_export("tarnic.analysis.stock.ta.moving_average._swma", "swma")
_export("tarnic.analysis.stock.ta.moving_average._sma", "sma")
_export("tarnic.analysis.stock.ta.moving_average._alma", "alma")
_export("tarnic.analysis.stock.ta.moving_average._hma", "hma")
_export("tarnic.analysis.stock.ta.moving_average._linreg", "linreg")
_export("tarnic.analysis.stock.ta.moving_average._ma", "ma")
_export("tarnic.analysis.stock.ta.moving_average._vwap", "vwap")
_export("tarnic.analysis.stock.ta.moving_average._vwma", "vwma")
_export("tarnic.analysis.stock.ta.moving_average._wcp", "wcp")
_export("tarnic.analysis.stock.ta.moving_average._hwma", "hwma")
_export("tarnic.analysis.stock.ta.moving_average._midprice", "midprice")
_export("tarnic.analysis.stock.ta.moving_average._hlc3", "hlc3")
_export("tarnic.analysis.stock.ta.moving_average._ohlc4", "ohlc4")
_export("tarnic.analysis.stock.ta.moving_average._midpoint", "midpoint")
_export("tarnic.analysis.stock.ta.moving_average._hl2", "hl2")
_export("tarnic.analysis.stock.ta.volume._kvo", "kvo")
_export("tarnic.analysis.stock.ta.volume._mfi", "mfi")
_export("tarnic.analysis.stock.ta.volume._adosc", "adosc")
_export("tarnic.analysis.stock.ta.volume._pvi", "pvi")
_export("tarnic.analysis.stock.ta.volume._nvi", "nvi")
_export("tarnic.analysis.stock.ta.volume._eom", "eom")
_export("tarnic.analysis.stock.ta.volume._vp", "vp")
_export("tarnic.analysis.stock.ta.volume._cmf", "cmf")
_export("tarnic.analysis.stock.ta.volume._efi", "efi")
_export("tarnic.analysis.stock.ta.volume._pvr", "pvr")
_export("tarnic.analysis.stock.ta.volume._ad", "ad")
_export("tarnic.analysis.stock.ta.volume._pvt", "pvt")
_export("tarnic.analysis.stock.ta.volume._obv", "obv")
_export("tarnic.analysis.stock.ta.volume._pvol", "pvol")
_export("tarnic.analysis.stock.ta.trend._cksp", "cksp")
_export("tarnic.analysis.stock.ta.trend._psar", "psar")
_export("tarnic.analysis.stock.ta.trend._adx", "adx")
_export("tarnic.analysis.stock.ta.trend._vortex", "vortex")
_export("tarnic.analysis.stock.ta.trend._aroon", "aroon")
_export("tarnic.analysis.stock.ta.trend._chop", "chop")
_export("tarnic.analysis.stock.ta.trend._vhf", "vhf")
_export("tarnic.analysis.stock.ta.trend._ttm_trend", "ttm_trend")
_export("tarnic.analysis.stock.ta.trend._qstick", "qstick")
_export("tarnic.analysis.stock.ta.trend._amat", "amat")
_export("tarnic.analysis.stock.ta.trend._decay", "decay")
_export("tarnic.analysis.stock.ta.trend._dpo", "dpo")
_export("tarnic.analysis.stock.ta.trend._increasing", "increasing")
_export("tarnic.analysis.stock.ta.trend._decreasing", "decreasing")
_export("tarnic.analysis.stock.ta.momentum._trix", "trix")
_export("tarnic.analysis.stock.ta.momentum._ao", "ao")
_export("tarnic.analysis.stock.ta.momentum._cci", "cci")
_export("tarnic.analysis.stock.ta.momentum._stoch", "stoch")
_export("tarnic.analysis.stock.ta.momentum._macd", "macd")
_export("tarnic.analysis.stock.ta.momentum._cti", "cti")
_export("tarnic.analysis.stock.ta.volatility._thermo", "thermo")
_export("tarnic.analysis.stock.ta.volatility._rvi", "rvi")
_export("tarnic.analysis.stock.ta.volatility._kc", "kc")
_export("tarnic.analysis.stock.ta.volatility._accbands", "accbands")
_export("tarnic.analysis.stock.ta.volatility._aberration", "aberration")
_export("tarnic.analysis.stock.ta.volatility._bbands", "bbands")
_export("tarnic.analysis.stock.ta.volatility._hwc", "hwc")
_export("tarnic.analysis.stock.ta.volatility._atr", "atr")
_export("tarnic.analysis.stock.ta.volatility._natr", "natr")
_export("tarnic.analysis.stock.ta.volatility._true_range", "true_range")
_export("tarnic.analysis.stock.ta.volatility._pdist", "pdist")
_export("tarnic.analysis.stock.ta.volatility._massi", "massi")
_export("tarnic.analysis.stock.ta.statistics._quantile", "quantile")
_export("tarnic.analysis.stock.ta.statistics._median", "median")
_export("tarnic.analysis.stock.ta.statistics._variance", "variance")
_export("tarnic.analysis.stock.ta.statistics._stdev", "stdev")
_export("tarnic.analysis.stock.ta.statistics._kurtosis", "kurtosis")
_export("tarnic.analysis.stock.ta.statistics._skew", "skew")
_export("tarnic.analysis.stock.ta.statistics._zscore", "zscore")
_export("tarnic.analysis.stock.ta.statistics._entropy", "entropy")
_export("tarnic.analysis.stock.ta.statistics._mad", "mad")
_export("tarnic.analysis.stock.ta.performance._percent_return", "percent_return")
_export("tarnic.analysis.stock.ta.performance._log_return", "log_return")
_export("tarnic.analysis.stock.ta.performance._drawdown", "drawdown")
_export("tarnic.analysis.stock.ta.utility._cross", "cross")
_export("tarnic.analysis.stock.ta.utility._cross_value", "cross_value")
_export("tarnic.analysis.stock.ta.utility._above", "above")
_export("tarnic.analysis.stock.ta.utility._below", "below")
_export("tarnic.analysis.stock.ta.utility._above_value", "above_value")
_export("tarnic.analysis.stock.ta.utility._below_value", "below_value")
_export("tarnic.analysis.stock.ta.candle._ha", "ha")

__all__ = sorted(_lazy_exports(globals(), _EXPORTS))
