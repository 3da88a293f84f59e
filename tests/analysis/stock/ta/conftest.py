"""Shared by the indicator families: a daily price frame and a stand-in for pandas_ta."""
import numpy as np
import pandas as pd
import pytest


def make_price_frame(rows=250, seed=7):
    """A daily price frame shaped like daily_stock's: DATE datetime64[ns], int64 prices and
    volume, RangeIndex."""
    rng = np.random.default_rng(seed)
    close = 70_000 + np.cumsum(rng.integers(-900, 901, rows))
    open_ = close + rng.integers(-400, 401, rows)
    high = np.maximum(open_, close) + rng.integers(0, 600, rows)
    low = np.minimum(open_, close) - rng.integers(0, 600, rows)
    volume = rng.integers(100_000, 5_000_000, rows)
    volume[[17, 123]] = 0  # halted days
    return pd.DataFrame({
        "DATE": pd.bdate_range("2023-01-02", periods=rows).astype("datetime64[ns]"),
        "SYMBOL": pd.array(["005930"] * rows, dtype="string"),
        "OPEN": open_.astype("int64"),
        "HIGH": high.astype("int64"),
        "LOW": low.astype("int64"),
        "CLOSE": close.astype("int64"),
        "VOLUME": volume.astype("int64"),
    })


_FRAME = make_price_frame()


@pytest.fixture
def price_frame():
    return _FRAME.copy(deep=True)


class RecordingTa:
    """Stands in for pandas_ta: records every call and returns a float Series named "OUT" on
    the index of the first Series it was given."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)

        def indicator(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            series = [a for a in args if isinstance(a, pd.Series)]
            index = series[0].index if series else pd.RangeIndex(0)
            return pd.Series(1.5, index=index, name="OUT")

        return indicator


@pytest.fixture
def recording_ta(monkeypatch):
    """Returns a function that patches a module's `ta` with a RecordingTa and returns it."""

    def patch(module):
        fake = RecordingTa()
        monkeypatch.setattr(module, "ta", fake)
        return fake

    return patch
