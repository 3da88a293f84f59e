from .. import _family_exports

__all__ = _family_exports(globals(), [
    "cksp", "psar", "adx", "vortex", "aroon", "chop", "vhf", "ttm_trend", "qstick", "amat", "decay",
    "dpo", "increasing", "decreasing",
])
