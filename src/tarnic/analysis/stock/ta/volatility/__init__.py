from .. import _family_exports

__all__ = _family_exports(globals(), [
    "thermo", "rvi", "kc", "accbands", "aberration", "bbands", "hwc", "atr", "natr", "true_range",
    "pdist", "massi",
])
