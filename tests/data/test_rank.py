"""Stock rankings and broker totals over real HTTP against the development service."""
import datetime
import inspect
import math

import numpy as np
import pandas as pd
import pytest
import requests

import tarnic.data._core_ as core
from tarnic import _utils, types
from tarnic.data.stock import rank
from tarnic.data.stock import symbol as sym
from support.frames import TEXT, object_labels
from support.help_tables import assert_rows_in_order

KOSPI, KOSDAQ = "유가증권", "코스닥"
MARKET_ERROR = "market 인수는 '유가증권', '코스닥' 또는 None 값이어야 함"
SPAN_ERROR = "기간 1년 이하만 조회가능"
ORDER_KEY_ERROR = "알 수 없는 정렬 기준 문자열"
PUBLIC = ["rank_stocks", "rank_kospi_stocks", "rank_kosdaq_stocks", "rank_broker_stocks", "rank_block_stocks",
          "rank_short_stocks", "rank_investor_stocks"]

# ---- what the frames must be: (service field code, column, dtype) ----

PRICE_HEAD = [("F16013", "SYMBOL", "string"), ("F15009", "OPEN", "int64"), ("F15010", "HIGH", "int64"),
              ("F15011", "LOW", "int64"), ("F15001", "CLOSE", "int64"), ("F15015", "VOLUME", "int64"),
              ("F15023", "AMOUNT", "int64")]
PRICE_TAIL = [("F15028", "MARKETCAP", "int64"), ("F16002", "NAME", "string"), ("F16004", "NAME_EN", "string")]
PREV_CLOSE, CHG_PCT, CHG_TYPE = ("F03003", "PREV_CLOSE", "int64"), ("", "CHG_PCT", "float64"), ("F15006", "CHG_TYPE", "int64")
KOSPI_PRICE = PRICE_HEAD + [PREV_CLOSE, CHG_PCT, CHG_TYPE] + PRICE_TAIL
KOSDAQ_PRICE = PRICE_HEAD + [CHG_TYPE, PREV_CLOSE, CHG_PCT] + PRICE_TAIL

PERIOD = [("SDATE", "START_DATE", "string"), ("EDATE", "END_DATE", "string")]
SYMBOL = [("F16013", "SYMBOL", "string")]
BROKER = [("BRKCODE", "BROKER", "int64"), *PERIOD, ("KORBRKNAME", "BROKER_NAME", "string"),
          ("BRKNAMEE", "BROKER_NAME_EN", "string"), ("BRKBUYVOL", "BROKER_VOLUME_BUY", "int64"),
          ("BRKBUYAMT", "BROKER_AMOUNT_BUY", "int64"), ("BRKSELLVOL", "BROKER_VOLUME_SELL", "int64"),
          ("BRKSELLAMT", "BROKER_AMOUNT_SELL", "int64")]
BLOCK = SYMBOL + PERIOD + [(code, name, "int64") for code, name in [
    ("F33371", "PREHOUR_SUM"), ("F33372", "REGULAR_SUM"), ("F33373", "POSTHOUR_SUM"), ("F30600", "PREHOUR_CLOSING"),
    ("F15292", "REGULAR"), ("F15041", "POSTHOUR_CLOSING"), ("F30718", "POSTHOUR_SINGLE"),
    ("F30601", "PREHOUR_BLOCK"), ("F30696", "REGULAR_BLOCK"), ("F15085", "POSTHOUR_BLOCK")]]
SHORT = SYMBOL + PERIOD + [("F15015", "VOLUME", "int64"), ("F15023", "AMOUNT", "int64"),
                           ("F33094", "SHORT_VOLUME", "int64"), ("F33095", "SHORT_AMOUNT", "int64")]
# (code prefix, column prefix, help-text label) and (number, column suffix, help-text label)
MEASURES = [("F06507", "VOLUME_BUY", "매수 거래량"), ("F06505", "VOLUME_SELL", "매도 거래량"),
            ("F06508", "VOLUME_NET", "순매수 거래량"), ("F06510", "AMOUNT_BUY", "매수 거래대금"),
            ("F06509", "AMOUNT_SELL", "매도 거래대금"), ("F06511", "AMOUNT_NET", "순매수 거래대금")]
CATEGORIES = [("12", "_ALL", "총합계"), ("08", "_INS", "기관 합계"), ("10", "_IND", "개인 합계"),
              ("11", "_FOR", "외국인 합계"), ("09", "_ETC", "기타법인 합계"), ("01", "_INS_SEC", "기관 - 금융투자"),
              ("02", "_INS_INS", "기관 - 보험"), ("03", "_INS_ASM", "기관 - 투신"), ("04", "_INS_BNK", "기관 - 은행"),
              ("05", "_INS_OTH", "기관 - 기타금융"), ("06", "_INS_PNS", "기관 - 연금"), ("13", "_INS_PEF", "기관 - 사모펀드"),
              ("07", "_INS_ETC", "기관 - 미분류"), ("14", "_FOR_REG", "외인-등록"), ("15", "_FOR_ETC", "외인-기타")]
INVESTORS = [(f"{code}_{number}", prefix + suffix, "int64")
             for code, prefix, _ in MEASURES for number, suffix, _ in CATEGORIES]

# function -> (endpoint under the market's path, payload fields before the dates, columns, sort key)
PERIOD_RANKINGS = {
    "rank_broker_stocks": ("member_date", [("criteria_code", "BRKBUYVOL")], BROKER, "BROKER"),
    "rank_block_stocks": ("rank_mass_date", [("criteria_code", "F33368")], BLOCK, "SYMBOL"),
    "rank_short_stocks": ("rank_short_date", [("criteria_code", "F33094")], SHORT, "SYMBOL"),
    "rank_investor_stocks": ("rank_invest_date", [("criteria_code", "F06508_08"), ("sort_code", "0")],
                             SYMBOL + PERIOD + INVESTORS, "SYMBOL"),
}
TODAY = ("rank_invest", [("criteria_code", "F06508_08"), ("sort_code", "0")], SYMBOL + INVESTORS, "SYMBOL")
MARKET_PATHS = {KOSPI: ["/stock/m001"], KOSDAQ: ["/stock/m003"], None: ["/stock/m001", "/stock/m003"]}


# ---- helpers ----

def formatted(rows, columns, sort_key=None):
    """The service's rows as the frame of `columns`: renamed, typed, in column order."""
    df = object_labels(pd.DataFrame({name: [row.get(code) for row in rows] if code else [None] * len(rows)
                                     for code, name, _ in columns}))
    df = df.astype({name: TEXT if dtype == "string" else dtype for _, name, dtype in columns})
    if sort_key is not None:
        df = df.sort_values(sort_key)
    return df.reset_index(drop=True)


def served(svc, path):
    """The rows the service gives for the one request recorded on `path`, asked again."""
    (request,) = svc.requests(path)
    answer = requests.post(svc.base_url + path, data=request.fields, timeout=30).json()
    assert answer["success"] is True
    return answer["results"]


def sent(svc, path):
    (request,) = svc.requests(path)
    return request.fields[2:]


def answer(rows):
    return {"success": True, "message": "", "results": rows}


def broker_totals(*markets):
    """Both markets' broker rows joined by code: texts of the first market that has them, sums."""
    by_code = {}
    for rows in markets:
        for row in rows:
            by_code.setdefault(row["BRKCODE"], []).append(row)
    joined = []
    for code in sorted(by_code):
        rows = by_code[code]
        first = lambda field: next((row[field] for row in rows if row.get(field) is not None), None)  # noqa: E731
        joined.append([code, first("SDATE"), first("EDATE"), first("KORBRKNAME"), first("BRKNAMEE"),
                       *(sum(row.get(field) or 0 for row in rows) for field in
                         ("BRKBUYVOL", "BRKBUYAMT", "BRKSELLVOL", "BRKSELLAMT"))])
    df = object_labels(pd.DataFrame(joined, columns=[name for _, name, _ in BROKER], dtype=object))
    return df.astype({name: "int64" for _, name, dtype in BROKER if dtype == "int64"})


# ---- the module ----

def test_module_surface():
    assert rank.__module_order__ == 5
    assert rank.__all__ == PUBLIC
    assert rank.__doc__ == "tarnic.data.stock.rank 모듈은 주식 전종목의 순위 정보를 제공합니다."
    assert list(rank.dict_order_key.items()) == [("VOLUME", "F15015"), ("AMOUNT", "F15023"), ("MARKETCAP", "F15028"),
                                                 ("CHG_PCT", "F15004"), ("CLOSE", "F15001")]
    period = "(start_date: 'DATE_IN' = None, end_date: 'DATE_IN' = None, market: 'str | None' = None)"
    signatures = {
        "rank_kospi_stocks": "(order_key: 'str' = 'MARKETCAP', sector_symbol: 'str' = '1')",
        "rank_kosdaq_stocks": "(order_key: 'str' = 'MARKETCAP', sector_symbol: 'str' = '1')",
        "rank_stocks": "(order_key: 'str' = 'MARKETCAP')",
        "rank_broker_stocks": period, "rank_block_stocks": period, "rank_short_stocks": period,
        "_rank_investor_stocks_today": "(market: 'str | None' = None)", "rank_investor_stocks": period,
    }
    for name, signature in signatures.items():
        function = getattr(rank, name)
        assert str(inspect.signature(function)) == signature + " -> 'pd.DataFrame'"
        assert function.__module__ == "tarnic.data.stock.rank" and function.__name__ == name
    # bound by the module body in this order, and nothing else
    body = [name for name in vars(rank) if not name.startswith("__") or name in ("__module_order__", "__all__")]
    assert body == ["__module_order__", "__all__", "np", "pd", "_date2dt_startend", "call_api", "symbol_kosdaq_stock",
                    "symbol_kospi_stock", "DATE_IN", "dict_order_key", *signatures]
    assert rank.np is np and rank.pd is pd and rank._date2dt_startend is _utils._date2dt_startend
    assert rank.call_api is core.call_api and rank.DATE_IN is types.DATE_IN
    assert rank.symbol_kosdaq_stock is sym.symbol_kosdaq_stock and rank.symbol_kospi_stock is sym.symbol_kospi_stock


HELP = {
    "rank_kospi_stocks": ("코스피 주식 특정 섹터 전종목 정보를 기준 순위별로 정렬하여 출력하는 함수", [
        ":param str sector_symbol: 코스피 주식 섹터 심볼 문자열", "| CHG_PCT | 등락률 |",
        "| PREV_CLOSE | 전일종가(수정주가) | int64 |\n    | CHG_PCT | 등락률(수정주가) | float64 |",
        "| SEC_TYPE | 증권그룹 | str |\n    | MARKET | 시장유형 | str |\n    "]),
    "rank_kosdaq_stocks": ("코스닥 주식 특정 섹터 전종목 정보를 기준 순위별로 정렬하여 출력하는 함수", [
        ":param str sector_symbol: 코스닥 주식 섹터 심볼 문자열", "| MARKETCAP | 시가총액 |",
        "| CHG_TYPE | 등락구분(수정주가) | int64 |\n    | PREV_CLOSE | 전일종가(수정주가) | int64 |"]),
    "rank_stocks": ("주식 전종목 정보를 기준 순위별로 정렬하여 출력하는 함수", [
        "/stock/m001/rank, /stock/m003/rank", "| VOLUME | 거래량 |\n    | AMOUNT | 거래금액 |",
        "| CLOSE | 가격 |", ">>> tn.rank_stocks()\n"]),
    "rank_broker_stocks": ("회원사별 기간 매매집계 정보를 반환하는 함수", [
        "/stock/m001/member_date, /stock/m003/member_date", "생략하면 조회 종료일로부터 1년 전 날짜.",
        "생략하면 함수를 호출한 시점의 날짜.", "None이면 두 시장의 합계", "| BROKER | 회원사 코드 | int64 |"]),
    "rank_block_stocks": ("종목별 기간 대량매매 정보를 반환하는 함수", [
        "/stock/m001/rank_mass_date, /stock/m003/rank_mass_date", "대량매매가 있는 종목만", "기간 1년 이하만 조회가능.",
        "| POSTHOUR_BLOCK | 장종료후 시간외 대량매매 거래량 (15:40~18:00) | int64 |"]),
    "rank_short_stocks": ("종목별 기간 공매도 정보를 반환하는 함수", [
        "/stock/m001/rank_short_date, /stock/m003/rank_short_date", "| SHORT_AMOUNT | 공매도 거래대금 | int64 |"]),
    "_rank_investor_stocks_today": ("종목별 당일 투자자 정보를 반환하는 함수", [
        "/stock/m001/rank_invest, /stock/m003/rank_invest", "15:30 이후, 18:00 이후",
        "| SYMBOL | 단축코드 | str |\n    | VOLUME_BUY_ALL | 매수 거래량 총합계 | int64 |"]),
    "rank_investor_stocks": ("종목별 기간 투자자 정보를 반환하는 함수", [
        "/stock/m001/rank_invest_date, /stock/m003/rank_invest_date", "15:30 이후, 18:00 이후",
        "| END_DATE | 기간종료일 | str |\n    | VOLUME_BUY_ALL | 매수 거래량 총합계 | int64 |",
        "| VOLUME_BUY_INS_PNS | 매수 거래량 기관 - 연금 | int64 |\n    | VOLUME_BUY_INS_PEF | 매수 거래량 기관 - 사모펀드 | int64 |",
        "| AMOUNT_NET_FOR_ETC | 순매수 거래대금 외인-기타 | int64 |\n",
        '>>> tn.rank_investor_stocks("2024-01-02", "2024-01-05", "유가증권")\n'
        '    >>> tn.rank_investor_stocks("2024-01-02", "2024-01-05", "코스닥")\n'
        '    >>> tn.rank_investor_stocks("2024-01-02", "2024-01-05")\n    ']),
}


@pytest.mark.parametrize("name", list(HELP))
def test_help_texts(name):
    doc = getattr(rank, name).__doc__
    title, parts = HELP[name]
    assert doc.startswith(f"\n    {title}\n\n") and doc.endswith("\n    ")
    for part in parts:
        assert part in doc
    assert ("##### 예제 코드" in doc) is (name in ("rank_stocks", "rank_investor_stocks"))
    table_rows = [line for line in doc.splitlines() if line.startswith("    | ") and line.count("|") == 4]
    columns = {"_rank_investor_stocks_today": 91, "rank_investor_stocks": 93, "rank_broker_stocks": 9,
               "rank_block_stocks": 13, "rank_short_stocks": 7}.get(name, 15)
    assert len(table_rows) == columns + 1  # the header too


# The column tables of the help texts, row by row in order: (column, label, type), the type None
# where the text's own word for a text column stands.
ORDER_KEY_LABELS = [("VOLUME", "거래량"), ("AMOUNT", "거래금액"), ("MARKETCAP", "시가총액"), ("CHG_PCT", "등락률"),
                    ("CLOSE", "가격")]
PRICE_LABELS = {"SYMBOL": "단축코드", "OPEN": "시가(수정주가)", "HIGH": "고가(수정주가)", "LOW": "저가(수정주가)",
                "CLOSE": "종가(수정주가)", "VOLUME": "거래량", "AMOUNT": "거래대금", "PREV_CLOSE": "전일종가(수정주가)",
                "CHG_PCT": "등락률(수정주가)", "CHG_TYPE": "등락구분(수정주가)", "MARKETCAP": "시가총액"}
PERIOD_LABELS = {"SYMBOL": "단축코드", "START_DATE": "기간시작일", "END_DATE": "기간종료일"}


def table_rows(columns, labels):
    """`columns` as rows of the help text: its labels from `labels`, any label for the others."""
    return [f"| {name} | {labels[name]} | {'str' if dtype == 'string' else dtype} |" if name in labels else
            f"| {name} | " for _, name, dtype in columns]


def price_rows(columns):
    keys = [f"| {key} | {label} |" for key, label in ORDER_KEY_LABELS]
    listed = ["| SEC_TYPE | 증권그룹 | str |", "| MARKET | 시장유형 | str |"]
    return keys + table_rows(columns, PRICE_LABELS) + listed


INVESTOR_ROWS = [f"| {prefix}{suffix} | {measure} {category} | int64 |"
                 for _, prefix, measure in MEASURES for _, suffix, category in CATEGORIES]
HELP_TABLES = {
    "rank_kospi_stocks": price_rows(KOSPI_PRICE),
    "rank_kosdaq_stocks": price_rows(KOSDAQ_PRICE),
    "rank_stocks": price_rows(KOSPI_PRICE),
    "_rank_investor_stocks_today": table_rows(SYMBOL, PERIOD_LABELS) + INVESTOR_ROWS,
    "rank_investor_stocks": table_rows(SYMBOL + PERIOD, PERIOD_LABELS) + INVESTOR_ROWS,
    **{name: table_rows(columns, PERIOD_LABELS) for name, (_, _, columns, _) in PERIOD_RANKINGS.items()
       if name != "rank_investor_stocks"},
}


@pytest.mark.parametrize("name", list(HELP_TABLES))
def test_help_tables_row_by_row(name):
    assert_rows_in_order(getattr(rank, name).__doc__, HELP_TABLES[name])


# ---- the period rankings ----

@pytest.mark.parametrize("market", [KOSPI, KOSDAQ, None], ids=["kospi", "kosdaq", "both"])
@pytest.mark.parametrize("name", list(PERIOD_RANKINGS))
def test_period_frames(svc, name, market):
    endpoint, fields, columns, sort_key = PERIOD_RANKINGS[name]
    df = getattr(rank, name)("2024-01-02", datetime.date(2024, 3, 29), market)

    paths = [f"{family}/{endpoint}" for family in MARKET_PATHS[market]]
    assert svc.counts() == {path: 1 for path in paths}, "one request per market"
    for path in paths:
        assert sent(svc, path) == fields + [("sdate", "20240102"), ("edate", "20240329")]
    answers = [served(svc, path) for path in paths]

    if name == "rank_broker_stocks" and market is None:
        expected = broker_totals(*answers)
    else:
        expected = formatted([row for rows in answers for row in rows], columns, sort_key)
    pd.testing.assert_frame_equal(df, expected)
    assert isinstance(df.index, pd.RangeIndex)
    if market is not None:
        assert df.dtypes.astype(str).tolist() == [dtype for _, _, dtype in columns]


def broker_row(code, name, name_en, buy_volume, buy_amount=0, sdate="20240102"):
    return {"BRKCODE": code, "SDATE": sdate, "EDATE": "20240131", "KORBRKNAME": name, "BRKNAMEE": name_en,
            "BRKBUYVOL": buy_volume, "BRKBUYAMT": buy_amount, "BRKSELLVOL": 1, "BRKSELLAMT": 2}


def test_broker_totals_join(svc):
    big = 2**53 + 1  # not a float64: the sum must stay exact
    svc.program("/stock/m001/member_date", json=answer([
        broker_row(10, None, "TEN", 5, big), broker_row(7, "칠", "SEVEN", 1), broker_row(2, "이", "TWO-K", 3)]))
    svc.program("/stock/m003/member_date", json=answer([
        broker_row(2, "둘", "TWO-Q", 4, 10, sdate="20240103"), broker_row(10, "십", "TEN-Q", 6, 1),
        broker_row(30, "삼십", "THIRTY", 9)]))
    df = rank.rank_broker_stocks("20240102", "20240131")
    expected = object_labels(pd.DataFrame({
        "BROKER": [2, 7, 10, 30],
        "START_DATE": ["20240102", "20240102", "20240102", "20240102"],
        "END_DATE": ["20240131"] * 4,
        "BROKER_NAME": ["이", "칠", "십", "삼십"],  # the KOSPI name unless missing there
        "BROKER_NAME_EN": ["TWO-K", "SEVEN", "TEN", "THIRTY"],
        "BROKER_VOLUME_BUY": [7, 1, 11, 9],
        "BROKER_AMOUNT_BUY": [10, 0, big + 1, 0],
        "BROKER_VOLUME_SELL": [2, 1, 2, 1],
        "BROKER_AMOUNT_SELL": [4, 2, 4, 2],
    }, dtype=object)).astype({name: "int64" for _, name, dtype in BROKER if dtype == "int64"})
    pd.testing.assert_frame_equal(df, expected)
    assert all(type(value) is str for column in ("START_DATE", "BROKER_NAME") for value in df[column])


def test_broker_totals_that_overflow_are_refused(svc):
    svc.program("/stock/m001/member_date", json=answer([broker_row(1, "가", "A", 2**62)]))
    svc.program("/stock/m003/member_date", json=answer([broker_row(1, "가", "A", 2**62)]))
    with pytest.raises(OverflowError):
        rank.rank_broker_stocks("20240102", "20240131")


@pytest.mark.parametrize("call", [
    lambda: rank.rank_investor_stocks(),
    lambda: rank.rank_investor_stocks(None, None, None),
    lambda: rank._rank_investor_stocks_today(),
])
def test_investors_without_dates_are_today(svc, call):
    df = call()
    paths = ["/stock/m001/rank_invest", "/stock/m003/rank_invest"]
    assert svc.counts() == {path: 1 for path in paths}
    assert all(sent(svc, path) == TODAY[1] for path in paths)
    expected = formatted(served(svc, paths[0]) + served(svc, paths[1]), TODAY[2], "SYMBOL")
    pd.testing.assert_frame_equal(df, expected)
    assert df.columns[1] == "VOLUME_BUY_ALL" and df.columns[16] == "VOLUME_SELL_ALL"
    assert df.columns[-1] == "AMOUNT_NET_FOR_ETC" and len(df.columns) == 91


@pytest.mark.parametrize("market, path", [(KOSPI, "/stock/m001/rank_invest"), (KOSDAQ, "/stock/m003/rank_invest")])
def test_todays_investors_of_one_market(svc, market, path):
    df = rank.rank_investor_stocks(market=market)
    assert svc.counts() == {path: 1}
    pd.testing.assert_frame_equal(df, formatted(served(svc, path), SYMBOL + INVESTORS, "SYMBOL"))
    pd.testing.assert_frame_equal(rank._rank_investor_stocks_today(market), df)



@pytest.mark.parametrize("name", list(PERIOD_RANKINGS))
@pytest.mark.parametrize("start, end, sdate, edate", [
    ("2024-01-02", None, "20240102", "today"),
    (None, "2024-01-05", "20230105", "20240105"),
])
def test_one_date_omitted_takes_the_default_window(svc, monkeypatch, name, start, end, sdate, edate):
    today = datetime.date(2024, 6, 28)
    monkeypatch.setattr(_utils, "_korea_today", lambda: today)
    getattr(rank, name)(start, end, KOSDAQ)
    endpoint = PERIOD_RANKINGS[name][0]
    fields = dict(sent(svc, f"/stock/m003/{endpoint}"))
    assert (fields["sdate"], fields["edate"]) == (sdate, "20240628" if edate == "today" else edate)


@pytest.mark.parametrize("today, sdate", [
    (datetime.date(2024, 3, 1), "20230302"),   # the year before holds 29 February
    (datetime.date(2024, 2, 29), "20230301"),
    (datetime.date(2025, 2, 28), "20240229"),
    (datetime.date(2024, 6, 28), "20230629"),
    (datetime.date(2023, 6, 28), "20220628"),  # a plain year: one year back
])
def test_default_window_of_block_trades_is_never_too_long(svc, monkeypatch, today, sdate):
    monkeypatch.setattr(_utils, "_korea_today", lambda: today)
    rank.rank_block_stocks(market=KOSPI)
    assert dict(sent(svc, "/stock/m001/rank_mass_date"))["sdate"] == sdate
    rank.rank_block_stocks(end_date=today, market=KOSDAQ)
    assert dict(sent(svc, "/stock/m003/rank_mass_date"))["sdate"] == sdate


@pytest.mark.parametrize("start, end, refused", [
    ("2023-03-01", "2024-02-29", False),  # 365 days
    ("2023-03-01", "2024-03-01", True),   # 366 days
    ("2024-01-02", "2025-01-02", True),
    ("2024-12-30", "2024-01-02", False),  # reversed: no span to refuse, sent as it is
])
def test_span_of_block_trades(svc, start, end, refused):
    if refused:
        with pytest.raises(ValueError) as info:
            rank.rank_block_stocks(start, end)
        assert str(info.value) == SPAN_ERROR and svc.counts() == {}
        return
    try:
        rank.rank_block_stocks(start, end, KOSPI)
    except ValueError as error:  # a reversed period holds no trading day
        assert str(error) == "데이터 없음"
    fields = dict(sent(svc, "/stock/m001/rank_mass_date"))
    assert (fields["sdate"], fields["edate"]) == (start.replace("-", ""), end.replace("-", ""))


@pytest.mark.parametrize("name", ["rank_broker_stocks", "rank_short_stocks", "rank_investor_stocks"])
def test_other_periods_have_no_limit(svc, name):
    df = getattr(rank, name)("2019-01-02", "2023-12-28", KOSPI)
    assert len(df) and (df["START_DATE"] == "20190102").all() and (df["END_DATE"] == "20231228").all()
    with pytest.raises(ValueError, match="^데이터 없음$"):
        getattr(rank, name)("2024-03-01", "2024-02-01", KOSPI)
    requests_sent = svc.requests(f"/stock/m001/{PERIOD_RANKINGS[name][0]}")
    assert [dict(request.fields)["sdate"] for request in requests_sent] == ["20190102", "20240301"]
    assert [dict(request.fields)["edate"] for request in requests_sent] == ["20231228", "20240201"]


MARKET_FUNCTIONS = [*PERIOD_RANKINGS, "_rank_investor_stocks_today"]


@pytest.mark.parametrize("market", ["KOSPI", "유가 증권", " 코스닥", 1, b"\xec\xbd\x94"])
@pytest.mark.parametrize("name", MARKET_FUNCTIONS)
def test_unknown_market_sends_nothing(svc, name, market):
    args = (market,) if name.startswith("_") else ("2024-01-02", "2024-01-31", market)
    with pytest.raises(ValueError) as info:
        getattr(rank, name)(*args)
    assert str(info.value) == MARKET_ERROR
    if name == "rank_investor_stocks":  # without dates the error comes from today's function
        with pytest.raises(ValueError, match="^market 인수는"):
            rank.rank_investor_stocks(market=market)
    assert svc.counts() == {}


def test_market_names_are_compared_by_value(svc):
    df = rank.rank_short_stocks("2024-01-02", "2024-01-31", np.str_(KOSDAQ))
    assert svc.counts() == {"/stock/m003/rank_short_date": 1} and len(df)


@pytest.mark.parametrize("name", list(PERIOD_RANKINGS))
def test_errors_come_in_order_dates_span_market(svc, name):
    with pytest.raises(ValueError, match="날짜로 변환할 수 없는 값"):
        getattr(rank, name)("2024-13-01", None, "KOSPI")
    if name == "rank_block_stocks":
        with pytest.raises(ValueError, match=f"^{SPAN_ERROR}$"):
            rank.rank_block_stocks("2020-01-02", "2024-01-02", "KOSPI")
    assert svc.counts() == {}


@pytest.mark.parametrize("name", MARKET_FUNCTIONS + ["rank_stocks"])
@pytest.mark.parametrize("failing", ["kospi", "kosdaq"])
@pytest.mark.parametrize("reply, error, message", [
    ({"success": False, "message": "점검 중"}, Exception, "점검 중"),
    (answer([]), ValueError, "데이터 없음"),
])
def test_either_market_failing_fails_the_call(lists, name, failing, reply, error, message):
    endpoint = "rank" if name == "rank_stocks" else (
        TODAY[0] if name == "_rank_investor_stocks_today" else PERIOD_RANKINGS[name][0])
    kospi, kosdaq = f"/stock/m001/{endpoint}", f"/stock/m003/{endpoint}"
    lists.program(kospi if failing == "kospi" else kosdaq, json=reply)
    args = () if name in ("rank_stocks", "_rank_investor_stocks_today") else ("2024-01-02", "2024-01-31")
    with pytest.raises(error) as info:
        getattr(rank, name)(*args)
    assert type(info.value) is error and info.value.args == (message,)
    assert lists.count(kospi) == 1 and lists.count(kosdaq) == (failing == "kosdaq")


# ---- the price rankings ----

def expected_prices(rows, columns, stock_list):
    """Ranked rows of listed stocks in the service's order, rate computed, list columns added."""
    listed = {row.SYMBOL: (row.SEC_TYPE, row.MARKET) for row in stock_list.itertuples()}
    df = formatted([row for row in rows if row["F16013"] in listed], columns)
    close, prev = df["CLOSE"].tolist(), df["PREV_CLOSE"].tolist()
    df["CHG_PCT"] = [(c - p) / p * 100.0 if p else (math.copysign(math.inf, c - p) if c != p else math.nan)
                     for c, p in zip(close, prev)]
    df["SEC_TYPE"] = pd.array([listed[s][0] for s in df["SYMBOL"]], dtype=TEXT)
    df["MARKET"] = pd.array([listed[s][1] for s in df["SYMBOL"]], dtype=TEXT)
    return df


@pytest.mark.parametrize("name, args, family, columns, fields", [
    ("rank_kospi_stocks", (), "/stock/m001", KOSPI_PRICE, [("up_code", "1"), ("criteria_code", "F15028")]),
    ("rank_kosdaq_stocks", ("CHG_PCT",), "/stock/m003", KOSDAQ_PRICE, [("up_code", "1"), ("criteria_code", "F15004")]),
    ("rank_kospi_stocks", ("VOLUME", "1013"), "/stock/m001", KOSPI_PRICE,
     [("up_code", "1013"), ("criteria_code", "F15015")]),
    ("rank_kosdaq_stocks", ("AMOUNT", "2024"), "/stock/m003", KOSDAQ_PRICE,
     [("up_code", "2024"), ("criteria_code", "F15023")]),
])
def test_market_price_frames(lists, name, args, family, columns, fields):
    list_function = sym.symbol_kospi_stock if family == "/stock/m001" else sym.symbol_kosdaq_stock
    stock_list = list_function()
    snapshot = stock_list.copy()
    df = getattr(rank, name)(*args)
    path = f"{family}/rank"
    assert lists.count(path) == 1 and sent(lists, path) == fields
    rows = served(lists, path)
    pd.testing.assert_frame_equal(df, expected_prices(rows, columns, stock_list))
    assert list(df.columns) == [name for _, name, _ in columns] + ["SEC_TYPE", "MARKET"]
    assert list_function() is stock_list
    pd.testing.assert_frame_equal(stock_list, snapshot)
    if args[1:] == ():
        unlisted = {row["F16013"] for row in rows} - set(stock_list["SYMBOL"])
        assert unlisted and not unlisted & set(df["SYMBOL"]), "the sample ranks codes the list lacks"


def test_sector_text_is_sent_as_it_is(lists):
    with pytest.raises(ValueError, match="^데이터 없음$"):  # no such sector: an empty answer
        rank.rank_kospi_stocks("CLOSE", " 1 ")
    assert sent(lists, "/stock/m001/rank") == [("up_code", " 1 "), ("criteria_code", "F15001")]


def test_zero_previous_close_and_sample_data(lists):
    df = rank.rank_kosdaq_stocks("CHG_PCT")
    zero = df[df["PREV_CLOSE"] == 0]
    assert len(zero) == 1 and zero["CHG_PCT"].iloc[0] == math.inf
    assert (df["MARKET"] == KOSDAQ).all()


def price_row(symbol, close, prev_close, volume=1):
    return {"F16013": symbol, "F15009": close, "F15010": close, "F15011": close, "F15001": close,
            "F15015": volume, "F15023": close * volume, "F03003": prev_close, "F15006": 3, "F15028": close * 10,
            "F16002": "이름", "F16004": "NAME", "F15004": 9.99}


def test_rate_of_change_and_both_markets(lists):
    lists.program("/stock/m003/rank", json=answer([
        price_row("035720", 110, 100), price_row("086520", 0, 0), price_row("196170", 95, 100),
        price_row("263750", 5, 0), price_row("091990", 1, 100)]))  # the last one is not listed
    df = rank.rank_stocks("CHG_PCT")
    kosdaq = df[df["MARKET"] == KOSDAQ]
    assert kosdaq["SYMBOL"].tolist() == ["263750", "035720", "196170", "086520"]
    assert kosdaq["CHG_PCT"].tolist()[:3] == [math.inf, 10.0, -5.0] and math.isnan(kosdaq["CHG_PCT"].iloc[3])
    assert df["SYMBOL"].iloc[0] == "263750" and df["SYMBOL"].iloc[-1] == "086520", "inf first, NaN last"
    assert df["CHG_PCT"].iloc[1:-1].is_monotonic_decreasing
    assert list(df.columns) == [name for _, name, _ in KOSPI_PRICE] + ["SEC_TYPE", "MARKET"]
    assert isinstance(df.index, pd.RangeIndex) and list(df.index) == list(range(len(df)))


@pytest.mark.parametrize("order_key", list(rank.dict_order_key))
def test_rank_stocks_frame(lists, order_key):
    df = rank.rank_stocks(order_key)
    assert lists.count("/stock/m001/rank") == 1 and lists.count("/stock/m003/rank") == 1
    for path in ("/stock/m001/rank", "/stock/m003/rank"):
        assert sent(lists, path) == [("up_code", "1"), ("criteria_code", rank.dict_order_key[order_key])]
    kospi = rank.rank_kospi_stocks(order_key)
    kosdaq = rank.rank_kosdaq_stocks(order_key)
    # rows of both markets, largest first, in the KOSPI column order
    expected = pd.concat([kospi, kosdaq[kospi.columns]], ignore_index=True)
    # equal values may come in either order
    by_value = [order_key, "SYMBOL"]
    pd.testing.assert_frame_equal(df.sort_values(by_value, ascending=False).reset_index(drop=True),
                                  expected.sort_values(by_value, ascending=False).reset_index(drop=True))
    assert df[order_key].is_monotonic_decreasing and set(df["MARKET"]) == {KOSPI, KOSDAQ}
    assert isinstance(df.index, pd.RangeIndex) and list(df.index) == list(range(len(df)))


def test_request_order_of_rank_stocks(lists):
    order = []
    original = rank.call_api

    def recording(url, *args, **kwargs):
        order.append(url)
        return original(url, *args, **kwargs)

    sym_original = sym.call_api
    try:
        rank.call_api = sym.call_api = recording
        rank.rank_stocks()
    finally:
        rank.call_api, sym.call_api = original, sym_original
    assert order == ["/stock/m001/rank", "/stock/m001/code_info", "/stock/m003/rank", "/stock/m003/code_info"]


class Key(str):
    pass


@pytest.mark.parametrize("call, error, message", [
    (lambda: rank.rank_stocks("volume"), ValueError, ORDER_KEY_ERROR),
    (lambda: rank.rank_kosdaq_stocks("close"), ValueError, ORDER_KEY_ERROR),
    (lambda: rank.rank_kospi_stocks("F15015"), ValueError, ORDER_KEY_ERROR),
    (lambda: rank.rank_kospi_stocks(None), TypeError,
     "Argument 'order_key' has incorrect type (expected str, got NoneType)"),
    (lambda: rank.rank_stocks(None), TypeError, "Argument 'order_key' has incorrect type (expected str, got NoneType)"),
    (lambda: rank.rank_kosdaq_stocks("VOLUME", 1), TypeError,
     "Argument 'sector_symbol' has incorrect type (expected str, got int)"),
    (lambda: rank.rank_kospi_stocks(Key("VOLUME")), TypeError,
     "Argument 'order_key' has incorrect type (expected str, got Key)"),
    (lambda: rank.rank_kospi_stocks(1, 1), TypeError,
     "Argument 'order_key' has incorrect type (expected str, got int)"),
])
def test_argument_errors_send_nothing(lists, call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message
    assert lists.counts() == {}
