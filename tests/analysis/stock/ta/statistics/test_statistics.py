"""The rolling statistics: signatures, help texts, results against pandas_ta, and the
result-name style (the result is written under its own name into the working frame)."""
import importlib

import numpy as np
import pandas as pd
import pandas_ta as ta
import pytest

from tests.support.indicators import COMPUTED_BY_ENGINE, assert_frame_equal, reference_of
from tests.support.indicator_signatures import (COLUMN_CLOSE_LINE, DF_LINE, EXAMPLE_HEADING, EXAMPLE_LOAD_YEAR,
                                          INPLACE_WRITES, REQUIRED, RETURN_LINE, assert_module_layout,
                                          assert_signature, indicator_doc)

LENGTH_LINE = ":param int length: 윈도우 내 값의 개수. 디폴트 30"

# name -> (parameters between column/length and inplace, title, description, column and length lines,
#          result name for the defaults)
STATISTICS = {
    "quantile": ([("q", "float", 0.0)], "이동 분위수 (Rolling Quantile)", [],
                 [COLUMN_CLOSE_LINE, LENGTH_LINE, ":param float q: 분위수의 위치. 디폴트 0.0"], "QTL_30_0.5"),
    "median": ([], "이동 중앙값 (Rolling Median)", [], [COLUMN_CLOSE_LINE, LENGTH_LINE], "MEDIAN_30"),
    "variance": ([], "이동 분산 (Rolling Variance)", [], [COLUMN_CLOSE_LINE, LENGTH_LINE], "VAR_30"),
    "stdev": ([], "이동 표준편차 (Rolling Standard Deviation)", [], [COLUMN_CLOSE_LINE, LENGTH_LINE], "STDEV_30"),
    "kurtosis": ([], "이동 첨도 (Rolling Kurtosis)", [], [COLUMN_CLOSE_LINE, LENGTH_LINE], "KURT_30"),
    "skew": ([], "이동 왜도 (Rolling Skew)", [], [COLUMN_CLOSE_LINE, LENGTH_LINE], "SKEW_30"),
    "zscore": ([], "이동 Z-스코어 (Rolling Z Score)", ["값을 평균과 표준편차로 정규화한 지표"],
               [COLUMN_CLOSE_LINE, LENGTH_LINE], "ZS_30"),
    "entropy": ([], "이동 엔트로피(Entropy)", ["확률변수 분포의 엔트로피 개념을 가격의 분포에 적용한 지표"],
                [":param str column: 입력 컬럼의 이름 문자열",
                 ":param int length: 데이터 분포를 구할 윈도우 내 값의 개수. 디폴트 10"], "ENTP_10"),
    "mad": ([], "이동 평균절대편차 (Rolling Mean Absolute Deviation)", [], [COLUMN_CLOSE_LINE, LENGTH_LINE],
            "MAD_30"),
}
NAMES = sorted(STATISTICS)


def module(name):
    return importlib.import_module(f"tarnic.analysis.stock.ta.statistics._{name}")


def fn(name):
    return getattr(module(name), name)


def default_length(name):
    return 10 if name == "entropy" else 30


@pytest.mark.parametrize("name", NAMES)
def test_signature_layout_and_help(name):
    extra, title, description, lines, _ = STATISTICS[name]
    assert_signature(fn(name), module(name), [
        ("df", "pd.DataFrame", REQUIRED), ("column", "str", "CLOSE"), ("length", "int", default_length(name)),
        *extra, ("inplace", "bool", False)])
    assert_module_layout(module(name), name)
    description_block = [*description, ""] if description else []
    assert fn(name).__doc__ == indicator_doc([
        title, "", *description_block, DF_LINE, *lines, *INPLACE_WRITES, RETURN_LINE, *EXAMPLE_HEADING,
        *EXAMPLE_LOAD_YEAR, f">>> tn.{name}(df)"])


@pytest.mark.parametrize("name", NAMES)
def test_default_call_writes_the_pandas_ta_result_under_its_name(name, price_frame):
    before = price_frame.copy(deep=True)
    out = fn(name)(price_frame)
    keywords = {"length": default_length(name), **({"q": 0.0} if name == "quantile" else {})}
    column = STATISTICS[name][-1]
    assert list(out.columns) == [*before.columns, column]
    assert_frame_equal(out[before.columns], before)
    direct = reference_of(name, lambda: getattr(ta, name)(before["CLOSE"], **keywords))
    if direct is not None:
        assert direct.name == column
        expected = before.copy()
        expected[column] = direct
        assert_frame_equal(out, expected)
    assert out[column].notna().sum() > 200
    assert_frame_equal(price_frame, before)


@pytest.mark.parametrize("name, kwargs, direct", [
    ("quantile", {"column": "OPEN", "length": 5, "q": 0.25}, lambda d: ta.quantile(d["OPEN"], length=5, q=0.25)),
    ("stdev", {"length": 7}, lambda d: ta.stdev(d["CLOSE"], length=7)),
    ("entropy", {"column": "HIGH", "length": 20}, lambda d: ta.entropy(d["HIGH"], length=20)),
])
def test_given_parameters_reach_the_result(name, kwargs, direct, price_frame):
    out = fn(name)(price_frame, **kwargs)
    expected = reference_of(name, direct, price_frame)
    if expected is not None:
        assert list(out.columns) == [*price_frame.columns, expected.name]
        pd.testing.assert_series_equal(out[expected.name], expected)


@pytest.mark.parametrize("name", [n for n in NAMES if n not in COMPUTED_BY_ENGINE])
def test_hands_pandas_ta_one_series_and_its_keywords(name, price_frame, recording_ta):
    fake = recording_ta(module(name))
    length = 12
    out = fn(name)(price_frame, "HIGH", length, *([1] if name == "quantile" else []))
    [(called, args, kwargs)] = fake.calls
    assert called == name
    [series] = args
    pd.testing.assert_series_equal(series, price_frame["HIGH"])
    assert kwargs == ({"length": 12, "q": 1.0} if name == "quantile" else {"length": 12})
    assert kwargs["length"] is length
    if name == "quantile":
        assert type(kwargs["q"]) is float
    # The fake names its result "OUT": the column follows the result's name.
    assert list(out.columns) == [*price_frame.columns, "OUT"]


def test_nothing_is_range_checked(price_frame, recording_ta):
    fake = recording_ta(module("quantile"))
    fn("quantile")(price_frame, length=-3, q=7)
    assert fake.calls[0][2] == {"length": -3, "q": 7.0}


@pytest.mark.parametrize("inplace, in_place", [
    (False, False), (None, False), (0, False), ("", False), (True, True), (1, True), ("yes", True),
])
def test_inplace_truth_decides_the_working_frame(inplace, in_place, price_frame):
    before = price_frame.copy(deep=True)
    out = fn("stdev")(price_frame, inplace=inplace)
    assert (out is price_frame) is in_place
    assert list(out.columns) == [*before.columns, "STDEV_30"]
    if not in_place:
        assert_frame_equal(price_frame, before)


def test_repeated_calls_replace_the_column_in_its_place(price_frame):
    columns = list(price_frame.columns)
    df = fn("median")(price_frame, inplace=True)
    df = fn("median")(df, column="OPEN", inplace=True)
    assert df is price_frame
    assert list(df.columns) == [*columns, "MEDIAN_30"]
    pd.testing.assert_series_equal(df["MEDIAN_30"], ta.median(df["OPEN"], length=30))

    # a column of that name elsewhere in the frame is replaced where it stands
    front = price_frame[["DATE", "CLOSE"]].assign(STDEV_30=0.0)[["STDEV_30", "DATE", "CLOSE"]]
    out = fn("stdev")(front)
    assert list(out.columns) == ["STDEV_30", "DATE", "CLOSE"]
    pd.testing.assert_series_equal(out["STDEV_30"], fn("stdev")(price_frame)["STDEV_30"])


def test_rows_are_matched_by_label(price_frame):
    df = price_frame.set_axis(pd.Index(range(1000, 1000 - 3 * len(price_frame), -3)))
    out = fn("skew")(df)
    assert out.index.equals(df.index)
    np.testing.assert_allclose(out["SKEW_30"].to_numpy(), fn("skew")(price_frame)["SKEW_30"].to_numpy())


@pytest.mark.parametrize("inplace", [False, True])
def test_failures_leave_the_frame_as_it_was(inplace, price_frame, recording_ta):
    before = price_frame.copy(deep=True)
    with pytest.raises(KeyError, match="NOPE"):
        fn("variance")(price_frame, "NOPE", inplace=inplace)
    fake = recording_ta(module("variance"))
    with pytest.raises(KeyError):
        fn("variance")(price_frame, "NOPE", inplace=inplace)
    assert fake.calls == []
    assert_frame_equal(price_frame, before)


@pytest.mark.parametrize("inplace", [False, True])
@pytest.mark.parametrize("name", NAMES)
def test_fewer_rows_than_the_window_give_the_frame_back(name, inplace, price_frame):
    # pandas_ta gives None then: no column is written, as the other families leave it out
    window = default_length(name)
    for rows in (0, 1, window - 1):
        short = price_frame.head(rows).copy()
        before = short.copy(deep=True)
        out = fn(name)(short, inplace=inplace)
        assert (out is short) is inplace
        assert_frame_equal(out, before)
        assert_frame_equal(short, before)
    # a full window gives the column
    full = price_frame.head(window).copy()
    assert list(fn(name)(full, inplace=inplace).columns) == [*price_frame.columns, STATISTICS[name][-1]]


def test_an_empty_frame_is_passed_on(recording_ta):
    fake = recording_ta(module("mad"))
    out = fn("mad")(pd.DataFrame({"CLOSE": pd.Series([], dtype="float64")}))
    assert len(fake.calls) == 1 and list(out.columns) == ["CLOSE", "OUT"]


def test_stdev_takes_df_by_keyword(price_frame):
    assert_frame_equal(fn("stdev")(df=price_frame), fn("stdev")(price_frame))
