"""Cost of the indicator engine per call against the same work done directly in Python.

For a few cheap indicators (where the wrapper's share is largest) it times
  wrapper: the tarnic function (argument check, working copy, pandas_ta call, join)
  direct:  df.copy(), the pandas_ta call with the same Series, the same join
and prints both and their ratio. A second table replaces pandas_ta by a stub returning a
precomputed result, leaving only the engine's own work against its Python equivalent. A third
times the crossing flags, computed by the engine itself, against the same flags made with
pandas' element-wise operations.

    PYTHONPATH=src .venv/bin/python -m bench.bench_indicators [rows] [rounds]
"""
import statistics
import sys
import timeit
import warnings

warnings.simplefilter("ignore")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pandas_ta as ta  # noqa: E402

from tarnic.analysis.stock.ta.moving_average import _hl2, _sma, _wcp  # noqa: E402
from tarnic.analysis.stock.ta.utility import _cross, _cross_value  # noqa: E402


def price_frame(rows):
    rng = np.random.default_rng(7)
    close = 70_000 + np.cumsum(rng.integers(-900, 901, rows))
    return pd.DataFrame({
        "DATE": pd.bdate_range("2014-01-02", periods=rows).astype("datetime64[ns]"),
        "SYMBOL": pd.array(["005930"] * rows, dtype="string"),
        "OPEN": (close + rng.integers(-400, 401, rows)).astype("int64"),
        "HIGH": (close + rng.integers(0, 900, rows)).astype("int64"),
        "LOW": (close - rng.integers(0, 900, rows)).astype("int64"),
        "CLOSE": close.astype("int64"),
        "VOLUME": rng.integers(100_000, 5_000_000, rows).astype("int64"),
    })


def cases(df, lib):
    """(name, wrapper call, direct call) with pandas_ta reached as `lib`."""

    def direct_hl2():
        d = df.copy()
        return pd.concat([d, lib.hl2(d["HIGH"], d["LOW"])], axis=1)

    def direct_sma():
        d = df.copy()
        d["SMA_10"] = lib.sma(d["CLOSE"], length=10)
        return d

    def direct_wcp():
        d = df.copy()
        return pd.concat([d, lib.wcp(d["HIGH"], d["LOW"], d["CLOSE"], offset=0)], axis=1)

    return [
        ("hl2", lambda: _hl2.hl2(df, ["HIGH", "LOW"]), direct_hl2),
        ("sma", lambda: _sma.sma(df), direct_sma),
        ("wcp", lambda: _wcp.wcp(df), direct_wcp),
    ]


def per_call(fn, rounds, number):
    """Median over rounds of the per-call time, in microseconds."""
    fn()
    times = timeit.repeat(fn, number=number, repeat=rounds)
    return statistics.median(times) / number * 1e6


def measure(title, rows_cases, rounds):
    print(title)
    print(f"{'indicator':<10}{'wrapper µs':>12}{'direct µs':>12}{'diff µs':>10}{'ratio':>8}")
    for name, wrapper, direct in rows_cases:
        number = max(1, int(0.02 / (timeit.timeit(direct, number=3) / 3)))
        # Interleave so that drift in machine load hits both sides alike.
        w, d = [], []
        for _ in range(rounds):
            w.append(per_call(wrapper, 1, number))
            d.append(per_call(direct, 1, number))
        wm, dm = statistics.median(w), statistics.median(d)
        print(f"{name:<10}{wm:>12.1f}{dm:>12.1f}{wm - dm:>10.1f}{wm / dm:>8.3f}")
    print()


def crossing_cases(df):
    """(name, wrapper call, direct call) of the crossing functions."""

    def direct(a, b):
        d = df.copy()
        d["CROSS_UP"] = (a > b) & (a.shift(1) <= b.shift(1))
        d["CROSS_DOWN"] = (a < b) & (a.shift(1) >= b.shift(1))
        return d

    value = float(df["CLOSE"].median())
    return [
        ("cross", lambda: _cross.cross(df, "CLOSE", "OPEN"), lambda: direct(df["CLOSE"], df["OPEN"])),
        ("cross_val", lambda: _cross_value.cross_value(df, "CLOSE", value),
         lambda: direct(df["CLOSE"], pd.Series(value, index=df.index))),
    ]


class StubTa:
    """pandas_ta with precomputed results: only the glue around the call remains."""

    def __init__(self, df):
        self.results = {
            "hl2": ta.hl2(df["HIGH"], df["LOW"]),
            "sma": ta.sma(df["CLOSE"], length=10),
            "wcp": ta.wcp(df["HIGH"], df["LOW"], df["CLOSE"]),
        }

    def __getattr__(self, name):
        result = self.results[name]
        return lambda *args, **kwargs: result


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 2500
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    df = price_frame(rows)
    from bench.bench_backtest import versions_line

    print(versions_line())
    print(f"{rows} rows, {rounds} rounds, median per call\n")
    measure("with pandas_ta", cases(df, ta), rounds)

    stub = StubTa(df)
    originals = [(m, m.ta) for m in (_hl2, _sma, _wcp)]
    for m, _ in originals:
        m.ta = stub
    try:
        measure("engine only (pandas_ta stubbed)", cases(df, stub), rounds)
    finally:
        for m, real in originals:
            m.ta = real

    measure("crossing flags (no pandas_ta)", crossing_cases(df), rounds)


if __name__ == "__main__":
    main()
