"""cross and cross_value: signatures, help texts, the crossing rule on every kind of column, and
the crossing style (two flag columns written into the working frame)."""
import math
import operator

import numpy as np
import pandas as pd
import pytest

from tests.support.indicator_signatures import (EXAMPLE_HEADING, INPLACE_CROSSING, REQUIRED, assert_module_layout,
                                          assert_signature, indicator_doc)
from tarnic.analysis.stock.ta.utility import _cross, _cross_value
from tarnic.analysis.stock.ta.utility._cross import cross
from tarnic.analysis.stock.ta.utility._cross_value import cross_value

INT64_MIN = np.iinfo(np.int64).min
RETURN = ":return pd.DataFrame: 교차 컬럼이 포함된 데이터프레임. 교차 지점은 True, 그 외의 행은 False"


def missing(x):
    return x is None or x is pd.NA or x is pd.NaT or (isinstance(x, float) and math.isnan(x))


def reference_flags(a, b):
    """The crossing rule row by row on Python values (exact for ints against floats): up where
    a > b now and a <= b one row earlier, down where a < b now and a >= b one row earlier; a
    comparison with a missing value is false."""

    def holds(i, op):
        return not (missing(a[i]) or missing(b[i])) and bool(op(a[i], b[i]))

    up = [i > 0 and holds(i, operator.gt) and holds(i - 1, operator.le) for i in range(len(a))]
    down = [i > 0 and holds(i, operator.lt) and holds(i - 1, operator.ge) for i in range(len(a))]
    return up, down


def flags(out, up="CROSS_UP", down="CROSS_DOWN"):
    assert out[up].dtype == bool and out[down].dtype == bool
    return out[up].tolist(), out[down].tolist()


def rows(flag_list):
    return [i for i, f in enumerate(flag_list) if f]


@pytest.fixture
def example():
    return pd.DataFrame({"A": [0, 1, 2, 3, 2, 1, 0, 0], "B": [1] * 8})


# ---- signatures, module layout, help texts ----

def test_signatures_layout_and_help():
    outs = [("out_column_up", "str", "CROSS_UP"), ("out_column_down", "str", "CROSS_DOWN"), ("inplace", "bool", False)]
    assert_signature(cross, _cross, [("df", "pd.DataFrame", REQUIRED), ("column_a", "str", REQUIRED),
                                     ("column_b", "str", REQUIRED), *outs])
    assert_signature(cross_value, _cross_value, [("df", "pd.DataFrame", REQUIRED), ("column", "str", REQUIRED),
                                                 ("value", "float", REQUIRED), *outs])
    assert_module_layout(_cross, "cross", imports=("pd",))
    assert_module_layout(_cross_value, "cross_value", imports=("pd",))
    tail = [*INPLACE_CROSSING, RETURN, *EXAMPLE_HEADING, ">>> import pandas as pd", ">>> import tarnic as tn"]
    assert cross.__doc__ == indicator_doc([
        "두 시그널이 교차하는 지점을 찾아내는 함수", "",
        ":param pd.DataFrame df: 두 시그널 컬럼을 포함한 데이터프레임",
        ":param str column_a: 시그널 A 컬럼의 이름",
        ":param str column_b: 시그널 B 컬럼의 이름",
        ':param str out_column_up: 첫 번째 시그널이 두 번째 시그널보다 커지는 지점을 표시할 출력 컬럼의 이름. 디폴트 "CROSS_UP"',
        ':param str out_column_down: 첫 번째 시그널이 두 번째 시그널보다 작아지는 지점을 표시할 출력 컬럼의 이름. '
        '디폴트 "CROSS_DOWN"',
        *tail, '>>> df = pd.DataFrame({"A": [0, 1, 2, 3, 2, 1, 0, 0], "B": [1, 1, 1, 1, 1, 1, 1, 1]})',
        '>>> tn.cross(df, "A", "B")'])
    assert cross_value.__doc__ == indicator_doc([
        "시그널이 설정값을 교차하는 지점을 찾아내는 함수", "",
        ":param pd.DataFrame df: 시그널 컬럼을 포함한 데이터프레임",
        ":param str column: 시그널 컬럼의 이름",
        ":param float value: 설정값",
        ':param str out_column_up: 시그널이 설정값보다 커지는 지점을 표시할 출력 컬럼의 이름. 디폴트 "CROSS_UP"',
        ':param str out_column_down: 시그널이 설정값보다 작아지는 지점을 표시할 출력 컬럼의 이름. 디폴트 "CROSS_DOWN"',
        *tail, '>>> df = pd.DataFrame({"A": [0, 1, 2, 3, 2, 1, 0, 0]})', '>>> tn.cross_value(df, "A", 1)'])


# ---- the rule ----

def test_example_frame(example):
    before = example.copy()
    for out in (cross(example, "A", "B"), cross_value(example, "A", 1)):
        assert list(out.columns) == ["A", "B", "CROSS_UP", "CROSS_DOWN"]
        up, down = flags(out)
        assert (rows(up), rows(down)) == ([2], [6])
    pd.testing.assert_frame_equal(example, before)


@pytest.mark.parametrize("a, value, up, down", [
    ([0, 1, 0], 1, [], [2]),  # touch and fall back: only the fall is flagged
    ([1, 2, 1, 0], 1, [1], [3]),  # leaving equality is a crossing; reaching it is none
    ([0, np.nan, 2, 0, 2], 1, [4], [3]),  # no flag next to a missing value
    ([0, 2, 0, 2], np.nan, [], []),
    ([5], 1, [], []),
    ([], 1, [], []),
    ([3, 0, 3], 1.5, [2], [1]),
])
def test_rule_against_a_value_and_a_column(a, value, up, down):
    df = pd.DataFrame({"A": pd.Series(a, dtype="float64"), "B": float(value)})
    for out in (cross_value(df, "A", value), cross(df, "A", "B")):
        got_up, got_down = flags(out)
        assert (rows(got_up), rows(got_down)) == (up, down)
        assert len(got_up) == len(a)


@pytest.mark.parametrize("value", [1, True, 1.0, np.float64(1.0)])
def test_value_is_taken_as_a_float(value, example):
    pd.testing.assert_frame_equal(cross_value(example, "A", value), cross_value(example, "A", 1.0))


def test_a_column_against_itself_never_crosses(example):
    up, down = flags(cross(example, "A", "A"))
    assert not any(up) and not any(down)


def test_missing_values_in_the_second_column():
    df = pd.DataFrame({"A": [0.0, 2.0, 0.0, 2.0], "B": [1.0, np.nan, 1.0, 1.0]})
    assert flags(cross(df, "A", "B")) == ([False, False, False, True], [False] * 4)


def column(kind, values):
    """`values` (small ints, None for missing) as a column of the named kind."""
    present = [0 if v is None else v for v in values]
    if kind == "float64":
        return pd.Series([np.nan if v is None else float(v) for v in values])
    if kind == "float32":
        return pd.Series([np.nan if v is None else float(v) for v in values], dtype="float32")
    if kind in ("int64", "uint64", "uint8", "int8"):
        return pd.Series([abs(v) if kind.startswith("u") else v for v in present], dtype=kind)
    if kind == "bool":
        return pd.Series([v > 0 for v in present])
    if kind in ("Int64", "Float64", "UInt8"):
        return pd.Series([None if v is None else (abs(v) if kind == "UInt8" else v) for v in values], dtype=kind)
    if kind == "object":
        return pd.Series([None if v is None else v for v in values], dtype=object)
    if kind == "string":
        return pd.Series([None if v is None else "abcdefg"[v + 3] for v in values], dtype="string")
    if kind == "text":
        return pd.Series(["abcdefg"[v + 3] for v in present], dtype=object)
    if kind == "datetime64":
        return pd.Series([pd.NaT if v is None else pd.Timestamp("2024-01-10") + pd.Timedelta(days=v) for v in values])
    raise AssertionError(kind)


KIND_PAIRS = [
    ("int64", "int64"), ("float64", "float64"), ("int64", "float64"), ("float32", "int64"), ("uint64", "uint64"),
    ("uint64", "int64"), ("uint8", "float64"), ("int8", "uint8"), ("bool", "bool"), ("bool", "int64"),
    ("Int64", "Int64"), ("Int64", "float64"), ("Float64", "int64"), ("UInt8", "Int64"), ("object", "int64"),
    ("object", "object"), ("text", "text"), ("string", "string"), ("datetime64", "datetime64"),
]


@pytest.mark.parametrize("kind_a, kind_b", KIND_PAIRS)
def test_every_kind_of_column_follows_the_rule(kind_a, kind_b):
    rng = np.random.default_rng(len(kind_a) * 31 + len(kind_b))
    values = [[None if rng.random() < 0.15 else int(rng.integers(-3, 4)) for _ in range(60)] for _ in "ab"]
    df = pd.DataFrame({"A": column(kind_a, values[0]), "B": column(kind_b, values[1])})
    up, down = flags(cross(df, "A", "B"))
    assert (up, down) == reference_flags(df["A"].tolist(), df["B"].tolist())
    assert any(up) and any(down)


@pytest.mark.parametrize("kind", ["int64", "float64", "uint64", "bool", "Int64", "Float64", "object"])
@pytest.mark.parametrize("value", [0, 1.5, -2])
def test_every_kind_of_column_against_a_value(kind, value):
    rng = np.random.default_rng(5)
    df = pd.DataFrame({"A": column(kind, [None if rng.random() < 0.15 else int(rng.integers(-3, 4))
                                          for _ in range(60)])})
    assert flags(cross_value(df, "A", value)) == reference_flags(df["A"].tolist(), [float(value)] * 60)


@pytest.mark.parametrize("a, b, up, down", [
    # negating these would wrap: -0 == 0 for unsigned, -INT64_MIN == INT64_MIN
    (np.array([5, 0, 5], dtype="uint64"), np.array([3, 3, 3], dtype="uint64"), [2], [1]),
    (np.array([0, 2**64 - 1, 0], dtype="uint64"), np.array([1, 1, 1], dtype="int64"), [1], [2]),
    (np.array([0, INT64_MIN, 0], dtype="int64"), np.array([-1, -1, -1], dtype="int64"), [2], [1]),
    (np.array([0, INT64_MIN, 0], dtype="int64"), np.array([-1.0, -1.0, -1.0]), [2], [1]),
    # int64 against float64 exactly: 2**53 + 1 lies above the float 2**53
    (np.array([2**53, 2**53 + 1, 2**53], dtype="int64"), np.array([2.0**53] * 3), [1], []),
    (np.array([2**63 - 1, 2**63 - 1], dtype="int64"), np.array([2.0**63, 1.0]), [1], []),
])
def test_integer_extremes(a, b, up, down):
    got_up, got_down = flags(cross(pd.DataFrame({"A": a, "B": b}), "A", "B"))
    assert (rows(got_up), rows(got_down)) == (up, down)


def test_rows_are_compared_in_frame_order():
    # descending dates: a fall over time is seen as a rise from the row above
    df = pd.DataFrame({"DATE": pd.to_datetime(["2024-01-03", "2024-01-02", "2024-01-01"]), "A": [0, 2, 2], "B": 1})
    assert flags(cross(df, "A", "B")) == ([False, True, False], [False, False, False])
    # labels play no part, also when repeated
    df = pd.DataFrame({"A": [0, 2, 0, 2]}, index=[7, 7, 1, 1])
    out = cross_value(df, "A", 1)
    assert out.index.tolist() == [7, 7, 1, 1]
    assert flags(out) == ([False, True, False, True], [False, False, True, False])


# ---- inputs that cannot be compared, and odd frames ----

class Unordered:
    pass


@pytest.mark.parametrize("make, call, error", [
    (lambda: pd.DataFrame({"A": ["a", "b"]}), lambda d: cross_value(d, "A", 1, inplace=True), TypeError),
    (lambda: pd.DataFrame({"A": pd.Categorical(["a", "b"]), "B": pd.Categorical(["b", "a"])}),
     lambda d: cross(d, "A", "B", inplace=True), TypeError),
    (lambda: pd.DataFrame({"A": pd.to_datetime(["2024-01-01", "2024-01-02"])}),
     lambda d: cross_value(d, "A", 1, inplace=True), TypeError),
    (lambda: pd.DataFrame({"A": [Unordered(), Unordered()], "B": [Unordered(), Unordered()]}),
     lambda d: cross(d, "A", "B", inplace=True), TypeError),
])
def test_inputs_that_cannot_be_compared_raise_and_write_nothing(make, call, error):
    df = make()
    columns = list(df.columns)
    with pytest.raises(error):
        call(df)
    assert list(df.columns) == columns


def test_text_columns_are_flagged_both_ways():
    df = pd.DataFrame({"A": ["a", "c", "b", "a"], "B": ["b", "b", "b", "b"]})
    assert flags(cross(df, "A", "B")) == ([False, True, False, False], [False, False, False, True])


class ShortColumnFrame(pd.DataFrame):
    """A frame whose column B comes back one row short."""

    def __getitem__(self, key):
        series = super().__getitem__(key)
        return series.iloc[:-1] if key == "B" else series


class LyingSeries(pd.Series):
    def __array__(self, *args, **kwargs):
        return np.zeros(1)

    def to_numpy(self, *args, **kwargs):
        return np.zeros(1)


class LyingFrame(pd.DataFrame):
    def __getitem__(self, key):
        return LyingSeries(super().__getitem__(key))


@pytest.mark.parametrize("make, error", [
    (lambda: ShortColumnFrame({"A": [0.0, 2.0, 0.0], "B": [1.0, 1.0, 1.0]}), ValueError),
    (lambda: LyingFrame({"A": [0.0, 2.0, 0.0], "B": [1.0, 1.0, 1.0]}), ValueError),
    (lambda: pd.DataFrame([[0, 1, 1], [2, 3, 1]], columns=["A", "A", "B"]), ValueError),
])
def test_columns_of_other_lengths_or_shapes_raise(make, error):
    df = make()
    with pytest.raises(error):
        cross(df, "A", "B", inplace=True)
    assert "CROSS_UP" not in df.columns


# ---- the crossing style ----

@pytest.mark.parametrize("inplace, in_place", [(False, False), (None, False), (0, False), (True, True), ("yes", True)])
def test_inplace_decides_where_the_flags_go(inplace, in_place, example):
    before = example.copy()
    out = cross(example, "A", "B", inplace=inplace)
    assert (out is example) is in_place
    assert list(out.columns) == ["A", "B", "CROSS_UP", "CROSS_DOWN"]
    if not in_place:
        pd.testing.assert_frame_equal(example, before)


def test_output_names(example):
    # the same name twice: the down flags, written second, remain
    out = cross(example, "A", "B", "X", "X")
    assert list(out.columns) == ["A", "B", "X"] and rows(out["X"]) == [6]
    # an input column as output: replaced, while the down flags still come from its values
    out = cross(example, "A", "B", "A")
    assert list(out.columns) == ["A", "B", "CROSS_DOWN"]
    assert (rows(out["A"]), rows(out["CROSS_DOWN"])) == ([2], [6])
    # an existing flag column is replaced where it stands, a new one goes last
    df = example.assign(CROSS_UP=7)[["CROSS_UP", "A", "B"]]
    out = cross_value(df, "A", 1)
    assert list(out.columns) == ["CROSS_UP", "A", "B", "CROSS_DOWN"] and rows(out["CROSS_UP"]) == [2]


@pytest.mark.parametrize("inplace", [False, True])
def test_missing_columns_raise_before_anything_is_written(inplace, example):
    before = example.copy()
    with pytest.raises(KeyError, match="NOPE1"):
        cross(example, "NOPE1", "NOPE2", inplace=inplace)
    with pytest.raises(KeyError, match="NOPE2"):
        cross(example, "A", "NOPE2", inplace=inplace)
    with pytest.raises(KeyError, match="NOPE"):
        cross_value(example, "NOPE", 1, inplace=inplace)
    pd.testing.assert_frame_equal(example, before)


def test_price_frame_crossing(price_frame):
    out = cross(price_frame, "CLOSE", "OPEN")
    expected = reference_flags(price_frame["CLOSE"].tolist(), price_frame["OPEN"].tolist())
    assert flags(out) == expected and sum(expected[0]) > 20
    assert list(out.columns) == [*price_frame.columns, "CROSS_UP", "CROSS_DOWN"]
