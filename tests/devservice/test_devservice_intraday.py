"""The intraday endpoints of the development service: trades drawn to match the daily bars, the
order book and the bars derived from them."""
import datetime
import random

import pytest

from devservice.data import SampleData, price_limits, sample_data
from devservice.intraday import DayBar, IntradayData, book_row, session_day
from tests.support.service_answers import HANGUL, results, tick

TRADE_FIELDS = ["F16013", "F16604", "F15312", "F30612", "F30613", "F30614", "F30615", "F30616", "F30617", "F30618",
                "F15022", "F15023", "F14501", "F14531", "F14511", "F14541", "F15028"]
BAR_CODES = ["F20044", "F20004", "F16013", "F20005", "F20006", "F20007", "F20008", "F20010", "F20011", "F20012",
             "F20013", "F20019", "F20041", "F20046"]


def bar_fields(suffix):
    return [code if code == "F16013" else code + suffix for code in BAR_CODES]


def seconds(time_field):
    """Seconds of the day of the service's HHMMSS-and-hundredths number."""
    hhmmss = time_field // 100
    return hhmmss // 10_000 * 3600 + hhmmss // 100 % 100 * 60 + hhmmss % 100


def daily_bar(post, family, symbol, day):
    [row] = results(post(f"{family}/hist_info", ("jcode", symbol), ("sdate", day), ("edate", day)))
    return row


def all_trades(post, family, symbol):
    return results(post(f"{family}/tick_info", ("jcode", symbol), ("dcnt", "1000000"), ("order", "ASC")))


# Stocks of both markets, one with limit days and one of the dearest.
STOCKS = [("/stock/m001", "005930"), ("/stock/m001", "003550"), ("/stock/m003", "068760"), ("/stock/m003", "035720")]


@pytest.mark.parametrize("family, symbol", STOCKS)
def test_trades_of_the_session_day_make_its_daily_bar(post, family, symbol):
    trades = all_trades(post, family, symbol)
    bars_10s = results(post(f"{family}/intra_info", ("jcode", symbol)))
    day = str(bars_10s[0]["F20044_01"])
    bar = daily_bar(post, family, symbol, day)
    assert all(list(row) == TRADE_FIELDS and row["F16013"] == symbol for row in trades)
    assert [row["F16604"] for row in trades] == list(range(1, len(trades) + 1))
    times = [row["F30612"] for row in trades]
    assert times == sorted(times) and times[0] == 9000000 and times[-1] == 15300000
    prices = [row["F30613"] for row in trades]
    assert (prices[0], max(prices), min(prices), prices[-1]) == (bar["F15009"], bar["F15010"], bar["F15011"],
                                                                 bar["F15001"])
    assert all(price % tick(price) == 0 for price in prices)
    assert sum(row["F30618"] for row in trades) == trades[-1]["F30617"] == bar["F15015"]
    assert trades[-1]["F30614"] == bar["F15006"]
    # the auctions open and close the day; continuous trading stops at 15:20
    assert [row["F15312"] for row in (trades[0], trades[-1])] == [1, 1]
    assert {row["F15022"] for row in (trades[0], trades[-1])} == {3}
    assert all(row["F15312"] == 2 and seconds(row["F30612"]) <= 15 * 3600 + 20 * 60 for row in trades[1:-1])
    for row in trades:
        assert row["F30615"] == row["F30613"] - (bar["F15001"] - trades[-1]["F30615"])  # change from the same base
        assert row["F14531"] < row["F14501"] or 0 in (row["F14531"], row["F14501"])


@pytest.mark.parametrize("family, symbol", STOCKS[:2])
def test_bars_aggregate_the_trades(post, family, symbol):
    trades = all_trades(post, family, symbol)
    ten = results(post(f"{family}/intra_info", ("jcode", symbol)))
    day = ten[0]["F20044_01"]
    minute = results(post(f"{family}/intra_date", ("jcode", symbol), ("edate", str(day))))
    for rows, suffix, length in ((ten, "_01", 10), (minute, "_02", 60)):
        assert all(list(row) == bar_fields(suffix) for row in rows)
        stamps = [seconds(row["F20004" + suffix]) for row in rows]
        assert stamps == sorted(stamps, reverse=True), "newest first"
        by_end = {}  # a bar stamped t holds the trades after t - length up to and including t
        for trade in trades:
            hundredths = seconds(trade["F30612"]) * 100 + trade["F30612"] % 100
            by_end.setdefault(-(-hundredths // (length * 100)) * length, []).append(trade)
        for row, stamp in zip(rows, stamps):
            inside = by_end[stamp]
            assert [row["F20005" + suffix], row["F20008" + suffix]] == [inside[0]["F30613"], inside[-1]["F30613"]]
            assert row["F20006" + suffix] == max(t["F30613"] for t in inside)
            assert row["F20007" + suffix] == min(t["F30613"] for t in inside)
            assert row["F20010" + suffix] == sum(t["F30618"] for t in inside)
            assert row["F20011" + suffix] == sum(t["F30613"] * t["F30618"] for t in inside)
            assert (row["F20012" + suffix], row["F20013" + suffix]) == (inside[-1]["F30617"], inside[-1]["F15023"])
            assert row["F20044" + suffix] == day
        assert len(by_end) == len(rows) + 60 // length, "only the missing minute's bars are left out"
        # one minute is missing from the bars, and nothing trades in the closing auction's break
        assert not any(11 * 3600 + 13 * 60 < stamp <= 11 * 3600 + 14 * 60 for stamp in stamps)
        assert not any(15 * 3600 + 20 * 60 < stamp < 15 * 3600 + 30 * 60 for stamp in stamps)


def test_trade_count_and_order(post):
    every = all_trades(post, "/stock/m003", "035720")
    first = results(post("/stock/m003/tick_info", ("jcode", "035720"), ("dcnt", "7"), ("order", "ASC")))
    latest = results(post("/stock/m003/tick_info", ("jcode", "035720"), ("dcnt", "7"), ("order", "DESC")))
    assert first == every[:7]
    assert latest == every[::-1][:7], "the latest trades, newest first"


@pytest.mark.parametrize("family", ["/stock/m001", "/stock/m003"])
def test_order_book(post, family):
    symbol = {"/stock/m001": "000660", "/stock/m003": "035720"}[family]
    [row] = results(post(f"{family}/hoga_info", ("jcode", symbol)))
    asks = [row[f"F{14501 + i}"] for i in range(10)]
    bids = [row[f"F{14531 + i}"] for i in range(10)]
    ask_qty = [row[f"F{14511 + i}"] for i in range(10)]
    bid_qty = [row[f"F{14541 + i}"] for i in range(10)]
    assert row["F16013"] == symbol and row["F16012"][3:9] == symbol
    assert bids[0] < asks[0] and asks == sorted(asks) and bids == sorted(bids, reverse=True)
    assert all(b - a == tick(a) for a, b in zip(asks, asks[1:]))
    assert (row["F14565"], row["F14567"]) == (sum(ask_qty), sum(bid_qty))
    assert abs(row["F14566"]) <= row["F14565"] and abs(row["F14568"]) <= row["F14567"]
    trades = all_trades(post, family, symbol)
    assert trades[-1]["F30613"] in (asks[0], bids[0])


def test_book_at_the_upper_limit_has_no_asks_above_it():
    lower, upper = price_limits(10_000)
    bar = DayBar(datetime.date(2024, 1, 2), 10_000, 10_000, upper, 10_000, upper, 1_000)
    for seed in range(4):
        row = book_row("009150", bar, random.Random(seed))
        asks = [row[f"F{14501 + i}"] for i in range(10)]
        assert all(price in (0, upper) for price in asks) and asks[1:] == [0] * 9
        assert all(row[f"F{14511 + i}"] == 0 for i in range(1, 10))
        assert all(lower <= row[f"F{14531 + i}"] <= upper for i in range(10))


@pytest.mark.parametrize("path", ["/stock/m002/intra_info", "/stock/m004/intra_info"])
def test_index_ten_second_bars(post, path):
    code = {"/stock/m002/intra_info": "1001", "/stock/m004/intra_info": "2001"}[path]
    rows = results(post(path, ("jcode", code)))[::-1]
    assert all(list(row) == bar_fields("_01") and row["F16013"] == code for row in rows)
    assert all(type(row[f"F2000{n}_01"]) is float for row in rows for n in (5, 6, 7, 8))
    assert all(row["F20007_01"] <= min(row["F20005_01"], row["F20008_01"]) for row in rows)
    assert all(max(row["F20005_01"], row["F20008_01"]) <= row["F20006_01"] for row in rows)
    volumes = [row["F20010_01"] for row in rows]
    assert all(type(v) is int and v > 0 for v in volumes) and sum(volumes) < rows[-1]["F20012_01"]
    assert {row["F20046_01"] for row in rows} <= {2, 3, 5}
    assert [seconds(rows[i]["F20004_01"]) for i in (0, 1, -2, -1)] == [32400, 32410, 55200, 55800]


@pytest.mark.parametrize("path, fields", [
    ("/stock/m001/hoga_info", [("jcode", "035720")]),  # a KOSDAQ stock on the KOSPI path
    ("/stock/m003/tick_info", [("jcode", "999999"), ("dcnt", "5"), ("order", "ASC")]),
    ("/stock/m001/intra_info", [("jcode", "1001")]),
    ("/stock/m001/intra_date", [("jcode", "005930"), ("edate", "20240106")]),  # a Saturday
    ("/stock/m001/intra_date", [("jcode", "005930"), ("edate", "20300102")]),  # after the data set
    ("/stock/m002/intra_info", [("jcode", "2001")]),  # a KOSDAQ index on the KOSPI path
])
def test_nothing_to_answer_is_success_with_empty_results(post, path, fields):
    assert results(post(path, *fields)) == []


@pytest.mark.parametrize("path, fields", [
    ("/stock/m001/hoga_info", []),
    ("/stock/m001/tick_info", [("jcode", "005930"), ("order", "ASC")]),
    ("/stock/m001/tick_info", [("jcode", "005930"), ("dcnt", "0"), ("order", "ASC")]),
    ("/stock/m001/tick_info", [("jcode", "005930"), ("dcnt", "-3"), ("order", "ASC")]),
    ("/stock/m001/tick_info", [("jcode", "005930"), ("dcnt", "1e3"), ("order", "ASC")]),
    ("/stock/m001/tick_info", [("jcode", "005930"), ("dcnt", "10"), ("order", "asc")]),
    ("/stock/m001/tick_info", [("jcode", "005930"), ("dcnt", "10")]),
    ("/stock/m003/intra_date", [("jcode", "035720")]),
    ("/stock/m003/intra_date", [("jcode", "035720"), ("edate", "2024-01-02")]),
    ("/stock/m004/intra_info", []),
])
def test_bad_intraday_payload_is_failure_with_korean_message(post, path, fields):
    answer = post(path, *fields).json()
    assert answer["success"] is False and HANGUL.search(answer["message"])


def test_session_day_is_the_last_trading_day_up_to_today():
    days = [datetime.date(2024, 1, 2), datetime.date(2024, 1, 3), datetime.date(2024, 1, 5)]
    assert session_day(days, datetime.date(2024, 1, 4)) == datetime.date(2024, 1, 3)
    assert session_day(days, datetime.date(2024, 1, 5)) == datetime.date(2024, 1, 5)
    assert session_day(days, datetime.date(2030, 1, 1)) == datetime.date(2024, 1, 5)
    assert session_day(days, datetime.date(2020, 1, 1)) == datetime.date(2024, 1, 2)


def test_intraday_generation_is_deterministic():
    first, second = IntradayData(SampleData()), IntradayData(sample_data())
    day = datetime.date(2023, 6, 1)
    for seconds_, suffix in ((10, "_01"), (60, "_02")):
        assert first.stock_bars("KOSDAQ", "196170", day, seconds_, suffix) == second.stock_bars(
            "KOSDAQ", "196170", day, seconds_, suffix)
    assert first.trades("KOSPI", "000660", 50, False) == second.trades("KOSPI", "000660", 50, False)
    assert first.quote("KOSPI", "000660") == second.quote("KOSPI", "000660")
    assert first.index_bars("KOSPI", "1028") == second.index_bars("KOSPI", "1028")
