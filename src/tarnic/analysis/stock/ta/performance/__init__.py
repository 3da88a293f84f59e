from .. import _family_exports

__all__ = _family_exports(globals(), ["percent_return", "log_return", "drawdown"])
