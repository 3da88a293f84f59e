"""Intraday market data (order book, trades, stock and index bars) over real HTTP against the
development service."""
import datetime
import inspect
import time
import typing
import warnings

import numpy as np
import pandas as pd
import pytest

import tarnic.data._core_ as core
from tarnic import _utils
from tarnic.data.stock import daily, intra, symbol
from support.help_tables import assert_rows_in_order

D = datetime.date
KOSPI, KOSDAQ = "005930", "035720"
PATHS = {(market, kind): f"/stock/{family}/{kind}"
         for market, family in (("유가증권", "m001"), ("코스닥", "m003"))
         for kind in ("hoga_info", "tick_info", "intra_info", "intra_date")}
KOSPI_INDEX_BARS, KOSDAQ_INDEX_BARS = "/stock/m002/intra_info", "/stock/m004/intra_info"

PUBLIC = ["intra_stock", "quote_stock", "trade_stock", "intra_index", "intra_kospi_index", "intra_kosdaq_index"]
LEVEL_COLUMNS = [f"{side}{level}" for level in range(1, 11) for side in ("ASK", "BID", "ASKQTY", "BIDQTY")]
QUOTE_INDEX = ["ISIN", "SYMBOL", *LEVEL_COLUMNS, "ASKQTY", "BIDQTY", "ASKQTY_CHG", "BIDQTY_CHG"]
TRADE_DTYPES = {"SYMBOL": "string", "SERIAL": "int64", "SESSION": "int64", "TIME": "int64", "PRICE": "int64",
                "CHG": "int64", "CHG_PCT": "float64", "CHG_TYPE": "int64", "VOLUME": "int64", "VOLUME_ACC": "int64",
                "AMOUNT_ACC": "int64", "TRADE_TYPE": "int64", "ASK": "int64", "BID": "int64", "ASKQTY": "int64",
                "BIDQTY": "int64", "MARKETCAP": "int64"}
STOCK_BAR_DTYPES = {"DATETIME": "datetime64[ns]", "DATE": "datetime64[ns]", "TIME": "object", "SYMBOL": "string",
                    "OPEN": "int64", "HIGH": "int64", "LOW": "int64", "CLOSE": "int64", "VOLUME": "int64",
                    "AMOUNT": "int64", "VOLUME_ACC": "int64", "AMOUNT_ACC": "int64", "CHG": "int64",
                    "CHG_PCT": "float64", "CHG_TYPE": "int64"}
INDEX_BAR_DTYPES = {**STOCK_BAR_DTYPES, **dict.fromkeys(("OPEN", "HIGH", "LOW", "CLOSE", "CHG"), "float64")}
# A 1-minute index bar over a minute without 10-second rows: the "last" integer columns widen.
INDEX_MINUTE_GAP_DTYPES = {**INDEX_BAR_DTYPES, **dict.fromkeys(("VOLUME_ACC", "AMOUNT_ACC", "CHG_TYPE"), "float64")}


def answer(rows):
    return {"success": True, "message": "", "results": rows}


def sent(svc, path):
    [request] = svc.requests(path)
    return request.fields


def intraday_counts(svc):
    return {path: n for path, n in svc.counts().items() if not path.endswith("code_info")}


def assert_schema(df, dtypes):
    assert list(df.columns) == list(dtypes)
    assert {c: str(t) for c, t in df.dtypes.items()} == dtypes
    assert list(df.index) == list(range(len(df)))


def assert_bar_times(df):
    assert df["DATETIME"].is_monotonic_increasing and df["DATETIME"].is_unique
    assert (df["DATE"] == df["DATETIME"].dt.normalize()).all()
    assert df["TIME"].tolist() == df["DATETIME"].dt.time.tolist()
    assert all(type(t) is datetime.time for t in df["TIME"])


def clock(df):
    return df["DATETIME"].dt.strftime("%H:%M:%S").tolist()


# ---- the module --------------------------------------------------------------------------

SIGNATURES = {
    "_quote_stock": "(url: 'str', symbol: 'str') -> 'pd.Series'",
    "quote_stock": "(symbol: 'str') -> 'pd.Series'",
    "_trade_stock": "(url: 'str', symbol: 'str', count: 'int', order: 'str') -> 'pd.DataFrame'",
    "trade_stock": "(symbol: 'str', count: 'int', loc: 'str' = 'last') -> 'pd.DataFrame'",
    "_intra_stock_10s": "(url: 'str', symbol: 'str') -> 'pd.DataFrame'",
    "_intra_stock_1m": "(url: 'str', symbol: 'str', date: 'DATE_IN') -> 'pd.DataFrame'",
    "intra_stock": "(symbol: 'str', date: 'DATE_IN' = None, interval: \"Literal['10S', '1M']\" = '1M')"
                   " -> 'pd.DataFrame'",
    "_intra_index": "(url: 'str', symbol: 'str', interval: \"Literal['10S', '1M']\" = '1M') -> 'pd.DataFrame'",
    "intra_kospi_index": "(symbol: 'str', interval: \"Literal['10S', '1M']\" = '1M') -> 'pd.DataFrame'",
    "intra_kosdaq_index": "(symbol: 'str', interval: \"Literal['10S', '1M']\" = '1M') -> 'pd.DataFrame'",
    "intra_index": "(market: 'str', symbol: 'str', interval: \"Literal['10S', '1M']\" = '1M') -> 'pd.DataFrame'",
}


def test_module_surface():
    assert intra.__module_order__ == 3
    assert intra.__all__ == PUBLIC
    body = [name for name in vars(intra) if not name.startswith("__") or name in ("__module_order__", "__all__")]
    assert body == ["__module_order__", "__all__", "dt", "datetime", "time", "Literal", "np", "pd", "DATE_IN",
                    "_date2dt", "call_api", "get_stock_market", *SIGNATURES], "set in this order"
    for name, signature in SIGNATURES.items():
        function = getattr(intra, name)
        assert str(inspect.signature(function)) == signature
        assert function.__module__ == "tarnic.data.stock.intra" and function.__name__ == name
        assert (function.__doc__ is None) is name.startswith("_")
    # the names the module imports, as the module's own attributes
    assert intra.dt is datetime and intra.datetime is datetime.datetime and intra.time is datetime.time
    assert intra.Literal is typing.Literal and intra.np is np and intra.pd is pd
    assert intra.DATE_IN is _utils.DATE_IN and intra._date2dt is _utils._date2dt
    assert intra.call_api is core.call_api and intra.get_stock_market is symbol.get_stock_market


HELP = {
    "quote_stock": ["주식 종목의 호가 정보를 반환하는 함수", "/stock/m001/hoga_info", "/stock/m003/hoga_info",
                    ":param str symbol: 주식 종목의 단축 종목코드", "| ISIN | 종목코드 | str |",
                    "| ASK1 | 매도호가1 | int64 |", "| BIDQTY10 | 매수호가잔량10 | int64 |",
                    "| ASKQTY | 매도10단계호가잔량합 | int64 |", "| BIDQTY_CHG | 매수10단계호가잔량합직전대비 | int64 |",
                    '>>> tn.quote_stock("005930")\n    '],
    "trade_stock": ["주식 종목의 체결 틱데이터 정보를 반환하는 함수", "/stock/m001/tick_info", "/stock/m003/tick_info",
                    "주식 종목의 단축 종목코드", "체결 데이터 개수", '"open"', '"last"',
                    "| SERIAL | 종목별 저장 일련번호 | int64 |", "| VOLUME | 거래량 (동시호가시에는 예상) | int64 |",
                    "| AMOUNT_ACC | 누적거래대금 (정규장만) | int64 |", "| MARKETCAP | 시가총액 | int64 |",
                    "| 1 | 동시호가(예상체결가) |", "| 6 | BuyIn접속 |", "| 27 | 경매매 |", "| 9 | 기세하락 |",
                    '>>> tn.trade_stock("005930", 10)\n', '>>> tn.trade_stock("005930", 10, "open")\n    '],
    "intra_stock": ["주식 종목의 당일 일중(intraday) 시장정보를 반환하는 함수", "/stock/m001/intra_info",
                    "/stock/m003/intra_info", "/stock/m001/intra_date", "/stock/m003/intra_date",
                    "| DATETIME | 날짜와 시간 | datetime64[ns] |", "| OPEN | 시가 | int64 |",
                    "| CHG_TYPE | 전일종가대비 등락구분 | int64 |", "| 7 | 기세상승 |", ">>> tn.intra_stock("],
    "intra_kospi_index": ["거래소 업종 지수의 당일 일중(intraday) 시장정보를 반환하는 함수", "/stock/m002/intra_info",
                          "| OPEN | 시가 | float64 |", "| CHG | 전일종가대비 등락 | float64 |",
                          ">>> tn.intra_kospi_index("],
    "intra_kosdaq_index": ["코스닥 업종 지수의 당일 일중(intraday) 시장정보를 반환하는 함수", "/stock/m004/intra_info",
                           "| CLOSE | 종가 | float64 |", ">>> tn.intra_kosdaq_index("],
    "intra_index": ["업종 지수의 당일 일중(intraday) 시장정보를 반환하는 함수", "/stock/m002/intra_info",
                    "/stock/m004/intra_info", '"유가증권"', '"코스닥"', ">>> tn.intra_index("],
}
CAUTION = "<주의> 일중 시장정보의 경우 거래소 상황에 따라 원 데이터 자체가 일부 누락될 수 있습니다."


@pytest.mark.parametrize("name", PUBLIC)
def test_help_texts(name):
    doc = getattr(intra, name).__doc__
    first, *fragments = HELP[name]
    assert doc.startswith(f"\n    {first}\n") and doc.endswith("\n    ")
    for fragment in fragments:
        assert fragment in doc, fragment
    assert (CAUTION in doc) is name.startswith("intra_")
    if name.startswith("intra_"):
        assert '"10S"' in doc and '"1M"' in doc and "| 4 | 하한 |" in doc


# Every column table of the help texts, row by row in column order: (column, label, type), the
# type None where the text's own word for a text or time column stands.
BOOK_LEVEL_LABELS = (("ASK", "매도호가"), ("BID", "매수호가"), ("ASKQTY", "매도호가잔량"), ("BIDQTY", "매수호가잔량"))
QUOTE_TABLE = [("ISIN", "종목코드", None), ("SYMBOL", "종목 단축코드", None),
               *[(f"{name}{level}", f"{label}{level}", "int64") for level in range(1, 11)
                 for name, label in BOOK_LEVEL_LABELS],
               ("ASKQTY", "매도10단계호가잔량합", "int64"), ("BIDQTY", "매수10단계호가잔량합", "int64"),
               ("ASKQTY_CHG", "매도10단계호가잔량합직전대비", "int64"), ("BIDQTY_CHG", "매수10단계호가잔량합직전대비", "int64")]
TRADE_TABLE = [("SYMBOL", "종목 단축코드", None), ("SERIAL", "종목별 저장 일련번호", "int64"), ("SESSION", "장구분", "int64"),
               ("TIME", "체결시간", "int64"), ("PRICE", "체결가", "int64"), ("CHG", "등락", "int64"),
               ("CHG_PCT", "등락율", "float64"), ("CHG_TYPE", "등락구분", "int64"),
               ("VOLUME", "거래량 (동시호가시에는 예상)", "int64"), ("VOLUME_ACC", "누적거래량 (동시호가시에는 예상)", "int64"),
               ("AMOUNT_ACC", "누적거래대금 (정규장만)", "int64"), ("TRADE_TYPE", "체결성향", "int64"),
               ("ASK", "최우선매도호가", "int64"), ("BID", "최우선매수호가", "int64"), ("ASKQTY", "최우선매도호가잔량", "int64"),
               ("BIDQTY", "최우선매수호가잔량", "int64"), ("MARKETCAP", "시가총액", "int64")]
SESSION_CODES = [(0, "장전"), (1, "동시호가(예상체결가)"), (2, "접속"), (3, "시간외단일가 동시"), (4, "시간외단일 접속"),
                 (5, "BuyIn동시"), (6, "BuyIn접속")]
TRADE_TYPE_CODES = [(1, "B"), (2, "BB"), (3, "동시"), (4, "S"), (5, "SS"), (9, "대량"), (10, "바스켓"), (11, "신고대량"),
                    (27, "경매매")]
CHG_TYPE_CODES = [(1, "상한"), (2, "상승"), (3, "보합"), (4, "하한"), (5, "하락"), (6, "기세상한"), (7, "기세상승"),
                  (8, "기세하한"), (9, "기세하락")]


def bar_table(price):
    return [("DATETIME", "날짜와 시간", None), ("DATE", "날짜", None), ("TIME", "시간", None), ("SYMBOL", "단축코드", None),
            ("OPEN", "시가", price), ("HIGH", "고가", price), ("LOW", "저가", price), ("CLOSE", "종가", price),
            ("VOLUME", "거래량", "int64"), ("AMOUNT", "거래대금", "int64"), ("VOLUME_ACC", "누적거래량", "int64"),
            ("AMOUNT_ACC", "누적거래대금", "int64"), ("CHG", "전일종가대비 등락", price),
            ("CHG_PCT", "전일종가대비 등락률", "float64"), ("CHG_TYPE", "전일종가대비 등락구분", "int64")]


def table_rows(columns, *code_tables):
    rows = [f"| {name} | {label} | {kind} |" if kind else f"| {name} | {label} |" for name, label, kind in columns]
    return rows + [f"| {code} | {label} |" for table in code_tables for code, label in table]


HELP_TABLES = {
    "quote_stock": table_rows(QUOTE_TABLE),
    "trade_stock": table_rows(TRADE_TABLE, SESSION_CODES, TRADE_TYPE_CODES, CHG_TYPE_CODES),
    "intra_stock": table_rows(bar_table("int64"), CHG_TYPE_CODES),
    **dict.fromkeys(["intra_index", "intra_kospi_index", "intra_kosdaq_index"],
                    table_rows(bar_table("float64"), CHG_TYPE_CODES)),
}


@pytest.mark.parametrize("name", PUBLIC)
def test_help_tables_row_by_row(name):
    assert_rows_in_order(getattr(intra, name).__doc__, HELP_TABLES[name])


# ---- argument checks ------------------------------------------------------------------------

class Code(str):
    pass


ARGUMENT_ERRORS = [
    (intra.quote_stock, (5930,), "Argument 'symbol' has incorrect type (expected str, got int)"),
    (intra.quote_stock, (Code(KOSPI),), "Argument 'symbol' has incorrect type (expected str, got Code)"),
    (intra._quote_stock, (None, KOSPI), "Argument 'url' has incorrect type (expected str, got NoneType)"),
    (intra.trade_stock, (KOSPI, True), "Argument 'count' has incorrect type (expected int, got bool)"),
    (intra.trade_stock, (KOSPI, 10.0), "Argument 'count' has incorrect type (expected int, got float)"),
    (intra.trade_stock, (KOSPI, 10, None), "Argument 'loc' has incorrect type (expected str, got NoneType)"),
    (intra.trade_stock, (None, "10", 1), "Argument 'symbol' has incorrect type (expected str, got NoneType)"),
    (intra._trade_stock, ("/stock/m001/tick_info", KOSPI, 10, None),
     "Argument 'order' has incorrect type (expected str, got NoneType)"),
    (intra.intra_stock, (5930,), "Argument 'symbol' has incorrect type (expected str, got int)"),
    (intra.intra_stock, (None,), "Argument 'symbol' has incorrect type (expected str, got NoneType)"),
    (intra._intra_stock_10s, (b"/stock/m001/intra_info", KOSPI),
     "Argument 'url' has incorrect type (expected str, got bytes)"),
    (intra.intra_kospi_index, (1001,), "Argument 'symbol' has incorrect type (expected str, got int)"),
    (intra.intra_index, (None, "1001"), "Argument 'market' has incorrect type (expected str, got NoneType)"),
    (intra._intra_index, (KOSPI_INDEX_BARS, None), "Argument 'symbol' has incorrect type (expected str, got NoneType)"),
]


@pytest.mark.parametrize("function, args, message", ARGUMENT_ERRORS)
def test_argument_errors_send_nothing(lists, function, args, message):
    with pytest.raises(TypeError) as info:
        function(*args)
    assert str(info.value) == message
    assert lists.counts() == {}


TOMORROW = _utils._korea_today() + datetime.timedelta(days=1)
UNKNOWN_CODE = 'symbol="999999" : 알 수 없는 종목코드입니다'
INTERVAL = 'interval 인수는 "10S", "1M" 두 가지만 가능.'
PAST_10S = "과거일자는 10초 데이터를 제공하지 않음"

VALUE_ERRORS = [
    (intra.trade_stock, (KOSPI, 0), "count는 양의 정수"),
    (intra.trade_stock, (KOSPI, -5, "open"), "count는 양의 정수"),
    (intra.trade_stock, (KOSPI, 0, "OPEN"), "count는 양의 정수"),
    (intra.trade_stock, (KOSPI, 10, "OPEN"), "loc는 문자열 open 또는 last"),
    (intra.trade_stock, (KOSPI, 10, "first"), "loc는 문자열 open 또는 last"),
    (intra.trade_stock, ("999999", 10), UNKNOWN_CODE),
    (intra.quote_stock, ("999999",), UNKNOWN_CODE),
    (intra.intra_stock, (KOSPI, None, "1m"), INTERVAL),
    (intra.intra_stock, (KOSPI, None, "10s"), INTERVAL),
    (intra.intra_stock, (KOSPI, None, None), INTERVAL),
    (intra.intra_stock, (KOSPI, "2024-01-02", "1T"), INTERVAL),
    (intra.intra_stock, ("999999", None, "1m"), UNKNOWN_CODE),
    (intra.intra_stock, (KOSPI, "2023-01-02", "10S"), PAST_10S),
    (intra.intra_stock, (KOSDAQ, TOMORROW, "10S"), PAST_10S),
    (intra.intra_index, ("KOSPI", "1001"), 'market="KOSPI" : market 인수는 "유가증권" 또는 "코스닥"이어야 합니다.'),
    (intra.intra_index, ("코스닥 ", "2001", "10S"), 'market="코스닥 " : market 인수는 "유가증권" 또는 "코스닥"이어야 합니다.'),
]


@pytest.mark.parametrize("function, args, message", VALUE_ERRORS)
def test_value_errors_send_no_intraday_request(lists, function, args, message):
    with pytest.raises(ValueError) as info:
        function(*args)
    assert str(info.value) == message
    assert intraday_counts(lists) == {}


def test_unreadable_date_fails_before_the_interval_is_tested(lists):
    with pytest.raises(ValueError, match="날짜로 변환할 수 없는 값"):
        intra.intra_stock(KOSPI, "2024-13-01", "nonsense")
    assert intraday_counts(lists) == {}


# The request functions send only to their own kind of endpoint: no caller-made URL reaches
# the request, whatever the market.
URL_ERRORS = [
    (intra._quote_stock, ("/stock/m001/tick_info", KOSPI), "/stock/m001/hoga_info", "/stock/m003/hoga_info"),
    (intra._quote_stock, ("https://elsewhere.example/stock/m001/hoga_info", KOSPI), "/stock/m001/hoga_info",
     "/stock/m003/hoga_info"),
    (intra._trade_stock, ("/stock/m002/tick_info", KOSPI, 10, "ASC"), "/stock/m001/tick_info",
     "/stock/m003/tick_info"),
    (intra._intra_stock_10s, ("/stock/m001/intra_date", KOSPI), "/stock/m001/intra_info", "/stock/m003/intra_info"),
    (intra._intra_stock_1m, ("/stock/m001/intra_info", KOSPI, None), "/stock/m001/intra_date",
     "/stock/m003/intra_date"),
    (intra._intra_index, ("/stock/m001/intra_info", "1001"), KOSPI_INDEX_BARS, KOSDAQ_INDEX_BARS),
    (intra._intra_index, ("/stock/m002/intra_info/", "1001", "10S"), KOSPI_INDEX_BARS, KOSDAQ_INDEX_BARS),
]


@pytest.mark.parametrize("function, args, kospi, kosdaq", URL_ERRORS)
def test_request_functions_take_only_their_endpoints(lists, function, args, kospi, kosdaq):
    with pytest.raises(ValueError) as info:
        function(*args)
    assert str(info.value) == f'url="{args[0]}" : url 인수는 "{kospi}" 또는 "{kosdaq}"이어야 합니다.'
    assert lists.counts() == {}


# ---- current quote ---------------------------------------------------------------------------

@pytest.mark.parametrize("code, market", [(KOSPI, "유가증권"), (KOSDAQ, "코스닥")])
def test_quote_series(lists, code, market):
    quote = intra.quote_stock(code)
    assert isinstance(quote, pd.Series)
    assert quote.index.tolist() == QUOTE_INDEX and quote.name == 0 and quote.dtype == object
    assert quote["SYMBOL"] == code and quote["ISIN"] == f"KR7{code}00" + quote["ISIN"][-1]
    assert all(type(quote[name]) is np.int64 for name in QUOTE_INDEX[2:])
    asks = [quote[f"ASK{level}"] for level in range(1, 11)]
    bids = [quote[f"BID{level}"] for level in range(1, 11)]
    assert bids[0] < asks[0] and asks == sorted(asks) and bids == sorted(bids, reverse=True)
    assert quote["ASKQTY"] == sum(quote[f"ASKQTY{level}"] for level in range(1, 11))
    assert quote["BIDQTY"] == sum(quote[f"BIDQTY{level}"] for level in range(1, 11))
    path = PATHS[market, "hoga_info"]
    assert intraday_counts(lists) == {path: 1}
    assert [name for name, _ in sent(lists, path)] == ["cust_id", "auth_key", "jcode"]
    assert dict(sent(lists, path))["jcode"] == code


def coded_row(codes):
    """A row whose every code carries its own number, so that each column shows its source."""
    return {code: int(code[1:]) for code in codes}


QUOTE_CODES = ([f"F{14501 + i}" for i in range(10)] + [f"F{14511 + i}" for i in range(10)]
               + [f"F{14531 + i}" for i in range(10)] + [f"F{14541 + i}" for i in range(10)]
               + ["F14565", "F14566", "F14567", "F14568"])


def test_quote_columns_take_their_own_codes(lists):
    row = {"F14568": 0, "F16013": KOSPI, "F99999": "extra", **coded_row(QUOTE_CODES), "F16012": "KR7005930003"}
    lists.program(PATHS["유가증권", "hoga_info"], json=answer([row]), times=1)
    quote = intra.quote_stock(KOSPI)
    expected = {f"ASK{k}": 14500 + k for k in range(1, 11)} | {f"ASKQTY{k}": 14510 + k for k in range(1, 11)}
    expected |= {f"BID{k}": 14530 + k for k in range(1, 11)} | {f"BIDQTY{k}": 14540 + k for k in range(1, 11)}
    expected |= {"ASKQTY": 14565, "ASKQTY_CHG": 14566, "BIDQTY": 14567, "BIDQTY_CHG": 14568}
    assert quote.drop(["ISIN", "SYMBOL"]).to_dict() == expected
    assert quote.index.tolist() == QUOTE_INDEX


def test_quote_of_several_rows_stays_a_frame(lists):
    rows = [{"F16012": "KR7005930003", "F16013": KOSPI, **coded_row(QUOTE_CODES)}] * 2
    lists.program(PATHS["유가증권", "hoga_info"], json=answer(rows), times=1)
    quote = intra.quote_stock(KOSPI)
    assert isinstance(quote, pd.DataFrame) and quote.shape == (2, 46)
    assert quote.columns.tolist() == QUOTE_INDEX


def test_quote_is_asked_anew_and_the_market_only_once(lists):
    intra.quote_stock(KOSDAQ)
    lists_after_first = {path: n for path, n in lists.counts().items() if path.endswith("code_info")}
    intra.quote_stock(KOSDAQ)
    assert lists.count(PATHS["코스닥", "hoga_info"]) == 2
    assert {path: n for path, n in lists.counts().items() if path.endswith("code_info")} == lists_after_first


# ---- latest trades ---------------------------------------------------------------------------

@pytest.mark.parametrize("code, market, loc, order", [
    (KOSPI, "유가증권", "last", "DESC"),
    (KOSDAQ, "코스닥", "open", "ASC"),
])
def test_trade_frame(lists, code, market, loc, order):
    every = intra.trade_stock(code, 10**6, "open")
    lists.reset()
    df = intra.trade_stock(code, 25, loc)
    assert_schema(df, TRADE_DTYPES)
    assert (df["SYMBOL"] == code).all()
    expected = every.head(25) if loc == "open" else every.tail(25).reset_index(drop=True)
    pd.testing.assert_frame_equal(df, expected)
    assert df["SERIAL"].is_monotonic_increasing and df["SERIAL"].diff().dropna().eq(1).all()
    if loc == "open":
        assert df["SERIAL"].iloc[0] == 1
    else:
        assert df["SERIAL"].iloc[-1] == every["SERIAL"].iloc[-1]
    path = PATHS[market, "tick_info"]
    assert intraday_counts(lists) == {path: 1}
    assert sent(lists, path)[2:] == [("jcode", code), ("dcnt", "25"), ("order", order)]


def trade_row(serial, time, price):
    row = coded_row(["F15312", "F30615", "F30614", "F30618", "F30617", "F15023", "F15022", "F14501", "F14531",
                     "F14511", "F14541", "F15028"])
    return row | {"F16013": KOSDAQ, "F16604": serial, "F30612": time, "F30613": price, "F30616": 1.5}


def test_trades_come_back_by_serial_with_the_service_values(lists):
    # newest first, fewer than asked for, times as the service's integers
    rows = [trade_row(503, 15300000, 41950), trade_row(502, 15195368, 42000), trade_row(77, 9000125, 42650)]
    lists.program(PATHS["코스닥", "tick_info"], json=answer(rows), times=1)
    df = intra.trade_stock(KOSDAQ, 10)
    assert_schema(df, TRADE_DTYPES)
    assert df["SERIAL"].tolist() == [77, 502, 503]
    assert df["TIME"].tolist() == [9000125, 15195368, 15300000] and df["PRICE"].tolist() == [42650, 42000, 41950]
    first = df.iloc[0]
    assert (first["SESSION"], first["CHG"], first["CHG_TYPE"], first["VOLUME"], first["VOLUME_ACC"]) == (
        15312, 30615, 30614, 30618, 30617)
    assert (first["AMOUNT_ACC"], first["TRADE_TYPE"], first["ASK"], first["BID"], first["ASKQTY"], first["BIDQTY"],
            first["MARKETCAP"], first["CHG_PCT"]) == (15023, 15022, 14501, 14531, 14511, 14541, 15028, 1.5)


# ---- stock bars ---------------------------------------------------------------------------------

@pytest.mark.parametrize("date", [None, "today-text", "today-date"])
def test_ten_second_bars_of_today(lists, date):
    today = _utils._korea_today()
    given = {None: None, "today-text": today.strftime("%Y-%m-%d"), "today-date": today}[date]
    df = intra.intra_stock(KOSPI, given, "10S")
    assert_schema(df, STOCK_BAR_DTYPES)
    assert_bar_times(df)
    path = PATHS["유가증권", "intra_info"]
    assert intraday_counts(lists) == {path: 1}
    assert sent(lists, path)[2:] == [("jcode", KOSPI)]
    times = clock(df)
    # the opening auction, every 10 seconds to 15:20, the closing auction after the break
    assert times[:3] == ["09:00:00", "09:00:10", "09:00:20"] and times[-2:] == ["15:20:00", "15:30:00"]
    assert not any("11:13:10" <= t <= "11:14:00" for t in times), "the service leaves out this minute"
    assert len(times) == 1 + 6 * 380 - 6 + 1
    day = df["DATE"].iloc[0].date()
    [bar] = daily.daily_stock(KOSPI, day, day).to_dict("records")
    assert df["VOLUME_ACC"].iloc[-1] == bar["VOLUME"] and df["CLOSE"].iloc[-1] == bar["CLOSE"]
    assert df["HIGH"].max() <= bar["HIGH"] and df["LOW"].min() >= bar["LOW"]


@pytest.fixture
def far_from_korea(monkeypatch):
    """The machine's time zone set so that its date is not Korea's date now (UTC-12 or UTC+14:
    one of the two always differs from UTC+9)."""
    korea = _utils._korea_today()
    for zone in ("Etc/GMT+12", "Etc/GMT-14"):
        monkeypatch.setenv("TZ", zone)
        time.tzset()
        if datetime.date.today() != korea:
            yield datetime.date.today()
            break
    else:
        pytest.fail("no time zone apart from Korea's date")
    monkeypatch.undo()
    time.tzset()


def test_ten_second_bars_go_by_korea_date(lists, far_from_korea):
    korea = _utils._korea_today()
    df = intra.intra_stock(KOSPI, korea, "10S")
    assert_schema(df, STOCK_BAR_DTYPES)
    with pytest.raises(ValueError, match=f"^{PAST_10S}$"):
        intra.intra_stock(KOSPI, far_from_korea, "10S")
    assert intraday_counts(lists) == {PATHS["유가증권", "intra_info"]: 1}


@pytest.mark.parametrize("code, market", [(KOSPI, "유가증권"), (KOSDAQ, "코스닥")])
def test_minute_bars_of_a_past_day(lists, code, market):
    df = intra.intra_stock(code, D(2024, 1, 2))
    assert_schema(df, STOCK_BAR_DTYPES)
    assert_bar_times(df)
    assert (df["DATE"] == pd.Timestamp("2024-01-02")).all() and (df["SYMBOL"] == code).all()
    path = PATHS[market, "intra_date"]
    assert intraday_counts(lists) == {path: 1}
    assert sent(lists, path)[2:] == [("jcode", code), ("edate", "20240102")]
    times = clock(df)
    assert times[:2] == ["09:00:00", "09:01:00"] and times[-2:] == ["15:20:00", "15:30:00"]
    assert "11:14:00" not in times and len(times) == 1 + 380 - 1 + 1
    # the bars add up to the day's daily bar
    [bar] = daily.daily_stock(code, "20240102", "20240102").to_dict("records")
    assert (df["OPEN"].iloc[0], df["HIGH"].max(), df["LOW"].min(), df["CLOSE"].iloc[-1]) == (
        bar["OPEN"], bar["HIGH"], bar["LOW"], bar["CLOSE"])
    assert df["VOLUME_ACC"].iloc[-1] == bar["VOLUME"]
    assert df["VOLUME"].sum() < bar["VOLUME"], "the missing minute's trades are only in the accumulation"
    assert (df["CHG_TYPE"].iloc[-1], df["CHG_PCT"].dtype) == (bar["CHG_TYPE"], np.float64)


def test_minute_bars_default_to_today(lists):
    row = {"F20004_02": 9010000, "F20044_02": 20240102, "F16013": KOSPI, "F20005_02": 1, "F20006_02": 1,
           "F20007_02": 1, "F20008_02": 1, "F20010_02": 1, "F20011_02": 1, "F20012_02": 1, "F20013_02": 1,
           "F20019_02": 0, "F20041_02": 0.0, "F20046_02": 3}
    lists.program(PATHS["유가증권", "intra_date"], json=answer([row]), times=1)
    df = intra.intra_stock(KOSPI)
    assert dict(sent(lists, PATHS["유가증권", "intra_date"]))["edate"] == _utils._date2dt(None).strftime("%Y%m%d")
    assert df["DATETIME"].tolist() == [pd.Timestamp("2024-01-02 09:01:00")]


def bar_row(time, close, volume, suffix="_01", code="1001", day=20240102, **extra):
    fields = {"F20004": time, "F20044": day, "F20005": close, "F20006": close, "F20007": close, "F20008": close,
              "F20010": volume, "F20011": volume * 10, "F20012": 0, "F20013": 0, "F20019": 1, "F20041": 0.02,
              "F20046": 2}
    return {name + suffix: value for name, value in fields.items()} | {"F16013": code} | extra


def test_bar_fields_by_code_and_time_rule(lists):
    # newest first; the time field is HHMMSS and hundredths; an unnamed field is dropped
    rows = [bar_row(10301234, 71000, 7, "_02", KOSPI, F20999_02=1), bar_row(9000000, 70900, 3, "_02", KOSPI)]
    lists.program(PATHS["유가증권", "intra_date"], json=answer(rows), times=1)
    df = intra.intra_stock(KOSPI, "20240102")
    assert_schema(df, STOCK_BAR_DTYPES)
    assert df["DATETIME"].tolist() == [pd.Timestamp("2024-01-02 09:00:00"), pd.Timestamp("2024-01-02 10:30:12")]
    assert df["CLOSE"].tolist() == [70900, 71000] and df["AMOUNT"].tolist() == [30, 70]


# ---- index bars ---------------------------------------------------------------------------------

@pytest.mark.parametrize("call, path, code", [
    (lambda: intra.intra_kospi_index("1001", "10S"), KOSPI_INDEX_BARS, "1001"),
    (lambda: intra.intra_kosdaq_index(symbol="2001", interval="1T"), KOSDAQ_INDEX_BARS, "2001"),
    (lambda: intra.intra_index("코스닥", "2203", "10S"), KOSDAQ_INDEX_BARS, "2203"),
])
def test_index_ten_second_bars(lists, call, path, code):
    df = call()
    assert_schema(df, INDEX_BAR_DTYPES)
    assert_bar_times(df)
    assert (df["SYMBOL"] == code).all() and clock(df)[0] == "09:00:00"
    assert intraday_counts(lists) == {path: 1}
    assert sent(lists, path)[2:] == [("jcode", code)]


def minute(text):
    return pd.Timestamp(f"2024-01-02 {text}")


def ten_second_rows(first):
    """10-second rows from `first`, a minute without rows (09:02 to 09:03) and a row at 09:05."""
    rows = [bar_row(first, 100.0, 1)]
    rows += [bar_row(9000000 + step * 1000, 100.0 + step, step) for step in range(1, 7)]  # 09:00:10 .. 09:01:00
    rows += [bar_row(9011000, 90.0, 10), bar_row(9020000, 95.0, 20)]  # 09:01:10, 09:02:00
    rows += [bar_row(9041000, 96.0, 30), bar_row(9045000, 99.0, 40), bar_row(9050000, 97.0, 50)]
    for index, row in enumerate(rows):
        row["F20012_01"] = 1000 + index
        row["F20013_01"] = 5000 + index
    return rows[::-1]


@pytest.mark.parametrize("first, labels", [
    (9000000, ["08:59:00", "09:00:00", "09:01:00", "09:02:00", "09:03:00", "09:04:00"]),
    (9000100, ["09:00:00", "09:01:00", "09:02:00", "09:03:00", "09:04:00"]),
])
def test_index_minute_bars_keep_the_opening_minute(lists, first, labels):
    rows = ten_second_rows(first)
    lists.program(KOSPI_INDEX_BARS, json=answer(rows), times=1)
    df = intra.intra_kospi_index("1001")
    assert_schema(df, INDEX_MINUTE_GAP_DTYPES)
    assert clock(df) == labels
    assert df["TIME"].tolist() == df["DATETIME"].dt.time.tolist()
    bars = df.set_index(df["DATETIME"].dt.strftime("%H:%M"))
    if first == 9000000:
        # the opening row alone, in the bin before it
        assert bars.loc["08:59", ["OPEN", "CLOSE", "VOLUME"]].tolist() == [100.0, 100.0, 1]
        assert bars.loc["09:00", ["OPEN", "HIGH", "LOW", "CLOSE", "VOLUME"]].tolist() == [101.0, 106.0, 101.0, 106.0,
                                                                                          21]
    else:
        # 09:00:01 lies in the bin after 09:00, with the rows up to and including 09:01:00
        assert bars.loc["09:00", ["OPEN", "HIGH", "CLOSE", "VOLUME"]].tolist() == [100.0, 106.0, 106.0, 22]
    # 09:01:10 and 09:02:00 make the bin labelled 09:01; nothing falls in (09:02, 09:03]
    assert bars.loc["09:01", ["OPEN", "HIGH", "LOW", "CLOSE", "VOLUME", "AMOUNT"]].tolist() == [
        90.0, 95.0, 90.0, 95.0, 30, 300]
    gap = bars.loc["09:02"]
    assert (gap["VOLUME"], gap["AMOUNT"]) == (0, 0)
    assert gap[["OPEN", "HIGH", "LOW", "CLOSE", "VOLUME_ACC", "CHG", "CHG_TYPE"]].isna().all()
    assert pd.isna(gap["DATE"]) and pd.isna(gap["SYMBOL"]) and gap["TIME"] == datetime.time(9, 2)
    # the row stamped 09:05:00 closes the bar labelled 09:04
    last = bars.loc["09:04"]
    assert last[["OPEN", "HIGH", "LOW", "CLOSE", "VOLUME"]].tolist() == [96.0, 99.0, 96.0, 97.0, 120]
    assert (last["VOLUME_ACC"], last["AMOUNT_ACC"], last["DATE"], last["SYMBOL"]) == (
        1000 + len(rows) - 1, 5000 + len(rows) - 1, pd.Timestamp("2024-01-02"), "1001")


def test_index_minute_bars_of_the_day(lists):
    ten = intra.intra_kosdaq_index("2001", "10S")
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no deprecated pandas alias on the way
        minutes = intra.intra_kosdaq_index("2001")
    assert list(minutes.columns) == list(ten.columns)
    assert list(minutes.index) == list(range(len(minutes)))
    # every 10-second row counted once: the opening row in the first bar, labelled before it
    assert minutes["VOLUME"].sum() == ten["VOLUME"].sum() and minutes["AMOUNT"].sum() == ten["AMOUNT"].sum()
    assert minutes["DATETIME"].iloc[0] == ten["DATETIME"].iloc[0] - pd.Timedelta(minutes=1)
    assert minutes["OPEN"].iloc[0] == ten["OPEN"].iloc[0]
    assert minutes["CLOSE"].iloc[-1] == ten["CLOSE"].iloc[-1] and minutes["HIGH"].max() == ten["HIGH"].max()
    # the missing minute and the break before the closing auction leave empty bars
    empty = clock(minutes[minutes["VOLUME"] == 0])
    assert empty == ["11:13:00"] + [f"15:{m}:00" for m in range(20, 29)]
    assert_schema(minutes, INDEX_MINUTE_GAP_DTYPES)


def test_market_name_picks_the_index_family(lists):
    kospi = intra.intra_index("유가증권", "1028")
    pd.testing.assert_frame_equal(kospi, intra.intra_kospi_index("1028"))
    kosdaq = intra.intra_index("코스닥", "2001", interval="10S")
    pd.testing.assert_frame_equal(kosdaq, intra.intra_kosdaq_index("2001", "10S"))
    assert intraday_counts(lists) == {KOSPI_INDEX_BARS: 2, KOSDAQ_INDEX_BARS: 2}


# ---- what each request asks for -------------------------------------------------------------------

QUOTE_INFO = [("F16012", "ISIN", "string"), ("F16013", "SYMBOL", "string"),
              *[(f"F{first + level}", f"{name}{level}", np.int64) for level in range(1, 11)
                for first, name in ((14500, "ASK"), (14530, "BID"), (14510, "ASKQTY"), (14540, "BIDQTY"))],
              ("F14565", "ASKQTY", np.int64), ("F14567", "BIDQTY", np.int64), ("F14566", "ASKQTY_CHG", np.int64),
              ("F14568", "BIDQTY_CHG", np.int64)]
TRADE_INFO = [("F16013", "SYMBOL", "string"), *[(code, name, np.int64) for code, name in (
    ("F16604", "SERIAL"), ("F15312", "SESSION"), ("F30612", "TIME"), ("F30613", "PRICE"), ("F30615", "CHG"))],
    ("F30616", "CHG_PCT", np.float64), *[(code, name, np.int64) for code, name in (
        ("F30614", "CHG_TYPE"), ("F30618", "VOLUME"), ("F30617", "VOLUME_ACC"), ("F15023", "AMOUNT_ACC"),
        ("F15022", "TRADE_TYPE"), ("F14501", "ASK"), ("F14531", "BID"), ("F14511", "ASKQTY"), ("F14541", "BIDQTY"),
        ("F15028", "MARKETCAP"))]]


def bar_info(suffix, price):
    """The bar entries: 10-second codes end in _01, 1-minute codes in _02; prices as `price`."""
    kinds = {"OPEN": price, "HIGH": price, "LOW": price, "CLOSE": price, "CHG": price, "CHG_PCT": np.float64}
    stems = [("F20005", "OPEN"), ("F20006", "HIGH"), ("F20007", "LOW"), ("F20008", "CLOSE"), ("F20010", "VOLUME"),
             ("F20011", "AMOUNT"), ("F20012", "VOLUME_ACC"), ("F20013", "AMOUNT_ACC"), ("F20019", "CHG"),
             ("F20041", "CHG_PCT"), ("F20046", "CHG_TYPE")]
    return [("F20004" + suffix, "DATETIME", datetime.datetime), ("F20044" + suffix, "DATE", datetime.datetime),
            ("", "TIME", datetime.time), ("F16013", "SYMBOL", "string"),
            *[(stem + suffix, name, kinds.get(name, np.int64)) for stem, name in stems]]


@pytest.mark.parametrize("call, url, payload, keywords", [
    (lambda: intra.quote_stock(KOSPI), PATHS["유가증권", "hoga_info"], {"jcode": KOSPI}, {"column_info": QUOTE_INFO}),
    (lambda: intra.trade_stock(KOSDAQ, 25, "open"), PATHS["코스닥", "tick_info"],
     {"jcode": KOSDAQ, "dcnt": 25, "order": "ASC"}, {"column_info": TRADE_INFO, "sort_key": "SERIAL"}),
    (lambda: intra.intra_stock(KOSPI, interval="10S"), PATHS["유가증권", "intra_info"], {"jcode": KOSPI},
     {"column_info": bar_info("_01", np.int64), "sort_key": "DATETIME"}),
    (lambda: intra.intra_stock(KOSDAQ, "2024-01-02"), PATHS["코스닥", "intra_date"],
     {"jcode": KOSDAQ, "edate": "20240102"}, {"column_info": bar_info("_02", np.int64), "sort_key": "DATETIME"}),
    (lambda: intra.intra_index("코스닥", "2001", "10S"), KOSDAQ_INDEX_BARS, {"jcode": "2001"},
     {"column_info": bar_info("_01", np.float64), "sort_key": "DATETIME"}),
], ids=["quote", "trades", "stock-10s", "stock-1m", "index"])
def test_each_request_names_its_fields_and_columns(lists, monkeypatch, call, url, payload, keywords):
    calls = []

    def recording(*args, **kwargs):
        calls.append((args, kwargs))
        return core.call_api(*args, **kwargs)

    monkeypatch.setattr(intra, "call_api", recording)
    call()
    [(args, kwargs)] = calls
    assert args[0] == url
    # fields in order, each of its own type: the count goes as an int
    assert [(key, type(value), value) for key, value in args[1].items()] == [
        (key, type(value), value) for key, value in payload.items()]
    assert len(args) == 2 and kwargs == keywords
    assert all(type(entry) is tuple for entry in kwargs["column_info"])


# ---- service failures -----------------------------------------------------------------------------

CALLS = [
    (lambda: intra.quote_stock(KOSPI), PATHS["유가증권", "hoga_info"]),
    (lambda: intra.trade_stock(KOSDAQ, 5), PATHS["코스닥", "tick_info"]),
    (lambda: intra.intra_stock(KOSPI, interval="10S"), PATHS["유가증권", "intra_info"]),
    (lambda: intra.intra_stock(KOSDAQ, "20240102"), PATHS["코스닥", "intra_date"]),
    (lambda: intra.intra_index("유가증권", "1001"), KOSPI_INDEX_BARS),
]


@pytest.mark.parametrize("call, path", CALLS)
def test_service_failures_reach_the_caller(lists, call, path):
    lists.program(path, json={"success": False, "message": "점검 중"}, times=1)
    with pytest.raises(Exception) as info:
        call()
    assert type(info.value) is Exception and info.value.args == ("점검 중",)
    lists.program(path, json=answer([]), times=1)
    with pytest.raises(ValueError, match="^데이터 없음$"):
        call()
    assert lists.count(path) == 2


def test_unknown_index_code_is_an_empty_answer(lists):
    with pytest.raises(ValueError, match="^데이터 없음$"):
        intra.intra_kospi_index("2001")  # a KOSDAQ index on the KOSPI path
