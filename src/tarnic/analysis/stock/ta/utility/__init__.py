from .. import _family_exports

__all__ = _family_exports(globals(), ["cross", "cross_value", "above", "below", "above_value", "below_value"])
