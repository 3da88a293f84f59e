import re

import pytest

from devservice.data import SampleData

HANGUL = re.compile("[가-힣]")
PERIOD = (("sdate", "20240102"), ("edate", "20240329"))
INVESTOR_LEAVES = ["01", "02", "03", "04", "05", "06", "07", "13", "10", "14", "15", "09"]


def results(response):
    answer = response.json()
    assert response.status_code == 200 and answer["success"] is True, answer
    return answer["results"]


@pytest.fixture(scope="module")
def listed(dev_service, credentials):
    """Codes of each market's stock list."""
    import requests

    form = dict(zip(("cust_id", "auth_key"), credentials))
    return {family: {row["F16013"] for row in requests.post(
        dev_service.base_url + family + "/code_info", data=form, timeout=10).json()["results"]}
        for family in ("/stock/m001", "/stock/m003")}


@pytest.mark.parametrize("path, fields", [
    ("/stock/m001/rank", [("criteria_code", "F15015")]),
    ("/stock/m001/rank", [("up_code", "1"), ("criteria_code", "F15016")]),
    ("/stock/m003/member_date", [("criteria_code", "BRKBUYVOL"), ("sdate", "20240102")]),
    ("/stock/m003/member_date", [("criteria_code", "F33094"), *PERIOD]),
    ("/stock/m001/rank_mass_date", [("criteria_code", "F33368"), ("sdate", "20230101"), ("edate", "20240102")]),
    ("/stock/m001/rank_short_date", [("criteria_code", "F33094"), ("sdate", "2024-01-02"), ("edate", "20240329")]),
    ("/stock/m003/rank_invest", [("criteria_code", "F06508_08")]),
    ("/stock/m003/rank_invest", [("criteria_code", "F06508_08"), ("sort_code", "2")]),
    ("/stock/m001/rank_invest_date", [("criteria_code", "F06508_16"), ("sort_code", "0"), *PERIOD]),
])
def test_bad_ranking_payloads_are_refused(post, path, fields):
    answer = post(path, *fields).json()
    assert answer["success"] is False and HANGUL.search(answer["message"])


@pytest.mark.parametrize("family, code", [("/stock/m001", "F15028"), ("/stock/m003", "F15004"),
                                          ("/stock/m003", "F15015")])
def test_price_ranking(post, listed, family, code):
    rows = results(post(family + "/rank", ("up_code", "1"), ("criteria_code", code)))
    values = [row[code] for row in rows]
    assert values == sorted(values, reverse=True)
    codes = {row["F16013"] for row in rows}
    assert listed[family] < codes, "every listed stock and some the list lacks"
    for row in rows:
        assert row["F15011"] <= min(row["F15009"], row["F15001"]) <= max(row["F15009"], row["F15001"]) <= row["F15010"]
        assert row["F15023"] == row["F15015"] * row["F15001"]
    if family == "/stock/m003":
        assert [row["F16013"] for row in rows if row["F03003"] == 0] == ["950130"]
    sector = "1013" if family == "/stock/m001" else "2024"
    in_sector = results(post(family + "/rank", ("up_code", sector), ("criteria_code", code)))
    assert 0 < len(in_sector) < len(rows) and {row["F16013"] for row in in_sector} <= listed[family]
    assert results(post(family + "/rank", ("up_code", "9999"), ("criteria_code", code))) == []


def test_broker_totals(post):
    kospi = {row["BRKCODE"]: row for row in results(post("/stock/m001/member_date", ("criteria_code", "BRKBUYVOL"),
                                                          *PERIOD))}
    kosdaq = {row["BRKCODE"]: row for row in results(post("/stock/m003/member_date", ("criteria_code", "BRKBUYVOL"),
                                                           *PERIOD))}
    assert kospi.keys() - kosdaq.keys() and kosdaq.keys() - kospi.keys() and kospi.keys() & kosdaq.keys()
    assert any(row["KORBRKNAME"] is None for row in kospi.values())
    assert all((row["SDATE"], row["EDATE"]) == ("20240102", "20240329") for row in [*kospi.values(), *kosdaq.values()])
    assert list(kospi) != sorted(kospi), "the client must be the one sorting"
    assert results(post("/stock/m001/member_date", ("criteria_code", "BRKBUYVOL"), ("sdate", "20240106"),
                        ("edate", "20240107"))) == []


def test_period_figures_follow_the_bars(post, listed):
    block = results(post("/stock/m001/rank_mass_date", ("criteria_code", "F33368"), *PERIOD))
    short = {row["F16013"]: row for row in results(post("/stock/m001/rank_short_date", ("criteria_code", "F33094"),
                                                         *PERIOD))}
    assert 0 < len(block) < len(short), "only stocks with block trades"
    for code in sorted(listed["/stock/m001"])[:5]:
        history = results(post("/stock/m001/hist_info", ("jcode", code), *PERIOD))
        assert short[code]["F15015"] == sum(bar["F15015"] for bar in history)
        assert short[code]["F15023"] == sum(bar["F15015"] * bar["F15001"] for bar in history)
    for row in short.values():
        assert 0 < row["F33094"] < row["F15015"] and 0 < row["F33095"] < row["F15023"]
    for row in block:
        assert row["F15292"] == short[row["F16013"]]["F15015"]
        assert row["F33371"] == row["F30600"] + row["F30601"]
        assert row["F33372"] == row["F15292"] + row["F30696"]
        assert row["F33373"] == row["F15041"] + row["F30718"] + row["F15085"]
        assert row["F30601"] + row["F30696"] + row["F15085"] > 0


@pytest.mark.parametrize("path, fields", [
    ("/stock/m003/rank_invest", []),
    ("/stock/m001/rank_invest_date", list(PERIOD)),
])
def test_investor_figures_add_up(post, path, fields):
    rows = results(post(path, ("criteria_code", "F06508_08"), ("sort_code", "0"), *fields))
    assert [row["F06508_08"] for row in rows] == sorted((row["F06508_08"] for row in rows), reverse=True)
    for row in rows:
        assert len(row) == 91 + len(fields)
        for buy, sell, net in (("F06507", "F06505", "F06508"), ("F06510", "F06509", "F06511")):
            for side in (buy, sell):
                assert row[f"{side}_12"] == sum(row[f"{side}_{n}"] for n in INVESTOR_LEAVES)
                assert row[f"{side}_08"] == sum(row[f"{side}_{n}"] for n in INVESTOR_LEAVES[:8])
                assert row[f"{side}_11"] == row[f"{side}_14"] + row[f"{side}_15"]
            assert all(row[f"{net}_{n:02d}"] == row[f"{buy}_{n:02d}"] - row[f"{sell}_{n:02d}"] for n in range(1, 16))
            assert row[f"{net}_12"] == 0 and row[f"{buy}_12"] > 0


def test_rankings_are_deterministic():
    first, second = SampleData(), SampleData()
    for market in ("KOSPI", "KOSDAQ"):
        assert first.rankings.prices(market, "1", "F15028") == second.rankings.prices(market, "1", "F15028")
        assert first.rankings.brokers(market, 20240102, 20240329, "BRKBUYVOL") == \
            second.rankings.brokers(market, 20240102, 20240329, "BRKBUYVOL")
        assert first.rankings.investors(market, 20240102, 20240329, "F06508_08", True, True) == \
            second.rankings.investors(market, 20240102, 20240329, "F06508_08", True, True)
