# Every indicator function of every family, reachable as tarnic.analysis.stock.ta.<name> and by
# `from tarnic.analysis.stock.ta import *`. A function's module is imported when the function is
# first asked for, so importing the package does not load pandas_ta; a star import loads all.
from importlib import import_module as _import_module

from tarnic import _lazy_exports


def _family_exports(namespace, names):
    """Exports of a family package whose function `name` lives in its module `_<name>`."""
    package = namespace["__name__"]
    return _lazy_exports(namespace, {name: f"{package}._{name}" for name in names})


_FAMILIES = ("moving_average", "trend", "momentum", "volatility", "volume", "statistics", "performance",
             "utility", "candle")

# Function name -> module defining it; the package root exports the same table.
_SOURCES = {}
for _family in _FAMILIES:
    _package = _import_module(f"{__name__}.{_family}")
    for _name in _package.__all__:
        _SOURCES.setdefault(_name, f"{_package.__name__}._{_name}")

__all__ = _lazy_exports(globals(), _SOURCES)

del _family, _package, _name
