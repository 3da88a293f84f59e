"""tarnic: Korean KOSPI/KOSDAQ market data, daily backtests and technical indicators.

    >>> import tarnic as tn
    >>> tn.symbol_stock()

Public functions are reachable here by name. Each module loads on first use, so that
`import tarnic` stays cheap and imports nothing a script does not ask for.
"""
import importlib as _importlib

# Module of each function reachable as tn.<name>.
_EXPORTS = {}


def _export(module, *names):
    for name in names:
        _EXPORTS[name] = module


_export("tarnic.data._core_", "call_api", "format_columns")
_export("tarnic.analysis.stock.backtest.log", "get_logger")
_export("tarnic.analysis.stock.backtest.ordwork", "handle_stock_split", "handle_stock_merge")


def __getattr__(name):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module 'tarnic' has no attribute {name!r}")
    value = getattr(_importlib.import_module(module), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_EXPORTS))


__all__ = sorted(_EXPORTS)
