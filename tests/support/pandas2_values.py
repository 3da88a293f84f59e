"""pandas_ta's values as pandas 2 computes them without copy-on-write: the values every indicator
function gives, whatever pandas runs it. A table of calls (every function with its defaults,
and calls that reach its other parameters) on three frames; each outcome is kept as digests of
the columns the call appends, in tests/analysis/stock/ta/pandas2_values.json.

The file is made once, on the pinned environment with copy-on-write off (the script refuses any
other pandas, so a pandas_ta that computes other values elsewhere cannot pass as the reference):

    PYTHONPATH=src:. .venv/bin/python -m tests.support.pandas2_values

Run it again after adding calls or frames; an existing digest must never change.
"""
from __future__ import annotations

import hashlib
import json
import pathlib
import warnings

import numpy as np
import pandas as pd

from tests.support.indicators import make_price_frame

STORE = pathlib.Path(__file__).resolve().parents[1] / "analysis" / "stock" / "ta" / "pandas2_values.json"
PRICES = ["OPEN", "HIGH", "LOW", "CLOSE", "VOLUME"]


def _halted_frame(rows=540, seed=11):
    """Daily bars as the market gives them: tick-aligned int64 prices, halted stretches (one
    price all day, no volume) of 3 to 40 days, indexed by date from the 21st row on."""
    rng = np.random.default_rng(seed)
    close = np.round(60_000 * np.exp(np.cumsum(rng.normal(0, 0.02, rows))) / 100) * 100
    open_ = np.round(close * (1 + rng.normal(0, 0.005, rows)) / 100) * 100
    high = np.maximum(open_, close) + np.round(rng.exponential(300, rows) / 100) * 100
    low = np.minimum(open_, close) - np.round(rng.exponential(300, rows) / 100) * 100
    volume = rng.integers(1_000_000, 30_000_000, rows)
    for start, days in [(60, 40), (150, 3), (200, 5), (260, 7), (330, 12), (420, 30)]:
        stop = start + days
        open_[start:stop] = high[start:stop] = low[start:stop] = close[start:stop] = close[start - 1]
        volume[start:stop] = 0
    frame = pd.DataFrame({
        "DATE": pd.Series(pd.bdate_range("2015-01-02", periods=rows)).astype("datetime64[ns]"),
        "SYMBOL": pd.Series(["005930"] * rows, dtype=object),
        "OPEN": open_.astype("int64"), "HIGH": high.astype("int64"), "LOW": low.astype("int64"),
        "CLOSE": close.astype("int64"), "VOLUME": volume.astype("int64"),
    })
    return frame.set_index("DATE", drop=False).iloc[20:]


def _gaps_frame():
    """Float prices with missing closes and volumes, labelled from 100 (a slice)."""
    frame = make_price_frame(rows=300, seed=5).astype({c: "float64" for c in PRICES})
    frame.loc[frame.index % 23 == 7, "CLOSE"] = np.nan
    frame.loc[frame.index % 31 == 11, "VOLUME"] = np.nan
    return frame.iloc[100:]


def _built_the_pandas3_way():
    """The halted frame as pandas 3 builds it by default: text as the string dtype, dates in
    microseconds. Its results must be those of the halted frame."""
    frame = _halted_frame()
    dates = frame["DATE"].astype("datetime64[us]")
    return frame.assign(DATE=dates, SYMBOL=frame["SYMBOL"].astype("string")).set_axis(pd.DatetimeIndex(dates))


FRAMES = {"daily": make_price_frame, "halted": _halted_frame, "gaps": _gaps_frame}
SAME_AS = {"halted, pandas 3 dtypes": (_built_the_pandas3_way, "halted")}

# The arguments of the functions whose default column list is empty or that have required ones.
_REQUIRED = {
    "hl2": {"columns": ["HIGH", "LOW"]}, "midprice": {"columns": ["HIGH", "LOW"]},
    "hlc3": {"columns": ["HIGH", "LOW", "CLOSE"]}, "ohlc4": {"columns": ["OPEN", "HIGH", "LOW", "CLOSE"]},
    "midpoint": {"columns": ["CLOSE"]},
    "above": {"column_a": "CLOSE", "column_b": "OPEN"}, "below": {"column_a": "CLOSE", "column_b": "OPEN"},
    "cross": {"column_a": "CLOSE", "column_b": "OPEN"},
    "above_value": {"column": "CLOSE", "value": 70_000.0}, "below_value": {"column": "CLOSE", "value": 70_000.0},
    "cross_value": {"column": "CLOSE", "value": 70_000.0},
}

# Calls beyond the defaults, on the halted frame: the other parameters of the functions whose
# pandas_ta call the engine carries out (indicator/pandas2.hpp), pandas_ta's handling of
# out-of-range values included, and the other code paths of a few more.
VARIANTS = {
    "skew 5": ("skew", {"length": 5}), "skew 0": ("skew", {"column": "HIGH", "length": 0}),
    "kurtosis 5": ("kurtosis", {"length": 5}), "kurtosis 4": ("kurtosis", {"column": "LOW", "length": 4}),
    "variance 5": ("variance", {"length": 5}), "variance 1": ("variance", {"length": 1}),
    "stdev 5": ("stdev", {"length": 5}), "stdev 1": ("stdev", {"column": "OPEN", "length": 1}),
    "zscore 5": ("zscore", {"length": 5}), "zscore 1": ("zscore", {"length": 1}),
    "bbands 20": ("bbands", {"column": "OPEN", "length": 20, "std": 1.5}),
    "bbands 1": ("bbands", {"length": 1, "std": 0.0}),
    "rvi 5": ("rvi", {"columns": ["HIGH"], "length": 5, "scalar": 50.0}),
    "rvi 0": ("rvi", {"length": 0, "scalar": -1.0}),
    "mfi 5": ("mfi", {"length": 5, "drift": 2}), "mfi 0": ("mfi", {"length": 0, "drift": 0}),
    "vp 4": ("vp", {"columns": ["OPEN", "VOLUME"], "width": 4}), "vp 0": ("vp", {"width": 0}),
    "percent_return 5": ("percent_return", {"length": 5}),
    "percent_return 0": ("percent_return", {"column": "OPEN", "length": 0}),
    "percent_return cumulative": ("percent_return", {"length": 3, "cumulative": True}),
    "ha low first": ("ha", {"columns": ["LOW", "HIGH", "OPEN", "CLOSE"]}),
    "jma 20": ("jma", {"length": 20, "offset": 1}), "decay exp": ("decay", {"mode": "exp"}),
    "hwc coefficients": ("hwc", {"na": 0.3, "nb": 0.2, "nc": 0.15, "nd": 0.05, "scaler": 2.0}),
    "quantile 0.25": ("quantile", {"q": 0.25}), "mad 5": ("mad", {"length": 5}),
    "dpo uncentered": ("dpo", {"centered": False}), "qstick ema": ("qstick", {"ma": "ema"}),
    "psar factors": ("psar", {"af0": 0.01, "af": 0.03, "max_af": 0.3}),
    "kvo windows": ("kvo", {"fast": 10, "long": 20, "length_sig": 5}),
    "stoch 5": ("stoch", {"k": 5, "d": 2, "smooth_k": 2}), "chop 5": ("chop", {"atr_length": 5}),
}


def _functions():
    import tarnic.analysis.stock.ta as package

    return package, sorted(package.__all__)


def calls():
    """call id -> (function name, keyword arguments, the frames it runs on)."""
    _, names = _functions()
    table = {name: (name, _REQUIRED.get(name, {}), tuple(FRAMES)) for name in names}
    table.update({key: (name, kwargs, ("halted",)) for key, (name, kwargs) in VARIANTS.items()})
    return table


def _digest(values):
    """A digest of the values that equal values share: NaN and -0.0 made canonical."""
    array = np.asarray(values)
    if array.dtype.kind == "f":
        array = np.where(np.isnan(array), np.nan, array + 0.0).astype("float64")
        data = array.tobytes()
    elif array.dtype.kind in "biu":
        data = array.astype("int64").tobytes()
    else:
        data = repr(array.tolist()).encode()
    return hashlib.sha256(data).hexdigest()[:16]


def outcome(call_id, frame):
    """What the call gives on the frame: the class and dtype of its column labels, the appended
    columns as [name, dtype, missing values, digest] and a digest of the result's index, or the type of the error it raises; and the
    pandas warnings it gives (FutureWarning, DeprecationWarning and pandas' own)."""
    package, _ = _functions()
    name, kwargs, _ = calls()[call_id]
    before = list(frame.columns)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            out = getattr(package, name)(frame.copy(), **kwargs)
        except Exception as error:  # an error is an outcome too
            result = {"error": type(error).__name__}
        else:
            appended = out.iloc[:, len(before):]
            assert list(out.columns[:len(before)]) == before, call_id
            result = {
                "labels": [type(out.columns).__name__, str(out.columns.dtype)],
                "columns": [[str(c), str(appended.iloc[:, i].dtype), int(appended.iloc[:, i].isna().sum()),
                             _digest(appended.iloc[:, i].to_numpy())] for i, c in enumerate(appended.columns)],
                "index": _digest(out.index.as_unit("ns").asi8 if out.index.dtype.kind == "M" else out.index),
            }
    pandas_warnings = sorted({
        w.category.__name__ for w in caught
        if issubclass(w.category, (FutureWarning, DeprecationWarning, PendingDeprecationWarning))
        or w.category.__module__.startswith("pandas")})
    return result, pandas_warnings


def load():
    """The stored outcomes: {(call id, frame name): outcome}."""
    stored = json.loads(STORE.read_text())
    return {tuple(key.split(" @ ")): value for key, value in stored["outcomes"].items()}


def _generate():
    if not pd.__version__.startswith("2.2.") or pd.get_option("mode.copy_on_write"):
        raise SystemExit(f"the reference is pandas 2.2 without copy-on-write, not pandas {pd.__version__}"
                         f" with copy-on-write {pd.get_option('mode.copy_on_write')}")
    import pandas_ta

    outcomes = {}
    for call_id, (_, _, frame_names) in sorted(calls().items()):
        for frame_name in frame_names:
            result, _ = outcome(call_id, FRAMES[frame_name]())
            outcomes[f"{call_id} @ {frame_name}"] = result
    lines = ",\n".join(f"    {json.dumps(k, ensure_ascii=False)}: {json.dumps(v, ensure_ascii=False)}"
                       for k, v in outcomes.items())
    header = json.dumps({"pandas": pd.__version__, "pandas_ta": pandas_ta.version, "numpy": np.__version__})
    STORE.write_text('{\n  "made with": ' + header + ',\n  "outcomes": {\n' + lines + "\n  }\n}\n")
    print(f"{len(outcomes)} outcomes written to {STORE}")


if __name__ == "__main__":
    _generate()
