"""sma: the out-column style."""
import pandas as pd
import pandas_ta as ta
import pytest

from tarnic.analysis.stock.ta.moving_average import _sma
from tarnic.analysis.stock.ta.moving_average._sma import sma
from tests.support.indicators import assert_frame_equal


def test_default_call_adds_sma_10_to_a_copy(price_frame):
    before = price_frame.copy(deep=True)
    out = sma(price_frame)
    assert out is not price_frame
    assert list(out.columns) == [*before.columns, "SMA_10"]
    expected = before.copy()
    expected["SMA_10"] = ta.sma(before["CLOSE"], length=10)
    assert_frame_equal(out, expected)
    assert_frame_equal(price_frame, before)


def test_length_and_column_positionally(price_frame):
    out = sma(price_frame, 20, "OPEN")
    assert list(out.columns) == [*price_frame.columns, "SMA_20"]
    pd.testing.assert_series_equal(out["SMA_20"], ta.sma(price_frame["OPEN"], length=20), check_names=False)
    assert list(sma(price_frame, 20).columns)[-1] == "SMA_20"


@pytest.mark.parametrize("length, name", [(0, "SMA_0"), (-5, "SMA_-5"), (3, "SMA_3")])
def test_default_name_follows_length(length, name, price_frame):
    out = sma(price_frame, length=length)
    assert list(out.columns)[-1] == name
    pd.testing.assert_series_equal(out[name], ta.sma(price_frame["CLOSE"], length=length), check_names=False)


def test_inplace_writes_into_the_callers_frame(price_frame):
    out = sma(price_frame, inplace=True)
    assert out is price_frame
    assert list(price_frame.columns)[-1] == "SMA_10"


def test_same_name_is_overwritten_in_place(price_frame):
    once = sma(price_frame, out_column="AVG")
    twice = sma(once, length=5, out_column="AVG")
    assert list(twice.columns) == [*price_frame.columns, "AVG"]
    pd.testing.assert_series_equal(twice["AVG"], ta.sma(price_frame["CLOSE"], length=5), check_names=False)

    replaced = sma(price_frame, out_column="CLOSE")
    assert list(replaced.columns) == list(price_frame.columns)
    pd.testing.assert_series_equal(replaced["CLOSE"], ta.sma(price_frame["CLOSE"], length=10), check_names=False)


def test_short_series_gives_a_column_of_none(price_frame):
    out = sma(price_frame.head(5))
    assert out["SMA_10"].tolist() == [None] * 5


def test_hands_pandas_ta_one_series_and_length(price_frame, recording_ta):
    fake = recording_ta(_sma)
    out = sma(price_frame, 7, "HIGH", "X")
    [(called, args, kwargs)] = fake.calls
    assert called == "sma" and kwargs == {"length": 7}
    [series] = args
    pd.testing.assert_series_equal(series, price_frame["HIGH"])
    assert (out["X"] == 1.5).all()


@pytest.mark.parametrize("inplace", [False, True])
def test_missing_column_writes_nothing(inplace, price_frame, recording_ta):
    fake = recording_ta(_sma)
    before = price_frame.copy(deep=True)
    with pytest.raises(KeyError, match="NOPE"):
        sma(price_frame, column="NOPE", inplace=inplace)
    assert fake.calls == []
    assert_frame_equal(price_frame, before)


def test_out_column_none_means_the_default_name(price_frame):
    assert list(sma(price_frame, out_column=None).columns)[-1] == "SMA_10"
