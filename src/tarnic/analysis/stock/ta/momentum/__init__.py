from .. import _family_exports

__all__ = _family_exports(globals(), [
    "trix", "ao", "cci", "stoch", "macd", "cti",
])
