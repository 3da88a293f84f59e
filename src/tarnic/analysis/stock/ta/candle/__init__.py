from .. import _family_exports

__all__ = _family_exports(globals(), ["ha"])
