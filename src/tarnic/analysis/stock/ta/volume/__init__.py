from .. import _family_exports

__all__ = _family_exports(globals(), [
    "kvo", "mfi", "adosc", "pvi", "nvi", "eom", "vp", "cmf", "efi", "pvr", "ad", "pvt", "obv", "pvol",
])
