"""The functions that carry out pandas_ta's computation in the engine give exactly what pandas_ta
gives where pandas_ta is the reference (pandas 2 without copy-on-write), on shapes of prices that
take the rolling moments' and the replicas' other paths: runs of one repeated price (halted days),
missing and infinite values, large offsets, a mean halfway between integers, windows of 1 to 4
rows, lengths out of range. Elsewhere test_pandas2_values.py holds them to the stored values."""
import warnings

import numpy as np
import pandas as pd
import pandas_ta as ta
import pytest

import tarnic
from tests.support.indicators import assert_frame_equal, pandas_ta_is_the_reference

pytestmark = pytest.mark.skipif(not pandas_ta_is_the_reference(),
                                reason="pandas_ta computes other values here (the reason for the replicas)")


def prices(shape, rows=90, seed=3):
    rng = np.random.default_rng(seed)
    close = np.round(60_000 * np.exp(np.cumsum(rng.normal(0, 0.02, rows))) / 100) * 100
    if shape == "halted":
        for start, days in [(10, 12), (40, 3), (60, 31)]:
            close[start:start + days] = close[start - 1]
    elif shape == "missing":
        close[rng.random(rows) < 0.15] = np.nan
        close[5] = np.inf
    elif shape == "offset":
        close = 1e9 + rng.normal(0, 1, rows)
    elif shape == "halves":  # the mean of the column is 2.5: its rounding shifts the values
        close = np.tile([2.0, 3.0], rows // 2)
    elif shape == "short":
        close = close[:4]
    n = len(close)
    volume = rng.integers(0, 5_000_000, n).astype("float64")
    volume[rng.random(n) < 0.1] = 0
    if shape == "missing":
        volume[rng.random(n) < 0.1] = np.nan
    frame = pd.DataFrame({"OPEN": close + rng.integers(-3, 4, n) * 100, "HIGH": close + 300, "LOW": close - 300,
                          "CLOSE": close, "VOLUME": volume})
    return frame.astype("int64") if shape == "halted" else frame


SHAPES = ["halted", "missing", "offset", "halves", "short"]


def hlcv(d):
    return d["HIGH"], d["LOW"], d["CLOSE"], d["VOLUME"]


# name, the call's keywords, pandas_ta called directly with the same values
CALLS = [
    *[(name, {"length": n}, lambda d, name=name, n=n: getattr(ta, name)(d["CLOSE"], length=n))
      for name in ["skew", "kurtosis", "variance", "stdev", "zscore"] for n in [1, 3, 4, 5, 30, 0]],
    *[("bbands", {"length": n, "std": s}, lambda d, n=n, s=s: ta.bbands(d["CLOSE"], length=n, std=s))
      for n, s in [(1, 2.0), (5, 2.0), (20, 0.0), (0, 1.5)]],
    *[("rvi", {"length": n, "scalar": s}, lambda d, n=n, s=s: ta.rvi(d["CLOSE"], length=n, scalar=s))
      for n, s in [(1, 100.0), (5, 50.0), (14, -1.0)]],
    *[("mfi", {"length": n, "drift": k}, lambda d, n=n, k=k: ta.mfi(*hlcv(d), length=n, drift=k))
      for n, k in [(1, 1), (5, 2), (14, 0), (0, -1)]],
    *[("vp", {"width": n}, lambda d, n=n: ta.vp(d["CLOSE"], d["VOLUME"], width=n)) for n in [1, 4, 7, 0]],
    *[("percent_return", {"length": n}, lambda d, n=n: ta.percent_return(d["CLOSE"], length=n)) for n in [1, 3, 0]],
    ("ha", {}, lambda d: ta.ha(d["OPEN"], d["HIGH"], d["LOW"], d["CLOSE"])),
]


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("name, kwargs, direct", CALLS, ids=[f"{n}-{k}" for n, k, _ in CALLS])
def test_the_engine_gives_pandas_ta_s_values(name, kwargs, direct, shape):
    frame = prices(shape)
    outcomes = []
    for compute in (lambda: direct(frame), lambda: getattr(tarnic, name)(frame, **kwargs)):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # pandas_ta's own calls warn on pandas 2
            try:
                outcomes.append(compute())
            except Exception as error:  # pandas_ta's failures must be the same
                outcomes.append(f"{type(error).__name__}: {error}")
    expected, out = outcomes
    if isinstance(expected, str) or isinstance(out, str):
        assert out == expected
    elif expected is None:  # fewer rows than the window: nothing appended
        assert_frame_equal(out, frame)
    else:
        assert_frame_equal(out, pd.concat([frame, expected], axis=1), check_exact=True)


# Closes of dtypes the rolling windows cannot read (pandas' DataError) or read as floats (a
# nullable one with a missing value is refused before: test_nullable_prices.py).
UNREADABLE = {
    "text": pd.Series(list("abcdefghij") * 3),
    "dates": pd.Series(pd.date_range("2020-01-01", periods=30)),
    "string": pd.Series(list("abcdefghij") * 3, dtype="string"),
}


@pytest.mark.parametrize("close", UNREADABLE.values(), ids=UNREADABLE.keys())
@pytest.mark.parametrize("name", ["skew", "kurtosis", "variance", "stdev", "zscore"])
def test_closes_of_other_dtypes_fail_or_pass_as_in_pandas_ta(name, close):
    outcomes = []
    for compute in (lambda: getattr(ta, name)(close, length=5),
                    lambda: getattr(tarnic, name)(pd.DataFrame({"CLOSE": close}), length=5).iloc[:, -1]):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                outcomes.append(compute())
            except Exception as error:
                outcomes.append(f"{type(error).__name__}: {error}")
    expected, out = outcomes
    if isinstance(expected, str) or isinstance(out, str):
        assert out == expected
    else:
        pd.testing.assert_series_equal(out, expected, check_exact=True)
