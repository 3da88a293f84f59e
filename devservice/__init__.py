"""Development replacement of the market data service: synthetic data over loopback HTTP.

Not part of the installed package. Start it in-process with `DevService`, or as
a separate process with `python -m devservice`.
"""

from .server import DevService, RecordedRequest

__all__ = ["DevService", "RecordedRequest"]
