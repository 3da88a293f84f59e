from .. import _family_exports

__all__ = _family_exports(globals(), [
    "kama", "jma", "swma", "sma", "alma", "hma", "linreg", "ma", "vwap", "vwma", "wcp", "hwma",
    "midprice", "hlc3", "ohlc4", "midpoint", "hl2",
])
