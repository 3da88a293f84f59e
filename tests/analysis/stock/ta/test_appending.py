"""The appending style's result frame: pandas' concat of the working frame and what pandas_ta
returns, on frames and results of every shape the engine may meet. Each outcome is compared
with that concat made in Python (its labels as pandas 2 gives them), down to dtypes, index and
column types and names, freq, flags, attrs, the frame's type, and no data shared with the
caller's frame."""
import importlib

import numpy as np
import pandas as pd
import pandas_ta as ta
import pytest

from tests.support.indicators import (COMPUTED_BY_ENGINE, copy_on_write, make_price_frame,
                                     pandas2_labels, pandas_ta_is_the_reference)

pytestmark = [
    pytest.mark.filterwarnings("ignore:Setting an item of incompatible dtype:FutureWarning"),
    pytest.mark.filterwarnings("ignore:'DataFrame.swapaxes' is deprecated:FutureWarning"),
    # concat of a frame without rows and columns of text labels, in the test as in the function
    pytest.mark.filterwarnings("ignore:The behavior of array concatenation with empty entries:FutureWarning"),
]

PRICES = make_price_frame().iloc[:60].copy()


class TaggedFrame(pd.DataFrame):
    _metadata = ["tag"]

    @property
    def _constructor(self):
        return TaggedFrame


def _with_other_columns():
    df = PRICES.copy()
    df["SECTOR"] = pd.Categorical(["IT", "금융", "IT"] * 20)
    df["NOTE"] = np.array(["a", None, "c"] * 20, dtype=object)
    df["HALTED"] = df["VOLUME"] == 0
    df["SHARES"] = pd.array([1, None, 3] * 20, dtype="Int64")
    df["SEEN"] = pd.date_range("2023-01-02 09:00", periods=60, freq="h", tz="Asia/Seoul")
    return df


def _tagged():
    df = TaggedFrame(PRICES.copy())
    df.tag = "kept?"
    return df


def _with_attrs():
    df = PRICES.copy()
    df.attrs["source"] = "daily_stock"
    return df


# name -> a frame holding OPEN, HIGH, LOW, CLOSE, VOLUME among other things
FRAMES = {
    "daily": lambda: PRICES.copy(),
    "other dtypes": _with_other_columns,
    "dates with freq": lambda: PRICES.set_axis(pd.date_range("2023-01-02", periods=60, freq="B", name="DAY")),
    "shuffled labels": lambda: PRICES.set_axis(pd.Index(np.random.default_rng(5).permutation(60) * 7)),
    "repeated labels": lambda: PRICES.set_axis(pd.Index(np.arange(60) // 2)),
    "text labels": lambda: PRICES.set_axis(pd.Index([f"r{i}" for i in range(60)], dtype="string")),
    "two-level rows": lambda: PRICES.set_axis(pd.MultiIndex.from_arrays([np.arange(60) // 10, np.arange(60)],
                                                                        names=["WEEK", "DAY"])),
    "named columns": lambda: PRICES.rename_axis(columns="FIELD"),
    "text column index": lambda: PRICES.set_axis(pd.Index(PRICES.columns, dtype="string"), axis=1),
    # pandas 3's own labels (pandas 2 makes them objects)
    "labels of the str dtype": lambda: PRICES.set_axis(PRICES.columns.astype(str), axis=1),
    "two-level columns": lambda: PRICES.set_axis(pd.MultiIndex.from_product([PRICES.columns, [""]]), axis=1),
    "holds OUT and CLOSE twice": lambda: pd.concat([PRICES.assign(OUT=-1.0), PRICES[["CLOSE"]]], axis=1),
    "attrs": _with_attrs,
    "no repeated labels allowed": lambda: PRICES.set_flags(allows_duplicate_labels=False),
    "subclass": _tagged,
    "no rows": lambda: PRICES.iloc[:0].copy(),
}


def _values(s):
    return np.linspace(0.0, 1.0, len(s))


def _frame(s, columns, index=None):
    values = np.column_stack([_values(s) + k for k in range(len(columns))])
    return pd.DataFrame(values, columns=columns, index=s.index if index is None else index)


def _flagged(s):
    return pd.Series(_values(s), index=s.index, name="OUT").set_flags(allows_duplicate_labels=False)


def _with_attrs_series(s):
    out = pd.Series(_values(s), index=s.index, name="OUT")
    out.attrs["source"] = "daily_stock"
    return out


def _columns_named(s):
    out = _frame(s, ["OUT1", "OUT2"])
    out.columns.name = "RESULT"
    return out


# name -> what pandas_ta returns, made from the first Series it is given
RESULTS = {
    "on its index": lambda s: pd.Series(_values(s), index=s.index, name="OUT"),
    "on an equal index": lambda s: pd.Series(_values(s), index=s.index.copy(), name="OUT"),
    "on an equal index named otherwise": lambda s: pd.Series(_values(s), index=s.index.rename(["X"] * s.index.nlevels),
                                                             name="OUT"),
    "on the labels as objects": lambda s: pd.Series(_values(s), index=s.index.astype(object), name="OUT"),
    "on fewer rows": lambda s: pd.Series(_values(s), index=s.index, name="OUT").iloc[5:],
    "rows reversed": lambda s: pd.Series(_values(s), index=s.index, name="OUT").iloc[::-1],
    "unnamed": lambda s: pd.Series(_values(s), index=s.index),
    "named by a number": lambda s: pd.Series(_values(s), index=s.index, name=7),
    "named like an input": lambda s: pd.Series(_values(s), index=s.index, name="CLOSE"),
    "named like an output": lambda s: pd.Series(_values(s), index=s.index, name="OUT"),
    "int64": lambda s: pd.Series(np.arange(len(s)), index=s.index, name="OUT"),
    "bool": lambda s: pd.Series(np.arange(len(s)) % 2 == 0, index=s.index, name="OUT"),
    "text": lambda s: pd.Series(_values(s), index=s.index, name="OUT").astype(str).astype("string"),
    "flagged": _flagged,
    "with attrs": _with_attrs_series,
    "a Series subclass": lambda s: pd.Series(_values(s), index=s.index, name="OUT").pipe(
        lambda o: type("Sub", (pd.Series,), {})(o)),
    "frame": lambda s: _frame(s, ["OUT1", "OUT2"]),
    "frame on an equal index": lambda s: _frame(s, ["OUT1", "OUT2"], index=s.index.copy()),
    "frame on fewer rows": lambda s: _frame(s, ["OUT1", "OUT2"]).iloc[3:],
    "frame of other rows": lambda s: _frame(s, ["OUT1", "OUT2"], index=pd.RangeIndex(4)),
    "frame naming an input": lambda s: _frame(s, ["OUT1", "CLOSE"]),
    "frame naming one column twice": lambda s: _frame(s, ["OUT1", "OUT1"]),
    "frame with named columns": _columns_named,
    "flagged frame": lambda s: _frame(s, ["OUT1", "OUT2"]).set_flags(allows_duplicate_labels=False),
    "frame with mixed dtypes": lambda s: _frame(s, ["OUT1"]).assign(OUT2=np.arange(len(s)) > 2, OUT3="x"),
    "empty frame": lambda s: pd.DataFrame(index=s.index),
    "None": lambda s: None,
}


class MadeTa:
    """pandas_ta whose every function returns RESULTS[kind] of the first Series it is given."""

    def __init__(self, make):
        self.make = make

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return lambda *series, **keywords: self.make(series[0])


def wcp_module():
    return importlib.import_module("tarnic.analysis.stock.ta.moving_average._wcp")


def assert_same_outcome(out, expected, frame, before):
    assert type(out) is type(expected)
    pd.testing.assert_frame_equal(out, expected, check_exact=True, check_index_type=True,
                                  check_column_type=True, check_flags=True, check_freq=True)
    assert out.attrs == expected.attrs
    assert getattr(out, "tag", None) == getattr(expected, "tag", None)
    # the caller's frame is left alone and shares no data with what comes back
    assert out is not frame
    pd.testing.assert_frame_equal(frame, before, check_exact=True, check_flags=True, check_freq=True)
    if not copy_on_write():
        for i in range(frame.shape[1]):
            mine, theirs = out.iloc[:, i], frame.iloc[:, i]
            if isinstance(mine.dtype, np.dtype) and len(mine):
                assert not np.shares_memory(mine.to_numpy(), theirs.to_numpy())


@pytest.mark.parametrize("inplace", [False, True])
@pytest.mark.parametrize("result", list(RESULTS))
@pytest.mark.parametrize("frame_name", list(FRAMES))
def test_outcome_is_the_concat_of_the_working_frame_and_the_result(frame_name, result, inplace, monkeypatch):
    make = RESULTS[result]
    monkeypatch.setattr(wcp_module(), "ta", MadeTa(make))
    frame = FRAMES[frame_name]()
    before = frame.copy(deep=True)
    working = frame if inplace else frame.copy()
    try:
        expected = pandas2_labels(pd.concat([working, make(working["HIGH"])], axis=1))
    except Exception as error:  # pandas refuses some of these joins: the function must too
        with pytest.raises(type(error)):
            wcp_module().wcp(frame, inplace=inplace)
        return
    out = wcp_module().wcp(frame, inplace=inplace)
    assert_same_outcome(out, expected, frame, before)


def test_the_results_are_what_their_names_say():
    s = PRICES["CLOSE"]
    assert RESULTS["on its index"](s).index is s.index
    made = RESULTS["on an equal index"](s)
    assert made.index is not s.index and made.index.equals(s.index)
    assert RESULTS["on the labels as objects"](s).index.dtype == object


# pandas_ta itself, through functions whose results come on the frame's index, on an equal
# index, on fewer rows, on other rows, or lined up by the engine (hooks)
REAL = {
    "ma": lambda d: ta.ma("ema", d["CLOSE"], offset=0),
    "obv": lambda d: ta.obv(d["CLOSE"], d["VOLUME"]),
    "atr": lambda d: ta.atr(d["HIGH"], d["LOW"], d["CLOSE"], length=14, drift=1),
    "macd": lambda d: ta.macd(d["CLOSE"], fast=12, slow=26, signal=9),
    "adx": lambda d: ta.adx(d["HIGH"], d["LOW"], d["CLOSE"], length=14, lensig=14, scalar=100.0, drift=1),
    "stoch": lambda d: ta.stoch(d["HIGH"], d["LOW"], d["CLOSE"], k=14, d=3, smooth_k=3),
    "vp": lambda d: ta.vp(d["CLOSE"], d["VOLUME"], width=10),
    "drawdown": lambda d: ta.drawdown(d["CLOSE"]),
    "decay": lambda d: ta.decay(d["CLOSE"].reset_index(drop=True), length=5, mode="lin").set_axis(d.index),
}
REAL_FRAMES = ["daily", "other dtypes", "dates with freq", "shuffled labels", "named columns", "attrs",
               "holds the result"]


@pytest.mark.parametrize("inplace", [False, True])
@pytest.mark.parametrize("frame_name", REAL_FRAMES)
@pytest.mark.parametrize("name", list(REAL))
def test_pandas_ta_results(name, frame_name, inplace):
    import tarnic

    if name in COMPUTED_BY_ENGINE and not pandas_ta_is_the_reference():
        pytest.skip(f"pandas_ta's {name} fails here; test_pandas2_values.py holds its values")
    if frame_name == "holds the result":  # called a second time
        frame = pd.concat([PRICES, REAL[name](PRICES)], axis=1)
    else:
        frame = FRAMES[frame_name]()
    before = frame.copy(deep=True)
    working = frame if inplace else frame.copy()
    expected = pandas2_labels(pd.concat([working, REAL[name](working)], axis=1))
    out = getattr(tarnic, name)(frame, inplace=inplace)
    assert_same_outcome(out, expected, frame, before)
