"""Returns and drawdown: signatures, help texts, results against pandas_ta (appending style)."""
import importlib

import numpy as np
import pandas as pd
import pandas_ta as ta
import pytest

from tests.support.indicators import assert_frame_equal, reference_of
from tests.support.indicator_signatures import (COLUMN_CLOSE_LINE, DF_LINE, EXAMPLE_HEADING, EXAMPLE_LOAD_YEAR,
                                          INPLACE_APPENDS, REQUIRED, RETURN_LINE, assert_module_layout,
                                          assert_signature, indicator_doc)

RETURN_PARAMS = [("column", "str", "CLOSE"), ("length", "int", 1), ("cumulative", "bool", False)]
RETURN_LINES = [COLUMN_CLOSE_LINE, ":param int length: 수익률을 계산할 기간의 행 개수. 디폴트 1",
                ":param bool cumulative: True면 누적 수익률. 디폴트 False"]

# name -> (parameters between df and inplace, title, parameter lines, example lines, module title,
#          direct pandas_ta call for the defaults, result columns)
PERFORMANCE = {
    "percent_return": (RETURN_PARAMS, "퍼센트 수익률 (Percent Return)", RETURN_LINES,
                       [*EXAMPLE_LOAD_YEAR, ">>> df2 = tn.percent_return(df)", ">>> df2.PCTRET_1[-10:]"],
                       "percent_return", lambda d: ta.percent_return(d["CLOSE"], length=1, cumulative=False),
                       ["PCTRET_1"]),
    "log_return": (RETURN_PARAMS, "로그 수익률 (Log Return)", RETURN_LINES,
                   [*EXAMPLE_LOAD_YEAR, ">>> df2 = tn.log_return(df)", ">>> df2.LOGRET_1[-10:]"],
                   "log_return", lambda d: ta.log_return(d["CLOSE"], length=1, cumulative=False), ["LOGRET_1"]),
    "drawdown": ([("column", "str", "CLOSE")], "고점대비 하락 (Draw Down)", [COLUMN_CLOSE_LINE],
                 [">>> import tarnic as tn", '>>> df = tn.daily_stock("005930", "20230101", "20230630")',
                  ">>> df2 = tn.drawdown(df)", '>>> print(df2[["CLOSE", "DD", "DD_PCT", "DD_LOG"]])'],
                 "Draw Down", lambda d: ta.drawdown(d["CLOSE"]), ["DD", "DD_PCT", "DD_LOG"]),
}
NAMES = sorted(PERFORMANCE)


def module(name):
    return importlib.import_module(f"tarnic.analysis.stock.ta.performance._{name}")


def fn(name):
    return getattr(module(name), name)


@pytest.mark.parametrize("name", NAMES)
def test_signature_layout_and_help(name):
    params, title, lines, example, doc_name, _, _ = PERFORMANCE[name]
    assert_signature(fn(name), module(name),
                     [("df", "pd.DataFrame", REQUIRED), *params, ("inplace", "bool", False)])
    assert_module_layout(module(name), name, doc_name=doc_name)
    assert fn(name).__doc__ == indicator_doc([
        title, "", DF_LINE, *lines, *INPLACE_APPENDS, RETURN_LINE, *EXAMPLE_HEADING, *example])


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("inplace", [False, True])
def test_default_call_appends_the_pandas_ta_result(name, inplace, price_frame):
    before = price_frame.copy(deep=True)
    *_, direct, columns = PERFORMANCE[name]
    out = fn(name)(price_frame, inplace=inplace)
    assert out is not price_frame
    assert list(out.columns) == [*before.columns, *columns]
    assert_frame_equal(out[before.columns], before)
    expected = reference_of(name, direct, before)
    if expected is not None:
        assert_frame_equal(out, pd.concat([before, expected], axis=1))
    assert_frame_equal(price_frame, before)


@pytest.mark.parametrize("name, args, direct", [
    ("percent_return", ("OPEN", 5, True), lambda d: ta.percent_return(d["OPEN"], length=5, cumulative=True)),
    ("log_return", ("HIGH", 3, False), lambda d: ta.log_return(d["HIGH"], length=3, cumulative=False)),
    ("drawdown", ("LOW",), lambda d: ta.drawdown(d["LOW"])),
])
def test_given_parameters_reach_the_result(name, args, direct, price_frame):
    out = fn(name)(price_frame, *args)
    assert_frame_equal(out, pd.concat([price_frame, direct(price_frame)], axis=1))


@pytest.mark.parametrize("name, args, keywords", [
    ("log_return", ("CLOSE", -2, 1), {"length": -2, "cumulative": 1}),
    ("percent_return", ("CLOSE", 4, "yes"), {"length": 4, "cumulative": "yes"}),
    ("drawdown", (), {}),
])
def test_hands_pandas_ta_the_series_and_unchanged_keywords(name, args, keywords, price_frame, recording_ta):
    fake = recording_ta(module(name))
    fn(name)(price_frame, *args)
    [(called, (series,), handed)] = fake.calls
    assert called == name and handed == keywords
    assert all(handed[k] is v for k, v in keywords.items())
    pd.testing.assert_series_equal(series, price_frame["CLOSE"])


def test_a_result_name_already_in_the_frame_gives_two_columns(price_frame):
    once = fn("percent_return")(price_frame)
    twice = fn("percent_return")(once, length=1)
    assert list(twice.columns) == [*price_frame.columns, "PCTRET_1", "PCTRET_1"]


@pytest.mark.parametrize("inplace", [False, True])
def test_missing_column_raises_before_pandas_ta(inplace, price_frame, recording_ta):
    fake = recording_ta(module("drawdown"))
    before = price_frame.copy(deep=True)
    with pytest.raises(KeyError, match="NOPE"):
        fn("drawdown")(price_frame, "NOPE", inplace=inplace)
    assert fake.calls == []
    assert_frame_equal(price_frame, before)


def test_five_positional_arguments_are_accepted(price_frame):
    out = fn("percent_return")(price_frame, "CLOSE", 5, True, False)
    np.testing.assert_allclose(out["CUMPCTRET_5"], price_frame["CLOSE"] / price_frame["CLOSE"].iloc[0] - 1)


def test_missing_closes_are_carried_forward_as_on_pandas_2(recording_ta):
    # pandas 2's pct_change carried the last close over missing ones; pandas 3's does not
    df = pd.DataFrame({"CLOSE": [100.0, 110.0, np.nan, 121.0, np.nan]})
    out = fn("percent_return")(df)
    np.testing.assert_array_equal(out["PCTRET_1"], [np.nan, 110 / 100 - 1, 0.0, 121 / 110 - 1, 0.0])
    fake = recording_ta(module("percent_return"))
    out = fn("percent_return")(df, length=2)
    assert fake.calls == [] and list(out.columns) == ["CLOSE", "PCTRET_2"]
