"""The daily price frame of one stock, over real HTTP against the development service, and
its cache of past ranges."""
import datetime

import numpy as np
import pandas as pd
import pytest

import tarnic.data._core_ as core
from devservice.data import FIRST_DAY, LAST_DAY, trading_days
from tarnic import _utils
from tarnic.data.stock import daily, symbol

KOSPI_HIST = "/stock/m001/hist_info"
KOSDAQ_HIST = "/stock/m003/hist_info"
D = datetime.date
COLUMNS = {"DATE": "datetime64[ns]", "SYMBOL": "string", "OPEN": "int64", "HIGH": "int64", "LOW": "int64",
           "CLOSE": "int64", "VOLUME": "int64", "CLOSE_NOTADJ": "int64", "CHG_TYPE": "int64"}


@pytest.fixture
def hist(svc):
    # the stock lists as the service holds them, whatever other tests left in the memos
    for name in symbol.__all__:
        getattr(symbol, name).cache_clear()
    daily.daily_stock.cache_clear()
    yield svc
    daily.daily_stock.cache_clear()


@pytest.fixture
def today_is(monkeypatch):
    """Fixes the day that separates past ranges (cached) from current ones (always fetched)."""
    def set_today(day):
        monkeypatch.setattr(_utils, "_korea_today", lambda: day)
    return set_today


def assert_schema(df):
    assert list(df.columns) == list(COLUMNS)
    assert {c: str(t) for c, t in df.dtypes.items()} == COLUMNS
    assert isinstance(df.index, pd.RangeIndex) and list(df.index) == list(range(len(df)))


def days_between(first, last):
    return [pd.Timestamp(d) for d in trading_days(first, last)]


def test_frame_and_request(hist):
    df = daily.daily_stock("005930", "20240102", "20240131")
    assert_schema(df)
    assert df["DATE"].tolist() == days_between(D(2024, 1, 2), D(2024, 1, 31))
    assert (df["DATE"] == df["DATE"].dt.normalize()).all()
    assert (df["SYMBOL"] == "005930").all()
    assert ((df["LOW"] <= df["CLOSE"]) & (df["CLOSE"] <= df["HIGH"])).all()
    [request] = hist.requests(KOSPI_HIST)
    # the code goes only in the form, never in the path
    assert request.path == KOSPI_HIST
    assert [k for k, _ in request.fields] == ["cust_id", "auth_key", "jcode", "sdate", "edate"]
    assert dict(request.fields) | {"cust_id": "", "auth_key": ""} == {
        "cust_id": "", "auth_key": "", "jcode": "005930", "sdate": "20240102", "edate": "20240131"}


def test_kosdaq_stock_uses_the_kosdaq_family(hist):
    df = daily.daily_stock("035720", D(2023, 6, 1), D(2023, 6, 30))
    assert_schema(df)
    assert (df["SYMBOL"] == "035720").all() and len(df) > 15
    assert hist.counts().get(KOSDAQ_HIST) == 1 and KOSPI_HIST not in hist.counts()


@pytest.mark.parametrize("start, end", [
    ("2024-03-04", "2024.03.08"),
    (D(2024, 3, 4), D(2024, 3, 8)),
    (datetime.datetime(2024, 3, 4, 15, 30), pd.Timestamp("2024-03-08 09:00")),
])
def test_date_forms(hist, start, end):
    df = daily.daily_stock("000660", start, end)
    assert df["DATE"].tolist() == days_between(D(2024, 3, 4), D(2024, 3, 8))
    fields = dict(hist.requests(KOSPI_HIST)[0].fields)
    assert (fields["sdate"], fields["edate"]) == ("20240304", "20240308")


def test_omitted_dates_are_the_year_up_to_today(hist, today_is):
    today_is(D(2024, 7, 1))
    df = daily.daily_stock("005930")
    assert df["DATE"].tolist() == days_between(D(2023, 7, 1), D(2024, 7, 1))
    assert daily.daily_stock("005930", "20240603")["DATE"].tolist() == days_between(D(2024, 6, 3), D(2024, 7, 1))


def test_range_without_trading_days_is_an_empty_typed_frame(hist):
    weekend = daily.daily_stock("005930", "20240106", "20240107")
    assert_schema(weekend)
    assert len(weekend) == 0
    assert hist.count(KOSPI_HIST) == 1
    # a start after the end has no day in it either; nothing to ask for
    reversed_range = daily.daily_stock("005930", "20240110", "20240109")
    assert_schema(reversed_range)
    assert len(reversed_range) == 0
    assert hist.count(KOSPI_HIST) == 1


def test_other_errors_are_not_taken_for_an_empty_range(hist):
    row = {"F20044": 20240102, "F16013": "005930", "F15009": 1, "F15010": 1, "F15011": 1, "F15001": "n/a",
           "F15015": 1, "F15007": 1, "F15006": 3}
    hist.program(KOSPI_HIST, json={"success": True, "results": [row]}, times=1)
    with pytest.raises(ValueError) as info:
        daily.daily_stock("005930", "20240102", "20240102")
    assert "데이터 없음" not in str(info.value)
    hist.program(KOSPI_HIST, json={"success": False, "message": "조회 한도 초과"}, times=1)
    with pytest.raises(Exception, match="조회 한도 초과"):
        daily.daily_stock("005930", "20240102", "20240102")
    # nothing was cached by the failures
    assert len(daily.daily_stock("005930", "20240102", "20240102")) == 1
    assert hist.count(KOSPI_HIST) == 3


def test_symbol_errors(hist):
    with pytest.raises(ValueError, match='^symbol="5930" : 알 수 없는 종목코드입니다$'):
        daily.daily_stock("5930", "20240102", "20240131")
    with pytest.raises(TypeError):
        daily.daily_stock(5930, "20240102", "20240131")
    assert KOSPI_HIST not in hist.counts() and KOSDAQ_HIST not in hist.counts()


def test_request_goes_through_the_patchable_core(hist, monkeypatch):
    seen = []

    def fake(url, payload, **kwargs):
        seen.append((url, payload))
        raise ValueError("데이터 없음")

    monkeypatch.setattr(core, "call_api", fake)
    assert len(daily.daily_stock("005930", "20240102", "20240103")) == 0
    assert seen == [(KOSPI_HIST, {"jcode": "005930", "sdate": "20240102", "edate": "20240103"})]


# ---- the cache of past ranges ---------------------------------------------------------

def test_past_range_is_served_from_memory(hist, today_is):
    today_is(D(2024, 7, 1))
    whole = daily.daily_stock("005930", "20240102", "20240628")
    part = daily.daily_stock("005930", "20240301", D(2024, 3, 31))
    again = daily.daily_stock("005930", "20240102", "20240628")
    assert hist.count(KOSPI_HIST) == 1
    pd.testing.assert_frame_equal(again, whole)
    assert again is not whole

    daily.daily_stock.cache_clear()
    pd.testing.assert_frame_equal(part, daily.daily_stock("005930", "20240301", "20240331"))
    assert hist.count(KOSPI_HIST) == 2


def test_served_frames_are_independent_of_the_cache(hist, today_is):
    today_is(D(2024, 7, 1))
    first = daily.daily_stock("005930", "20240102", "20240628")
    expected = first.copy()
    first.loc[0, "CLOSE"] = -1
    first["VOLUME"] = 0
    part = daily.daily_stock("005930", "20240102", "20240110")
    part.loc[0, "OPEN"] = -1
    pd.testing.assert_frame_equal(daily.daily_stock("005930", "20240102", "20240628"), expected)
    assert hist.count(KOSPI_HIST) == 1


def test_ranges_reaching_today_are_always_fetched(hist, today_is):
    today_is(D(2024, 7, 1))
    for end in ("20240701", "20240705", "20240701"):
        daily.daily_stock("005930", "20240603", end)
    assert hist.count(KOSPI_HIST) == 3
    daily.daily_stock("005930", "20240603", "20240628")
    daily.daily_stock("005930", "20240610", "20240628")
    assert hist.count(KOSPI_HIST) == 4


def test_ranges_outside_the_cached_ones_are_fetched(hist, today_is):
    today_is(D(2025, 1, 2))
    daily.daily_stock("005930", "20240301", "20240331")
    daily.daily_stock("005930", "20240215", "20240315")  # begins before the cached range
    daily.daily_stock("000660", "20240301", "20240331")  # another stock
    assert hist.count(KOSPI_HIST) == 3
    wide = daily.daily_stock("005930", "20240101", "20241231")
    for start, end in (("20240301", "20240331"), ("20240215", "20240315"), ("20241201", "20241230")):
        part = daily.daily_stock("005930", start, end)
        expected = wide[(wide["DATE"] >= start) & (wide["DATE"] <= end)].reset_index(drop=True)
        pd.testing.assert_frame_equal(part, expected)
    assert hist.count(KOSPI_HIST) == 4


def test_order_function_backtest_costs_one_request(hist, today_is):
    # every trading day asks for the days since the previous one, as the backtest's update does
    today_is(LAST_DAY + datetime.timedelta(days=1))
    days = trading_days(FIRST_DAY, LAST_DAY)
    whole = daily.daily_stock("012450", days[0], days[-1])
    assert len(whole) == len(days) > 2000
    closes = whole["CLOSE"].to_numpy()
    for i in range(1, len(days)):
        frame = daily.daily_stock("012450", days[i - 1], days[i])
        assert len(frame) == 2 and frame["CLOSE"].iloc[1] == closes[i]
    assert frame["DATE"].tolist() == [pd.Timestamp(days[-2]), pd.Timestamp(days[-1])]
    assert list(frame.index) == [0, 1]
    assert hist.count(KOSPI_HIST) == 1


def test_empty_past_range_is_cached_too(hist, today_is):
    today_is(D(2024, 7, 1))
    for _ in range(2):
        frame = daily.daily_stock("005930", "20240106", "20240107")
        assert_schema(frame)
        assert len(frame) == 0
    assert hist.count(KOSPI_HIST) == 1
