from .. import _family_exports

__all__ = _family_exports(globals(), ["quantile", "median", "variance", "stdev", "kurtosis", "skew", "zscore", "entropy", "mad"])
