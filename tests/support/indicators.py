"""Shared pieces of the indicator tests: a daily price frame, a stand-in for pandas_ta, and the
checks that every indicator function of the appending style goes through, driven by one table
row per function (`Indicator`)."""
from __future__ import annotations

import importlib
from dataclasses import dataclass, field
from typing import Callable

import numpy as np
import pandas as pd
import pytest

from tests.support.indicator_signatures import REQUIRED, assert_module_layout, assert_signature

TA_PACKAGE = "tarnic.analysis.stock.ta"

# The functions that carry out pandas_ta's computation in the engine (native/engine/indicator/
# pandas2.hpp) instead of calling pandas_ta's function: it gives other values, or fails, on
# pandas 3 or with copy-on-write. Called directly, pandas_ta is their reference only where
# pandas_ta_is_the_reference(); everywhere, test_pandas2_values.py holds them to the stored
# pandas 2 values.
COMPUTED_BY_ENGINE = {"bbands", "ha", "kurtosis", "mfi", "percent_return", "rvi", "skew", "stdev", "variance", "vp",
                      "zscore"}


def copy_on_write():
    """Whether pandas copies on write: always from pandas 3 on (where asking for the option warns),
    on pandas 2 when the option is set."""
    return not pd.__version__.startswith("2.") or bool(pd.get_option("mode.copy_on_write"))


def pandas_ta_is_the_reference():
    """Whether pandas_ta, called directly, computes as on pandas 2 without copy-on-write."""
    return pd.__version__.startswith("2.") and not copy_on_write()


def reference_of(name, direct, *args):
    """`direct(*args)`, the pandas_ta call that `name` must match, or None where pandas_ta does not
    give its pandas 2 values for it on the running pandas."""
    if name in COMPUTED_BY_ENGINE and not pandas_ta_is_the_reference():
        return None
    return direct(*args)


def pandas2_labels(frame):
    """`frame` with the column labels pandas 2 gives it, as the indicator functions hand them
    back: an object Index where pandas infers its str dtype for texts (pandas 3, whose concat
    makes them so too). A shallow copy where they change, else the frame itself."""
    dtype = frame.columns.dtype
    if isinstance(dtype, pd.StringDtype) and isinstance(dtype.na_value, float):
        frame = frame.copy(deep=False)
        frame.columns = frame.columns.astype(object)
    return frame


def assert_frame_equal(left, right, **kwargs):
    """pd.testing.assert_frame_equal of the two frames with the labels pandas 2 gives them: the
    expected frames are made by pandas at hand (test_pandas2_values.py holds the labels every
    function hands back)."""
    pd.testing.assert_frame_equal(pandas2_labels(left), pandas2_labels(right), **kwargs)


def make_price_frame(rows=250, seed=7):
    """A daily price frame shaped like daily_stock's: DATE datetime64[ns], int64 prices and
    volume, RangeIndex, its labels in an object Index on every pandas."""
    rng = np.random.default_rng(seed)
    close = 70_000 + np.cumsum(rng.integers(-900, 901, rows))
    open_ = close + rng.integers(-400, 401, rows)
    high = np.maximum(open_, close) + rng.integers(0, 600, rows)
    low = np.minimum(open_, close) - rng.integers(0, 600, rows)
    volume = rng.integers(100_000, 5_000_000, rows)
    volume[[17, 123]] = 0  # halted days
    frame = pd.DataFrame({
        "DATE": pd.bdate_range("2023-01-02", periods=rows).astype("datetime64[ns]"),
        "SYMBOL": pd.array(["005930"] * rows, dtype="string"),
        "OPEN": open_.astype("int64"),
        "HIGH": high.astype("int64"),
        "LOW": low.astype("int64"),
        "CLOSE": close.astype("int64"),
        "VOLUME": volume.astype("int64"),
    })
    frame.columns = frame.columns.astype(object)
    return frame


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


class Unusable:
    """A df that fails on any use: argument errors must come before the frame is touched."""

    def __getattr__(self, name):
        raise AssertionError(f"frame used: {name}")


def raises(exc, text, f, *args, **kwargs):
    with pytest.raises(exc) as info:
        f(*args, **kwargs)
    assert str(info.value) == text


# ---- the table ----

@dataclass
class Indicator:
    """One function: its family, its parameters between df and inplace as (name, annotation,
    default), the columns a default call appends, the same computation done by calling pandas_ta
    directly on a frame, and the lines its help text must hold, in order (a tuple: adjacent
    lines)."""
    family: str
    params: list
    appended: list
    direct: Callable
    help_lines: list
    typing: list = field(default_factory=list)
    renamed: dict = field(default_factory=dict)  # parameter -> pandas_ta keyword
    module_title: str | None = None

    def names(self):
        return [p[0] for p in self.params]

    def input_param(self):
        return self.params[0][0]  # "columns" or "column"

    def default(self, name):
        return dict((n, d) for n, _, d in self.params)[name]

    def keyword_params(self):
        return [n for n in self.names()[1:]]

    def float_params(self):
        return [n for n, a, _ in self.params if a == "float"]


def module(table, name):
    return importlib.import_module(f"{TA_PACKAGE}.{table[name].family}._{name}")


def function(table, name):
    return getattr(module(table, name), name)


def fake_ta(table, name, monkeypatch):
    """Puts a RecordingTa in the place of the function's module's `ta` and returns it."""
    fake = RecordingTa()
    monkeypatch.setattr(module(table, name), "ta", fake)
    return fake


def call_default(table, name, df, **kwargs):
    return function(table, name)(df, **kwargs)


# ---- checks, each run for every row of a family's table ----

def check_signature(table, name):
    assert_signature(function(table, name), module(table, name),
                     [("df", "pd.DataFrame", REQUIRED), *table[name].params, ("inplace", "bool", False)])


def check_layout(table, name):
    row = table[name]
    assert_module_layout(module(table, name), name, imports=(*row.typing, "pd", "ta"), doc_name=row.module_title)


def doc_lines(fn):
    doc = fn.__doc__
    assert doc.startswith("\n    ") and doc.endswith("\n    ")
    return [line[4:] if line.startswith("    ") else line for line in doc[1:-5].split("\n")]


def check_help(table, name):
    row, fn = table[name], function(table, name)
    lines = doc_lines(fn)
    # The required lines in order, the title first; a tuple is a run of adjacent lines.
    runs = [item if isinstance(item, tuple) else (item,) for item in row.help_lines]
    assert lines[0] == runs[0][0]
    position = 0
    for run in runs:
        starts = [i for i in range(position, len(lines) - len(run) + 1) if tuple(lines[i:i + len(run)]) == run]
        assert starts, f"{name}: missing or out of order: {run!r}"
        position = starts[0] + len(run)
    # One :param entry per parameter, in order, then the return line and the example.
    entries = [line.split(":")[1].split()[-1] for line in lines if line.startswith(":param ")]
    assert entries == ["df", *row.names(), "inplace"]
    assert lines.count(":return pd.DataFrame: 계산된 데이터 컬럼이 포함된 pandas 데이터프레임") == 1
    heading = lines.index("##### 예제 코드")
    assert lines[heading - 2:heading] == ["", ""] and lines[heading + 1] == ""
    assert lines[heading + 2].startswith(">>> ")


def check_default_call(table, name, df):
    row = table[name]
    before = df.copy(deep=True)
    out = call_default(table, name, df)
    assert list(out.columns) == [*before.columns, *row.appended]
    assert_frame_equal(out[before.columns], before)
    direct = reference_of(name, row.direct, before)
    if direct is not None:
        assert_frame_equal(out, pd.concat([before, direct], axis=1))
    assert out[row.appended].notna().any().all()
    assert_frame_equal(df, before)


def check_inplace(table, name, df):
    before = df.copy(deep=True)
    out = call_default(table, name, df, inplace=True)
    assert out is not df
    assert_frame_equal(out, call_default(table, name, before))
    assert_frame_equal(df, before)


def check_rows_follow_the_index(table, name, df):
    check_rows_follow_the_index_of(function(table, name), df)


def check_rows_follow_the_index_of(fn, df):
    """On a slice, on dates and on labels out of order, every row of fn(frame) gets the values
    computed for its own position, and the result keeps the caller's index."""
    plain = fn(df)
    cases = {
        "sliced": (df.iloc[60:], fn(df.iloc[60:].reset_index(drop=True))),
        "dated": (df.set_axis(pd.DatetimeIndex(df["DATE"])), plain),
        "descending": (df.set_axis(pd.Index(range(1000, 1000 - 3 * len(df), -3))), plain),
        "shuffled": (df.set_axis(pd.Index(np.random.default_rng(3).permutation(len(df)))), plain),
    }
    for case, (frame, expected) in cases.items():
        out = fn(frame)
        assert out.index.equals(frame.index), case
        assert_frame_equal(out.reset_index(drop=True), expected.reset_index(drop=True), obj=case)


def check_handed_to_pandas_ta(table, name, df, monkeypatch):
    row = table[name]
    fake = fake_ta(table, name, monkeypatch)
    out = call_default(table, name, df)
    [(called, args, kwargs)] = fake.calls
    assert called == name
    inputs = row.default(row.input_param())
    assert [a.name for a in args] == (inputs if isinstance(inputs, list) else [inputs])
    for a in args:
        pd.testing.assert_series_equal(a, df[a.name])
    keywords = {row.renamed.get(n, n): row.default(n) for n in row.keyword_params()}
    assert list(kwargs) == list(keywords)
    for key, value in keywords.items():
        assert kwargs[key] == value and type(kwargs[key]) is type(value)
    assert list(out.columns) == [*df.columns, "OUT"]


def check_converted_floats(table, name, df, monkeypatch):
    """Plain float parameters take any real number and hand pandas_ta a new float."""
    row = table[name]
    if not row.float_params():
        return
    fake = fake_ta(table, name, monkeypatch)
    given = {p: v for p, v in zip(row.float_params(), [3, np.float32(0.25), True, np.int16(7)])}
    function(table, name)(df, **given)
    kwargs = fake.calls[0][2]
    for p, v in given.items():
        key = row.renamed.get(p, p)
        assert type(kwargs[key]) is float and kwargs[key] == float(v)


def check_missing_column(table, name, df, monkeypatch):
    row = table[name]
    fake = fake_ta(table, name, monkeypatch)
    before = df.copy(deep=True)
    value = ["HIGH", "NOPE"] if row.input_param() == "columns" else "NOPE"
    for inplace in (False, True):
        with pytest.raises(KeyError, match="NOPE"):
            function(table, name)(df, **{row.input_param(): value}, inplace=inplace)
    assert fake.calls == []
    assert_frame_equal(df, before)


def check_package_exports(table, name):
    import tarnic

    fn = function(table, name)
    family = importlib.import_module(f"{TA_PACKAGE}.{table[name].family}")
    ta_package = importlib.import_module(TA_PACKAGE)
    assert getattr(tarnic, name) is fn and getattr(ta_package, name) is fn and getattr(family, name) is fn
    assert name in family.__all__ and name in ta_package.__all__ and name in tarnic.__all__
    for package in (TA_PACKAGE, family.__name__):
        namespace = {}
        exec(f"from {package} import *", namespace)
        assert namespace[name] is fn


def table_tests(table):
    """The shared checks as test functions parametrized over a family's table; a test module
    binds them with `globals().update(table_tests(TABLE))`."""
    names = sorted(table)
    each = pytest.mark.parametrize("name", names)
    # what a call hands to pandas_ta: for the functions that call it
    calling = pytest.mark.parametrize("name", [n for n in names if n not in COMPUTED_BY_ENGINE])

    @each
    def test_signature_layout_and_exports(name):
        check_signature(table, name)
        check_layout(table, name)
        check_package_exports(table, name)

    @each
    def test_help_text(name):
        check_help(table, name)

    @each
    def test_default_call_appends_what_pandas_ta_computes(name, price_frame):
        check_default_call(table, name, price_frame)
        check_inplace(table, name, price_frame)

    @each
    def test_rows_follow_the_callers_index(name, price_frame):
        check_rows_follow_the_index(table, name, price_frame)

    @calling
    def test_what_reaches_pandas_ta(name, price_frame, monkeypatch):
        check_handed_to_pandas_ta(table, name, price_frame, monkeypatch)
        check_converted_floats(table, name, price_frame, monkeypatch)

    @each
    def test_missing_column(name, price_frame, monkeypatch):
        check_missing_column(table, name, price_frame, monkeypatch)

    return {f.__name__: f for f in [
        test_signature_layout_and_exports, test_help_text, test_default_call_appends_what_pandas_ta_computes,
        test_rows_follow_the_callers_index, test_what_reaches_pandas_ta, test_missing_column,
    ]}
