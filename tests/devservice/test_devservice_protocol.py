from datetime import datetime

import pytest
import requests

from devservice.data import SampleData
from tests.support.service_answers import HANGUL, results, tick

STOCK_LIST_FIELDS = ["F16012", "F16013", "F16002", "F16004", "F34501", "F18070"]
INDEX_LIST_FIELDS = ["F16013", "F16002", "F16004"]
BAR_FIELDS = ["F20044", "F16013", "F15009", "F15010", "F15011", "F15001", "F15015", "F15007", "F15006"]
FX_FIELDS = ["F12506", "F16013", "F15009", "F15010", "F15011", "F15001", "F15174",
             "F15015", "F15472", "F15004", "F14501", "F14763", "F14531", "F16228"]
SEC_TYPES = {"ST", "EF", "EN", "FS", "DR", "RT", "IF", "MF", "SC"}
ADMIN_CODES = {0, 10, 20, 21, 22, 30, 40, 50, 60, 61, 70, 80, 89, 91}


BAD_CREDENTIALS = {
    "none": lambda cust_id, auth_key: [],
    "no key": lambda cust_id, auth_key: [("cust_id", cust_id)],
    "no id": lambda cust_id, auth_key: [("auth_key", auth_key)],
    "wrong key": lambda cust_id, auth_key: [("cust_id", cust_id), ("auth_key", "wrong-key")],
    "wrong id": lambda cust_id, auth_key: [("cust_id", "someone-else"), ("auth_key", auth_key)],
    "key extended": lambda cust_id, auth_key: [("cust_id", cust_id), ("auth_key", auth_key + "x")],
    "key prefix": lambda cust_id, auth_key: [("cust_id", cust_id), ("auth_key", auth_key[:-1])],
    "swapped": lambda cust_id, auth_key: [("cust_id", auth_key), ("auth_key", cust_id)],
}


@pytest.mark.parametrize("make_form", BAD_CREDENTIALS.values(), ids=BAD_CREDENTIALS.keys())
@pytest.mark.parametrize("path", ["/stock/m001/code_info", "/stock/m003/hist_info", "/bond/m026/hist_info"])
def test_bad_credentials_are_refused_and_never_echoed(dev_service, credentials, path, make_form):
    payload = make_form(*credentials) + [("jcode", "035720"), ("sdate", "20240102"), ("edate", "20240110")]
    response = requests.post(dev_service.base_url + path, data=payload, timeout=10)
    assert response.json() == {"success": False, "message": "인증 실패"}
    assert all(secret not in response.text for secret in credentials)


@pytest.mark.parametrize("method", ["post", "get"])
def test_unknown_path_is_404_with_json_failure(dev_service, method):
    response = getattr(requests, method)(dev_service.base_url + "/stock/m009/code_info", timeout=10)
    assert response.status_code == 404
    answer = response.json()
    assert answer["success"] is False and HANGUL.search(answer["message"])


def test_stock_lists(post):
    kospi, kosdaq = results(post("/stock/m001/code_info")), results(post("/stock/m003/code_info"))
    rows = kospi + kosdaq
    assert all(list(row) == STOCK_LIST_FIELDS for row in rows)
    by_symbol = {row["F16013"]: row for row in rows}
    assert len(by_symbol) == len(rows), "a stock listed twice or in both markets"
    assert {"005930", "000660"} <= {row["F16013"] for row in kospi}
    assert "035720" in {row["F16013"] for row in kosdaq}
    assert by_symbol["005930"]["F16012"] == "KR7005930003"
    assert by_symbol["000660"]["F16012"] == "KR7000660001"
    assert all(len(row["F16012"]) == 12 and row["F16012"][3:9] == row["F16013"] for row in rows)
    for market in (kospi, kosdaq):
        isins = [row["F16012"] for row in market]
        assert isins != sorted(isins), "the client must be the one sorting"
    assert all(type(row["F18070"]) is int for row in rows)
    assert {row["F18070"] for row in rows} <= ADMIN_CODES
    assert {row["F34501"] for row in rows} <= SEC_TYPES
    assert len({row["F34501"] for row in rows}) >= 3
    assert sum(row["F18070"] != 0 for row in rows) >= 3
    assert sum(" " in row["F16002"] for row in rows) >= 3
    assert all(HANGUL.search(row["F16002"]) for row in rows)


@pytest.mark.parametrize("path", ["/stock/m002/code_info", "/stock/m004/code_info"])
def test_index_lists(post, path):
    rows = results(post(path))
    assert rows and all(list(row) == INDEX_LIST_FIELDS for row in rows)
    assert len({row["F16013"] for row in rows}) == len(rows)
    assert any(" " in row["F16002"] for row in rows)


def bars(post, symbol, start="20180101", end="20261231", path="/stock/m001/hist_info"):
    return results(post(path, ("jcode", symbol), ("sdate", start), ("edate", end)))


def test_bar_range_is_inclusive_and_ascending(post):
    every_day = [row["F20044"] for row in bars(post, "005930")]
    assert every_day == sorted(set(every_day))
    assert 2000 < len(every_day) and every_day[0] >= 20180102 and every_day[-1] <= 20261231
    assert all(datetime.strptime(str(day), "%Y%m%d").weekday() < 5 for day in every_day)
    rows = bars(post, "005930", str(every_day[100]), str(every_day[120]))
    assert [row["F20044"] for row in rows] == every_day[100:121]
    assert all(list(row) == BAR_FIELDS and row["F16013"] == "005930" for row in rows)
    assert all(type(row[field]) is int for row in rows for field in BAR_FIELDS if field != "F16013")


@pytest.mark.parametrize("path, symbol, start, end", [
    ("/stock/m003/hist_info", "005930", "20240102", "20240131"),  # KOSPI stock on the KOSDAQ path
    ("/stock/m001/hist_info", "035720", "20240102", "20240131"),  # and the other way round
    ("/stock/m001/hist_info", "999999", "20240102", "20240131"),
    ("/stock/m001/hist_info", "005930", "20240106", "20240107"),  # a weekend
    ("/stock/m001/hist_info", "005930", "20240131", "20240102"),  # start after end
    ("/stock/m001/hist_info", "005930", "20300101", "20301231"),  # after the data set
])
def test_no_bars_is_success_with_empty_results(post, path, symbol, start, end):
    assert bars(post, symbol, start, end, path) == []


@pytest.mark.parametrize("path", ["/stock/m001/hist_info", "/bond/m026/hist_info"])
@pytest.mark.parametrize("fields", [
    [("sdate", "20240102"), ("edate", "20240131")],
    [("jcode", "005930"), ("edate", "20240131")],
    [("jcode", "005930"), ("sdate", "20240102"), ("edate", "")],
    [("jcode", "005930"), ("sdate", "2024-01-02"), ("edate", "20240131")],
    [("jcode", "005930"), ("sdate", "20240102"), ("edate", "20241301")],
    [("jcode", "005930"), ("sdate", "2024012"), ("edate", "20240131")],
    [("jcode", "005930"), ("sdate", " 2024012"), ("edate", "20240131")],
])
def test_bad_payload_is_failure_with_korean_message(post, path, fields):
    answer = post(path, *fields).json()
    assert answer["success"] is False and HANGUL.search(answer["message"])


@pytest.fixture(scope="module")
def all_histories(dev_service, credentials):
    """Full history of every listed stock, by market."""
    histories = {}
    session = requests.Session()
    for family in ("/stock/m001", "/stock/m003"):
        form = dict(zip(("cust_id", "auth_key"), credentials))
        listing = session.post(dev_service.base_url + family + "/code_info", data=form, timeout=10).json()
        for stock in listing["results"]:
            form.update(jcode=stock["F16013"], sdate="20180101", edate="20261231")
            answer = session.post(dev_service.base_url + family + "/hist_info", data=form, timeout=10).json()
            histories[family, stock["F16013"]] = answer["results"]
    return histories


def test_bars_follow_ticks_and_price_limits(all_histories):
    for (_, symbol), rows in all_histories.items():
        assert rows, symbol
        for prev, row in zip([None] + rows, rows):
            open_, high, low, close = row["F15009"], row["F15010"], row["F15011"], row["F15001"]
            assert low <= min(open_, close) and max(open_, close) <= high, (symbol, row)
            assert all(price > 0 and price % tick(price) == 0 for price in (open_, high, low, close)), (symbol, row)
            assert row["F15015"] > 0
            if prev is None:
                continue
            base = prev["F15001"]
            assert base * 7 <= low * 10 and high * 10 <= base * 13, (symbol, row)
            assert row["F15006"] == expected_change_type(base, close), (symbol, row)


def expected_change_type(base, close):
    """1 or 4 when no tick is left between the close and the +-30 % limit."""
    if close > base:
        return 1 if (close + tick(close)) * 10 > base * 13 else 2
    if close < base:
        return 4 if (close - tick(close - 1)) * 10 < base * 7 else 5
    return 3


def test_limit_days_occur_in_both_markets(all_histories):
    with_limit_days = {
        family: {symbol for (fam, symbol), rows in all_histories.items() if fam == family
                 and {1, 4} <= {row["F15006"] for row in rows}}
        for family in ("/stock/m001", "/stock/m003")
    }
    assert all(with_limit_days.values()), with_limit_days


def test_only_the_split_stock_has_unadjusted_closes_differing(all_histories):
    differing = {symbol: rows for (_, symbol), rows in all_histories.items()
                 if any(row["F15007"] != row["F15001"] for row in rows)}
    assert len(differing) == 1
    rows = next(iter(differing.values()))
    ratios = [row["F15007"] / row["F15001"] for row in rows]
    split_at = next(index for index, ratio in enumerate(ratios) if ratio == 1)
    assert 0 < split_at and ratios[0] > 1 and ratios[0] == int(ratios[0])
    assert set(ratios[:split_at]) == {ratios[0]} and set(ratios[split_at:]) == {1}
    assert all(row["F15007"] % tick(row["F15007"]) == 0 for row in rows)


def test_fx_swap_rows(post):
    path = "/bond/m026/hist_info"
    every_day = results(post(path, ("jcode", "USDKRW3M"), ("sdate", "20180101"), ("edate", "20261231")))
    dates = [row["F12506"] for row in every_day]
    assert dates == sorted(set(dates)) and len(dates) > 1000
    rows = results(post(path, ("jcode", "USDKRW3M"), ("sdate", str(dates[5])), ("edate", str(dates[9]))))
    assert [row["F12506"] for row in rows] == dates[5:10]
    for row in every_day:
        assert list(row) == FX_FIELDS and row["F16013"] == "USDKRW3M"
        assert all(type(row[field]) is float for field in FX_FIELDS[2:-1]), row
        assert type(row["F16228"]) is int and type(row["F12506"]) is int
        assert row["F15011"] <= min(row["F15009"], row["F15001"]) <= max(row["F15009"], row["F15001"]) <= row["F15010"]
        assert row["F14531"] <= row["F14763"] <= row["F14501"]
    for code in ("USDKRW1W", "USDKRW1M", "USDKRW6M", "USDKRW1Y"):
        assert results(post(path, ("jcode", code), ("sdate", "20240102"), ("edate", "20240131")))
    assert results(post(path, ("jcode", "NOSUCH"), ("sdate", "20240102"), ("edate", "20240131"))) == []


def test_generation_is_deterministic():
    first, second = SampleData(), SampleData()
    assert first.stock_lists == second.stock_lists and first.index_lists == second.index_lists
    for market, symbol in (("KOSPI", "005930"), ("KOSPI", "012450"), ("KOSDAQ", "196170")):
        assert first.bars(market, symbol, 0, 99999999) == second.bars(market, symbol, 0, 99999999)
    assert first.fx_swap("USDKRW1Y", 0, 99999999) == second.fx_swap("USDKRW1Y", 0, 99999999)
