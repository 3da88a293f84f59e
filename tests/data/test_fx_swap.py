"""Daily FX swap data over real HTTP against the development service."""
import datetime
import inspect

import pandas as pd
import pytest

from tarnic import _utils
from tarnic.data.ficc import daily as fx

FX = "/bond/m026/hist_info"
COLUMNS = {"DATE": "datetime64[ns]", "SYMBOL": "string", "OPEN": "float64", "HIGH": "float64",
           "LOW": "float64", "CLOSE": "float64", "AVG": "float64", "VOLUME": "float64", "CHG": "float64",
           "CHG_PCT": "float64", "ASK": "float64", "MID": "float64", "BID": "float64", "MATURITY": "int64"}


def sent(svc):
    return svc.requests(FX)[-1].fields


def test_module_surface():
    assert fx.__module_order__ == 4
    assert fx.__all__ == ["daily_fx_swap"]
    assert "외환스왑" in fx.__doc__
    assert str(inspect.signature(fx.daily_fx_swap)) == (
        "(symbol: 'str', start_date: 'DATE_IN' = None, end_date: 'DATE_IN' = None) -> 'pd.DataFrame'")
    doc = fx.daily_fx_swap.__doc__
    assert doc.startswith("\n    외환스왑 일간정보를 반환하는 함수\n") and doc.endswith("\n    ")
    for line in (":param str symbol: 외환스왑 종목 코드",
                 ":param DATE_IN start_date: 조회 시작일 문자열.\n        생략하면 조회 종료일로부터 1년 전 날짜.",
                 ":param DATE_IN end_date: 조회 종료일 문자열.\n        생략하면 함수를 호출한 시점의 날짜.",
                 ":return pd.DataFrame: 외환스왑 일간정보.\n        컬럼은 아래의 표 참조",
                 "| 필드명 | 의미 | 타입 |", "| DATE | 날짜 | datetime |", "| SYMBOL | 종목코드 | str |"):
        assert line in doc
    assert "예제 코드" not in doc


def test_frame_and_payload(svc):
    df = fx.daily_fx_swap("USDKRW3M", "2024-01-02", datetime.date(2024, 3, 29))
    assert list(df.columns) == list(COLUMNS)
    assert {c: str(t) for c, t in df.dtypes.items()} == COLUMNS
    assert df["DATE"].is_monotonic_increasing and (df["DATE"] == df["DATE"].dt.normalize()).all()
    assert df["DATE"].iloc[0] == pd.Timestamp("2024-01-02") and df["DATE"].iloc[-1] == pd.Timestamp("2024-03-29")
    assert (df["SYMBOL"] == "USDKRW3M").all() and (df["MATURITY"] == 91).all()
    assert list(df.index) == list(range(len(df)))
    assert sent(svc) == [("cust_id", "test-cust"), ("auth_key", "test-key-0123456789"), ("jcode", "USDKRW3M"),
                         ("sdate", "20240102"), ("edate", "20240329")]


def fx_row(day, close):
    return {"F12506": day, "F16013": "USDKRW1W", "F15009": close, "F15010": close, "F15011": close,
            "F15001": close, "F15174": close, "F15015": 800.0, "F15472": 0.0, "F15004": 0.0, "F14501": close,
            "F14763": close, "F14531": close, "F16228": 7}


def test_rows_are_sorted_by_date(svc):
    svc.program(FX, json={"success": True, "results": [fx_row(20240104, -0.3), fx_row(20240102, -0.1),
                                                       fx_row(20240103, -0.2)]})
    df = fx.daily_fx_swap("USDKRW1W", "20240102", "20240104")
    assert df["DATE"].dt.day.tolist() == [2, 3, 4] and df["CLOSE"].tolist() == [-0.1, -0.2, -0.3]
    assert list(df.index) == [0, 1, 2]


@pytest.mark.parametrize("start, end, expected", [
    # a year back, at most 365 days (the window's own rule is tested with _date2dt_startend)
    (None, None, lambda t: (t - datetime.timedelta(days=365), t)),
    (None, "20230315", lambda t: (datetime.date(2022, 3, 15), datetime.date(2023, 3, 15))),
    ("20240315", None, lambda t: (datetime.date(2024, 3, 15), t)),
])
def test_default_window(svc, start, end, expected):
    first, last = expected(_utils._korea_today())
    fx.daily_fx_swap("USDKRW1Y", start, end)
    assert dict(sent(svc))["sdate"] == first.strftime("%Y%m%d")
    assert dict(sent(svc))["edate"] == last.strftime("%Y%m%d")


def test_reversed_range_is_sent_unchanged(svc):
    with pytest.raises(ValueError, match="^데이터 없음$"):
        fx.daily_fx_swap("USDKRW1M", "20240301", "20240201")
    assert dict(sent(svc))["sdate"] == "20240301" and dict(sent(svc))["edate"] == "20240201"


def test_unknown_instrument_is_an_empty_answer(svc):
    with pytest.raises(ValueError, match="^데이터 없음$"):
        fx.daily_fx_swap("EURKRW1M", "20240102", "20240201")
    assert svc.count(FX) == 1


def test_every_call_is_a_request(svc):
    a = fx.daily_fx_swap(symbol="USDKRW1M", start_date="20240102", end_date="20240131")
    b = fx.daily_fx_swap("USDKRW1M", "20240102", "20240131")
    assert a is not b
    pd.testing.assert_frame_equal(a, b)
    assert svc.count(FX) == 2


class Code(str):
    pass


@pytest.mark.parametrize("args, message", [
    ((1,), "Argument 'symbol' has incorrect type (expected str, got int)"),
    ((None,), "Argument 'symbol' has incorrect type (expected str, got NoneType)"),
    ((Code("USDKRW1M"),), "Argument 'symbol' has incorrect type (expected str, got Code)"),
])
def test_argument_errors_send_nothing(svc, args, message):
    with pytest.raises(TypeError) as info:
        fx.daily_fx_swap(*args)
    assert str(info.value) == message
    assert svc.count(FX) == 0


def test_bad_date_is_refused_before_the_request(svc):
    with pytest.raises(ValueError, match="날짜로 변환할 수 없는 값"):
        fx.daily_fx_swap("USDKRW1M", "2024-13-01")
    assert svc.count(FX) == 0
