"""above, below, above_value, below_value: signatures, help texts, results against pandas_ta,
and the out-column style (the result is written under `out_column` into the working frame)."""
import importlib

import pandas as pd
import pandas_ta as ta
import pytest

from tests.support.indicator_signatures import (DF_LINE, EXAMPLE_HEADING, INPLACE_WRITES, REQUIRED, RETURN_LINE,
                                          assert_module_layout, assert_signature, indicator_doc)
from tests.support.indicators import assert_frame_equal

TWO_COLUMNS = {
    "above": ("A 시계열 값이 B 시계열 값 이상이면 True, 미만이면 False를 반환하는 함수", "ABOVE"),
    "below": ("A 시계열 값이 B 시계열 값 이하이면 True, 초과면 False를 반환하는 함수", "BELOW"),
}
WITH_VALUE = {
    "above_value": ("시계열 값이 기준 설정값 이상이면 True, 미만이면 False를 반환하는 함수", "ABOVE"),
    "below_value": ("시계열 값이 기준 설정값 이하이면 True, 초과면 False를 반환하는 함수", "BELOW"),
}
NAMES = sorted([*TWO_COLUMNS, *WITH_VALUE])


def module(name):
    return importlib.import_module(f"tarnic.analysis.stock.ta.utility._{name}")


def fn(name):
    return getattr(module(name), name)


def inputs(name):
    """The two arguments after df in the examples."""
    return ("A", "B") if name in TWO_COLUMNS else ("A", 1)


@pytest.fixture
def example():
    return pd.DataFrame({"A": [0, 1, 2, 3, 2, 1, 0], "B": [1] * 7})


@pytest.mark.parametrize("name", NAMES)
def test_signature_layout_and_help(name):
    if name in TWO_COLUMNS:
        title, out = TWO_COLUMNS[name]
        params = [("column_a", "str", REQUIRED), ("column_b", "str", REQUIRED), ("out_column", "str", out)]
        lines = [":param pd.DataFrame df: pandas 데이터프레임", ":param str column_a: 입력 컬럼 A의 이름",
                 ":param str column_b: 입력 컬럼 B의 이름"]
        frame = '>>> df = pd.DataFrame({"A": [0, 1, 2, 3, 2, 1, 0], "B": [1, 1, 1, 1, 1, 1, 1]})'
        call = f'>>> tn.{name}(df, "A", "B")'
    else:
        title, out = WITH_VALUE[name]
        params = [("column", "str", REQUIRED), ("value", "float", REQUIRED), ("out_column", "str", out)]
        lines = [DF_LINE, ":param str column: 입력 컬럼의 이름", ":param float value: 기준 설정값"]
        frame = '>>> df = pd.DataFrame({"A": [0, 1, 2, 3, 2, 1, 0]})'
        call = f'>>> tn.{name}(df, "A", 1)'
    assert_signature(fn(name), module(name),
                     [("df", "pd.DataFrame", REQUIRED), *params, ("inplace", "bool", False)])
    assert_module_layout(module(name), name)
    assert fn(name).__doc__ == indicator_doc([
        title, "", *lines, f':param str out_column: 출력 컬럼의 이름. 디폴트 "{out}"', *INPLACE_WRITES, RETURN_LINE,
        *EXAMPLE_HEADING, ">>> import pandas as pd", ">>> import tarnic as tn", frame, call])


@pytest.mark.parametrize("name, flags", [
    ("above", [False, True, True, True, True, True, False]),
    ("below", [True, True, False, False, False, True, True]),
    ("above_value", [False, True, True, True, True, True, False]),
    ("below_value", [True, True, False, False, False, True, True]),
])
def test_example_frame(name, flags, example):
    before = example.copy()
    out = fn(name)(example, *inputs(name))
    column = "ABOVE" if name.startswith("above") else "BELOW"
    assert list(out.columns) == ["A", "B", column]
    assert out[column].tolist() == flags and out[column].dtype == bool
    assert_frame_equal(example, before)


@pytest.mark.parametrize("name, direct", [
    ("above", lambda d: ta.above(d["CLOSE"], d["OPEN"], asint=False)),
    ("below", lambda d: ta.below(d["CLOSE"], d["OPEN"], asint=False)),
    ("above_value", lambda d: ta.above_value(d["CLOSE"], 70000.0, asint=False)),
    ("below_value", lambda d: ta.below_value(d["CLOSE"], 70000.0, asint=False)),
])
def test_results_equal_pandas_ta(name, direct, price_frame):
    args = ("CLOSE", "OPEN") if name in TWO_COLUMNS else ("CLOSE", 70000)
    out = fn(name)(price_frame, *args, "OUT")
    expected = price_frame.copy()
    expected["OUT"] = direct(price_frame)
    assert_frame_equal(out, expected)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("value", [1, True, 1.0])
def test_hands_pandas_ta_the_inputs_and_asint_false(name, value, example, recording_ta):
    fake = recording_ta(module(name))
    second = "B" if name in TWO_COLUMNS else value
    out = fn(name)(example, "A", second, "X")
    [(called, args, kwargs)] = fake.calls
    assert called == name and kwargs == {"asint": False} and kwargs["asint"] is False
    pd.testing.assert_series_equal(args[0], example["A"])
    if name in TWO_COLUMNS:
        pd.testing.assert_series_equal(args[1], example["B"])
    else:
        assert type(args[1]) is float and args[1] == 1.0
    # the returned Series is stored under out_column whatever its own name
    assert list(out.columns) == ["A", "B", "X"] and (out["X"] == 1.5).all()


def test_out_column_replaces_in_place_or_appends(example):
    replaced = fn("above")(example, "A", "B", "A")
    assert list(replaced.columns) == ["A", "B"]
    assert replaced["A"].tolist() == [False, True, True, True, True, True, False]
    # the shared default name: the later result wins
    df = fn("above")(example, "A", "B")
    df = fn("above_value")(df, "A", 2)
    assert list(df.columns) == ["A", "B", "ABOVE"]
    assert df["ABOVE"].tolist() == [False, False, True, True, True, False, False]


@pytest.mark.parametrize("inplace", [True, 1, "yes"])
def test_inplace_writes_into_the_callers_frame(inplace, example):
    out = fn("below_value")(example, "A", 1, inplace=inplace)
    assert out is example and list(example.columns) == ["A", "B", "BELOW"]


@pytest.mark.parametrize("inplace", [False, True])
def test_missing_column_writes_nothing(inplace, example, recording_ta):
    fake = recording_ta(module("above"))
    before = example.copy()
    with pytest.raises(KeyError, match="NOPE1"):
        fn("above")(example, "NOPE1", "NOPE2", inplace=inplace)
    assert fake.calls == []
    assert_frame_equal(example, before)
