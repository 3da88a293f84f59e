"""Cost of the indicator functions against the same work done directly in Python.

For indicators of every family it times
  wrapper: the tarnic function (argument check, working copy, pandas_ta call, result written)
  direct:  df.copy(), the same pandas_ta call with the same Series, the result's columns
           assigned to the copy
at 2,500 and 250,000 rows, and prints both, their ratio per indicator and per family (the
geometric mean of its indicators' ratios, each indicator weighing alike) and the target: every
family within 1.1x of direct at both lengths. Some indicators compute pandas_ta's formula in the
engine instead of calling pandas_ta (ha, bbands, stdev, zscore and percent_return here: pandas 3
or copy-on-write changes what pandas_ta gives for them); their direct side is still pandas_ta's
call. pandas_ta's ha is a per-row Python loop (close to three minutes for 250,000 rows on
pandas 2.2): a direct call that takes more than a second is timed once. A second table times the work around the call alone,
pandas_ta's results precomputed on both sides, for the indicators that call pandas_ta; a third
times the crossing flags, computed by the engine itself, against the same flags made with
pandas' element-wise operations.

    PYTHONPATH=src .venv/bin/python -m bench.bench_indicators [rows ...] [--rounds N]
"""
import argparse
import statistics
import sys
import timeit
import warnings

warnings.simplefilter("ignore")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pandas_ta  # noqa: E402

import tarnic  # noqa: E402
from tarnic.analysis.stock.ta import _SOURCES  # noqa: E402

TARGET = 1.1
LENGTHS = (2_500, 250_000)


def price_frame(rows):
    rng = np.random.default_rng(7)
    close = 70_000 + np.cumsum(rng.integers(-900, 901, rows))
    return pd.DataFrame({
        # stamps 10 seconds apart: 250,000 business days would run past what datetime64[ns] holds
        "DATE": pd.date_range("2014-01-02 09:00", periods=rows, freq="10s").astype("datetime64[ns]"),
        "SYMBOL": pd.array(["005930"] * rows, dtype="string"),
        "OPEN": (close + rng.integers(-400, 401, rows)).astype("int64"),
        "HIGH": (close + rng.integers(0, 900, rows)).astype("int64"),
        "LOW": (close - rng.integers(0, 900, rows)).astype("int64"),
        "CLOSE": close.astype("int64"),
        "VOLUME": rng.integers(100_000, 5_000_000, rows).astype("int64"),
    })


def assign(d, out, name=None):
    """What a user writes after the call: the result's columns into the frame."""
    if isinstance(out, pd.DataFrame):
        for column in out.columns:
            d[column] = out[column]
    else:
        d[out.name if name is None else name] = out
    return d


def _s(d, names):
    return [d[n] for n in names.split()]


# family -> [(indicator, wrapper call, the same pandas_ta call on the copy `d` through `ta`,
#             output name when the function names the column itself)]
FAMILIES = {
    "moving_average": [
        ("ma", lambda df: tarnic.ma(df), lambda ta, d: ta.ma("ema", d["CLOSE"], offset=0), None),
        ("hl2", lambda df: tarnic.hl2(df, ["HIGH", "LOW"]), lambda ta, d: ta.hl2(*_s(d, "HIGH LOW")), None),
        ("wcp", lambda df: tarnic.wcp(df), lambda ta, d: ta.wcp(*_s(d, "HIGH LOW CLOSE"), offset=0), None),
        ("sma", lambda df: tarnic.sma(df), lambda ta, d: ta.sma(d["CLOSE"], length=10), "SMA_10"),
    ],
    "trend": [
        ("increasing", lambda df: tarnic.increasing(df),
         lambda ta, d: ta.increasing(d["CLOSE"], length=1, strict=False, asint=True), None),
        ("adx", lambda df: tarnic.adx(df),
         lambda ta, d: ta.adx(*_s(d, "HIGH LOW CLOSE"), length=14, lensig=14, scalar=100.0, drift=1), None),
        ("decay", lambda df: tarnic.decay(df), lambda ta, d: ta.decay(d["CLOSE"], length=5, mode="lin"), None),
    ],
    "momentum": [
        ("ao", lambda df: tarnic.ao(df), lambda ta, d: ta.ao(*_s(d, "HIGH LOW"), fast=5, slow=34, offset=0), None),
        ("macd", lambda df: tarnic.macd(df), lambda ta, d: ta.macd(d["CLOSE"], fast=12, slow=26, signal=9), None),
    ],
    "volatility": [
        ("atr", lambda df: tarnic.atr(df), lambda ta, d: ta.atr(*_s(d, "HIGH LOW CLOSE"), length=14, drift=1), None),
        ("true_range", lambda df: tarnic.true_range(df),
         lambda ta, d: ta.true_range(*_s(d, "HIGH LOW CLOSE"), drift=1), None),
        ("bbands", lambda df: tarnic.bbands(df), lambda ta, d: ta.bbands(d["CLOSE"], length=5, std=2.0), None),
    ],
    "volume": [
        ("obv", lambda df: tarnic.obv(df), lambda ta, d: ta.obv(*_s(d, "CLOSE VOLUME")), None),
        ("ad", lambda df: tarnic.ad(df), lambda ta, d: ta.ad(*_s(d, "HIGH LOW CLOSE VOLUME OPEN")), None),
        ("pvi", lambda df: tarnic.pvi(df),
         lambda ta, d: ta.pvi(*_s(d, "CLOSE VOLUME"), length=13, initial=1000), None),
    ],
    "statistics": [
        ("stdev", lambda df: tarnic.stdev(df), lambda ta, d: ta.stdev(d["CLOSE"], length=30), None),
        ("zscore", lambda df: tarnic.zscore(df), lambda ta, d: ta.zscore(d["CLOSE"], length=30), None),
    ],
    "performance": [
        ("percent_return", lambda df: tarnic.percent_return(df),
         lambda ta, d: ta.percent_return(d["CLOSE"], length=1, cumulative=False), None),
        ("drawdown", lambda df: tarnic.drawdown(df), lambda ta, d: ta.drawdown(d["CLOSE"]), None),
    ],
    "utility": [
        ("above", lambda df: tarnic.above(df, "CLOSE", "OPEN"),
         lambda ta, d: ta.above(d["CLOSE"], d["OPEN"], asint=False), "ABOVE"),
        ("above_value", lambda df: tarnic.above_value(df, "CLOSE", 70_000.0),
         lambda ta, d: ta.above_value(d["CLOSE"], 70_000.0, asint=False), "ABOVE"),
    ],
    "candle": [
        ("ha", lambda df: tarnic.ha(df), lambda ta, d: ta.ha(*_s(d, "OPEN HIGH LOW CLOSE")), None),
    ],
}
# Indicators whose pandas_ta computation the engine carries out: nothing to stub for them.
COMPUTED_BY_ENGINE = {"ha", "bbands", "stdev", "zscore", "percent_return"}
# A direct call slower than this is timed once.
SLOW_CALL = 1.0


def direct_call(call, name, ta):
    def direct(df):
        d = df.copy()
        return assign(d, call(ta, d), name)

    return direct


def modules(family):
    return [sys.modules[_SOURCES[indicator]] for indicator, *_ in FAMILIES[family]]


class StubTa:
    """pandas_ta with each function's result computed once: only the work around the call
    remains."""

    def __init__(self):
        self.results = {}

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)

        def stub(*args, **kwargs):
            if name not in self.results:
                self.results[name] = getattr(pandas_ta, name)(*args, **kwargs)
            return self.results[name]

        return stub


def per_call(fn, df, number):
    """Best of one round of `number` calls, in microseconds per call."""
    return timeit.timeit(lambda: fn(df), number=number) / number * 1e6


def time_pair(wrapper, direct, df, rounds):
    """Best per-call times of both sides, rounds interleaved so that changes in machine load hit
    both alike."""
    once = timeit.timeit(lambda: direct(df), number=1)
    wrapper(df)
    if once > SLOW_CALL:
        return min(per_call(wrapper, df, 1) for _ in range(3)), once * 1e6
    number = max(1, int(0.02 / (timeit.timeit(lambda: direct(df), number=1))))
    w, d = [], []
    for _ in range(rounds):
        w.append(per_call(wrapper, df, number))
        d.append(per_call(direct, df, number))
    return min(w), min(d)


def measure_families(df, rounds, stubbed):
    """{family: the geometric mean of its indicators' ratios}, printing each indicator."""
    print(f"{'family':<16}{'indicator':<16}{'wrapper µs':>12}{'direct µs':>12}{'ratio':>8}")
    by_family = {}
    for family, cases in FAMILIES.items():
        if stubbed:
            cases = [case for case in cases if case[0] not in COMPUTED_BY_ENGINE]
            if not cases:
                continue
        stub = StubTa() if stubbed else None
        ta = stub or pandas_ta
        patched = modules(family) if stubbed else []
        for m in patched:
            m.ta = stub
        try:
            ratios = []
            for indicator, wrapper, call, name in cases:
                w, d = time_pair(wrapper, direct_call(call, name, ta), df, rounds)
                ratios.append(w / d)
                print(f"{family:<16}{indicator:<16}{w:>12.1f}{d:>12.1f}{w / d:>8.3f}")
        finally:
            for m in patched:
                m.ta = pandas_ta
        by_family[family] = statistics.geometric_mean(ratios)
    print()
    return by_family


def crossing_cases():
    def direct(df, a, b):
        d = df.copy()
        a, b = a(d), b(d)
        d["CROSS_UP"] = (a > b) & (a.shift(1) <= b.shift(1))
        d["CROSS_DOWN"] = (a < b) & (a.shift(1) >= b.shift(1))
        return d

    return [
        ("cross", lambda df: tarnic.cross(df, "CLOSE", "OPEN"),
         lambda df: direct(df, lambda d: d["CLOSE"], lambda d: d["OPEN"])),
        ("cross_value", lambda df: tarnic.cross_value(df, "CLOSE", 70_000.0),
         lambda df: direct(df, lambda d: d["CLOSE"], lambda d: pd.Series(70_000.0, index=d.index))),
    ]


def measure_crossing(df, rounds):
    print(f"{'':<16}{'indicator':<16}{'wrapper µs':>12}{'direct µs':>12}{'ratio':>8}")
    for indicator, wrapper, direct in crossing_cases():
        w, d = time_pair(wrapper, direct, df, rounds)
        print(f"{'utility':<16}{indicator:<16}{w:>12.1f}{d:>12.1f}{w / d:>8.3f}")
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("lengths", nargs="*", type=int, metavar="ROWS",
                        help=f"rows of the price frames (default: {', '.join(map(str, LENGTHS))})")
    parser.add_argument("--rounds", type=int, default=15, help="rounds per case; the best counts")
    options = parser.parse_args()
    rounds = options.rounds
    lengths = options.lengths or list(LENGTHS)
    from bench.environments import versions_line

    print(versions_line())
    # Load every benched module now, so that the stub can be put in their place.
    for cases in FAMILIES.values():
        for indicator, *_ in cases:
            getattr(tarnic, indicator)

    ratios = {}
    for rows in lengths:
        df = price_frame(rows)
        print(f"== {rows:,} rows, best of {rounds} rounds, per call\n")
        print("with pandas_ta (the direct side: copy, the same call, the result assigned)")
        real = measure_families(df, rounds, stubbed=False)
        print("engine only (pandas_ta's results precomputed on both sides)")
        stubbed = measure_families(df, rounds, stubbed=True)
        print("crossing flags (no pandas_ta)")
        measure_crossing(df, rounds)
        for family in FAMILIES:
            ratios[(family, rows)] = real[family]

    print(f"target: every family within {TARGET:.1f}x of copy + the same pandas_ta call + assign")
    print(f"{'family':<16}" + "".join(f"{rows:>12,}" for rows in lengths))
    for family in FAMILIES:
        print(f"{family:<16}" + "".join(f"{ratios[(family, rows)]:>12.3f}" for rows in lengths))
    missed = [f"{family} at {rows:,}" for (family, rows), r in ratios.items() if r > TARGET]
    print("met" if not missed else "missed: " + ", ".join(missed))


if __name__ == "__main__":
    main()
