"""Filling one stock's result frame to the portfolio calendar: `interpolate_df_result`."""
import datetime as dt
import warnings

import numpy as np
import pandas as pd
import pytest

from tarnic.types import TarnicWarning
from tests.support import backtest_random as br
from tests.support import portfolio_random as pr
from tests.support import reference_backtest as ref

# Mon 2 .. Tue 10 January 2023; Wednesday the 4th is a holiday; 000660 does not trade on the 6th.
TABLE = {
    "005930": [("2023-01-02", 70_000, 2), ("2023-01-03", 71_000, 2), ("2023-01-05", 69_000, 5),
               ("2023-01-06", 70_500, 2), ("2023-01-09", 72_000, 2), ("2023-01-10", 68_000, 5)],
    "000660": [("2023-01-02", 100_000, 2), ("2023-01-03", 101_000, 2), ("2023-01-05", 99_000, 5),
               ("2023-01-09", 103_000, 2), ("2023-01-10", 98_000, 5)],
}
CALENDAR = [np.datetime64(f"2023-01-{d:02d}", "ns") for d in (2, 3, 5, 6, 9, 10)]


@pytest.fixture
def source(port, monkeypatch):
    src = br.PriceSource(pr.rows_price_frames(TABLE))
    port.install(monkeypatch, src)
    br.install_fakes(monkeypatch, ref, src)  # the frames of the tests are made by the reference model
    return src


def stock(symbol, *plan, use_notadj=False):
    """Result and position frames of `symbol` after the (date, order) steps, as a portfolio
    steps its stocks: no starting cash, loans allowed."""
    r = p = None
    for date, order in plan:
        r, p = ref.backtest_update_stock_daily(symbol, order, date, r, p, allow_loan=True, use_notadj=use_notadj,
                                               logger=br.capturing_logger("fill-setup")[0])
    return r, p


def fill(port, *args, **kwargs):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = port.interpolate_df_result(*args, **kwargs)
    return out, [(str(w.message), w.category) for w in caught]


def plain_codes(frame):
    """`frame` with SYMBOL as plain text, as rows joined to it leave it."""
    return frame.astype({"SYMBOL": object})


def values(frame, *columns):
    return [tuple(row) for row in frame[list(columns)].itertuples(index=False)]


@pytest.mark.parametrize("dates", [[], CALENDAR[:3], CALENDAR[1:2]])
def test_nothing_to_add(port, source, dates):
    r, p = stock("005930", ("2023-01-02", 10), ("2023-01-05", -4))
    r.index = [5, 6, 7]
    calls = len(source.calls)
    out, caught = fill(port, r, p, dates)
    assert out is not r and caught == []
    pd.testing.assert_frame_equal(out, r.reset_index(drop=True), check_exact=True)
    assert len(source.calls) == calls  # no price request


def test_zero_rows_before_the_first_row(port, source):
    r, p = stock("005930", ("2023-01-05", 10), ("2023-01-06", 0))
    out, caught = fill(port, r, p, CALENDAR[:5])
    assert caught == []
    assert list(out["DATE"]) == [pd.Timestamp(d) for d in CALENDAR[:5]]
    assert values(out.iloc[:2], "PRICE", "SYMBOL", "POSITION", "AVG_PRICE", "CASH", "TOTAL_VALUE", "HIGHWATERMARK") == [
        (70_000, "005930", 0, 0.0, 0, 0, 0), (71_000, "005930", 0, 0.0, 0, 0, 0)]
    assert (out.iloc[:2].drop(columns=["DATE", "SYMBOL", "PRICE"]) == 0).all().all()
    pd.testing.assert_frame_equal(out.iloc[2:4].reset_index(drop=True), plain_codes(r), check_exact=True)
    assert list(out.dtypes) == list(plain_codes(r).dtypes) and list(out.index) == list(range(5))


def test_carried_rows_after_the_last_row(port, source):
    r, p = stock("005930", ("2023-01-02", 10), ("2023-01-05", 0))
    out, _ = fill(port, r, p, CALENDAR[:5])
    assert values(out, "PRICE", "POSITION", "CASH", "HIST_VALUE", "STOCK_VALUE", "TOTAL_VALUE", "UNREAL_PROFIT",
                  "PROFIT", "HIGHWATERMARK", "DRAWDOWN") == [
        (70_000, 10, -700_000, 700_000, 700_000, 0, 0, 0, 0, 0),
        (71_000, 10, -700_000, 700_000, 710_000, 10_000, 10_000, 10_000, 10_000, 0),
        (69_000, 10, -700_000, 700_000, 690_000, -10_000, -10_000, -10_000, 10_000, 20_000),
        # carried: the cash and cost of the last row, valued at the day's close
        (70_500, 10, -700_000, 700_000, 705_000, 5_000, 5_000, 5_000, 10_000, 5_000),
        (72_000, 10, -700_000, 700_000, 720_000, 20_000, 20_000, 20_000, 20_000, 0),
    ]
    assert values(out.iloc[3:], "ORDER", "QTY", "TRADE_PRICE", "FEE", "CASHFLOW", "REAL_PROFIT", "AVG_PRICE") == [
        (0, 0, 0, 0, 0, 0, 70_000.0)] * 2
    assert list(out.dtypes) == list(plain_codes(r).dtypes)


@pytest.mark.parametrize(
    "qty_factor, position, avg_price",
    [(2, 20, 35_000.0),  # a split doubled the lots: twice the shares at half the price
     (0, 0, 0.0)],       # the lots were emptied: no shares and no division by zero
)
def test_carried_rows_follow_the_lots(port, source, qty_factor, position, avg_price):
    r, p = stock("005930", ("2023-01-02", 10))
    p = p.assign(QTY=p["QTY"] * qty_factor)
    out, _ = fill(port, r, p, CALENDAR[:2])
    assert values(out.iloc[1:], "POSITION", "AVG_PRICE", "HIST_VALUE", "STOCK_VALUE") == [
        (position, avg_price, 700_000, 71_000 * position)]


def test_carried_rows_of_a_sold_out_stock(port, source):
    r, p = stock("005930", ("2023-01-02", 10), ("2023-01-03", -10))
    out, _ = fill(port, r, p, CALENDAR[:4])
    cash = r["CASH"].iloc[-1]
    assert values(out.iloc[2:], "POSITION", "AVG_PRICE", "STOCK_VALUE", "TOTAL_VALUE", "CASH") == [
        (0, 0.0, 0, cash, cash)] * 2


def test_a_gap_inside_the_frame_is_filled_in_date_order(port, source):
    # the frame skips the 5th: the row goes between the 3rd and the 6th, carried from the 3rd
    r3, p3 = stock("005930", ("2023-01-02", 10), ("2023-01-03", 5))
    r6, p6 = stock("005930", ("2023-01-02", 10), ("2023-01-03", 5), ("2023-01-05", 0), ("2023-01-06", -15))
    r = pd.concat([r3, r6.iloc[3:]], ignore_index=True)
    out, caught = fill(port, r, p6, CALENDAR[:4])
    assert caught == []
    assert list(out["DATE"]) == [pd.Timestamp(d) for d in CALENDAR[:4]]
    gap = out.iloc[2]
    assert (gap["PRICE"], gap["POSITION"], gap["AVG_PRICE"], gap["CASH"]) == (69_000, 15, r3["AVG_PRICE"].iloc[-1],
                                                                              r3["CASH"].iloc[-1])
    pd.testing.assert_frame_equal(out.iloc[[0, 1, 3]].reset_index(drop=True), plain_codes(r), check_exact=True)


def test_two_codes_are_refused_before_any_request(port, source):
    r, p = stock("005930", ("2023-01-02", 10))
    other, _ = stock("000660", ("2023-01-03", 1))
    calls = len(source.calls)
    with pytest.raises(ValueError, match="^not unique symbol$"):
        fill(port, pd.concat([r, other], ignore_index=True), p, CALENDAR)
    assert len(source.calls) == calls


@pytest.mark.parametrize(
    "dates",
    [[np.datetime64("NaT")], CALENDAR[:2] + [np.datetime64("NaT", "ns")], [pd.NaT],
     [pd.Timestamp("2023-01-03"), pd.NaT], [dt.date(2023, 1, 3), np.datetime64("NaT", "D")]],
)
def test_a_calendar_with_a_missing_date_is_refused(port, source, dates):
    r, p = stock("005930", ("2023-01-02", 10))
    calls = len(source.calls)
    with pytest.raises(ValueError, match="^dates에 날짜가 없는 항목이 있음$"):
        fill(port, r, p, dates)
    assert len(source.calls) == calls


def test_closes_of_the_unadjusted_price_when_asked(port, source):
    r, p = stock("005930", ("2023-01-05", 10), use_notadj=True)
    out, _ = fill(port, r, p, CALENDAR[:4], use_notadj=True)
    assert list(out["PRICE"]) == [140_000, 142_000, 138_000, 141_000]
    assert out["STOCK_VALUE"].iloc[-1] == 1_410_000


def test_a_day_without_a_close_keeps_the_last_price(port, source):
    # 000660 does not trade on the 6th: the holding is not valued at 0 that day
    r, p = stock("000660", ("2023-01-03", 10), ("2023-01-05", 0))
    out, caught = fill(port, r, p, CALENDAR[:5])
    assert list(out["PRICE"].iloc[2:]) == [99_000, 99_000, 103_000]
    assert list(out["STOCK_VALUE"].iloc[2:]) == [990_000, 990_000, 1_030_000]
    assert list(out["PRICE"].iloc[:1]) == [100_000]  # a zero row with its close
    assert caught == [("종가 없음, 직전 종가로 평가: 000660", TarnicWarning)]


# The price request's own failures: an empty or bad answer, the transport, the service's refusal.
@pytest.mark.parametrize(
    "error, detail",
    [(ValueError("데이터 없음"), "ValueError: 데이터 없음"), (ConnectionError("reset"), "ConnectionError: reset"),
     (Exception("인증 실패"), "Exception: 인증 실패")],
)
def test_a_failed_price_request(port, source, monkeypatch, error, detail):
    r, p = stock("005930", ("2023-01-03", 10))

    def unavailable(symbol, start, end):
        raise error

    monkeypatch.setattr(port.module, "daily_stock", unavailable)
    out, caught = fill(port, r, p, CALENDAR[:4])
    # no zero for the holding: the carried rows keep the last price; a zero row has no holding
    assert list(out["PRICE"]) == [0, 71_000, 71_000, 71_000]
    assert list(out["STOCK_VALUE"]) == [0, 710_000, 710_000, 710_000]
    assert caught == [(f"종가 조회 실패, 직전 종가로 평가: 005930 ({detail})", TarnicWarning)]


@pytest.mark.parametrize("error", [TypeError("broken price source"), KeyError("CLOSE"), RuntimeError("a fault")])
def test_a_fault_in_the_price_request_is_not_swallowed(port, source, monkeypatch, error):
    r, p = stock("005930", ("2023-01-03", 10))

    def broken(symbol, start, end):
        raise error

    monkeypatch.setattr(port.module, "daily_stock", broken)
    with pytest.raises(type(error)) as info:
        fill(port, r, p, CALENDAR[:4])
    assert info.value is error


@pytest.mark.parametrize("codes", ["string", object])
@pytest.mark.parametrize(
    "extra, dates, changed",
    [
        (None, CALENDAR[1:2], {}),  # nothing added: the frame's dtypes as they were
        (None, CALENDAR[:3], {"SYMBOL": object}),  # rows of the schema joined: SYMBOL plain text
        # a column of the frame's own: the added rows lack it, as pandas joins frames
        ([7], CALENDAR[:3], {"SYMBOL": object, "EXTRA": np.float64}),
        (["x"], CALENDAR[:3], {"SYMBOL": object, "EXTRA": object}),
    ],
)
def test_dtypes_of_the_filled_frame(port, source, codes, extra, dates, changed):
    r, p = stock("005930", ("2023-01-03", 10))
    r = r.astype({"SYMBOL": codes})
    if extra:
        r["EXTRA"] = extra
    out, _ = fill(port, r, p, dates)
    expected = r.dtypes.to_dict()
    expected.update(changed)
    assert out.dtypes.to_dict() == expected and list(out.columns) == list(r.columns)
    assert list(out["SYMBOL"]) == ["005930"] * len(dates)
    if extra:
        assert out["EXTRA"].isna().tolist() == [k != 1 for k in range(len(dates))]


def test_dates_that_change_their_list(port, source):
    # comparing an element may run code that empties the list given: the filling reads the
    # elements as they stood
    dates = []

    class Meddling(dt.datetime):
        def __lt__(self, other):
            dates.clear()
            return False

    dates += [Meddling(2023, 1, 2), Meddling(2023, 1, 3), Meddling(2023, 1, 5)]
    r, p = stock("005930", ("2023-01-03", 10))
    out, _ = fill(port, r, p, dates)
    assert list(out["DATE"]) == [pd.Timestamp(d) for d in ("2023-01-02", "2023-01-03", "2023-01-05")]
    assert list(out["POSITION"]) == [0, 10, 10]


def test_arguments(port):
    with pytest.raises(TypeError) as info:
        port.interpolate_df_result(None, None, tuple(CALENDAR))
    assert str(info.value) == "Argument 'dates' has incorrect type (expected list, got tuple)"


def str_dtype():
    """pandas' str dtype (pandas 3's texts), where this pandas has it without pyarrow; else plain
    text."""
    try:
        return pd.StringDtype("python", na_value=np.nan)
    except TypeError:  # pandas 2.2
        return object


@pytest.mark.parametrize("note", [False, True], ids=["schema", "column of its own"])
@pytest.mark.parametrize("dates", [CALENDAR[1:2], CALENDAR[:4]], ids=["nothing added", "rows added"])
@pytest.mark.parametrize("unit", ["s", "us"])
def test_a_frame_made_the_pandas_3_way_is_filled_as_its_pandas_2_equivalent(port, source, unit, dates, note):
    r, p = stock("005930", ("2023-01-03", 10))
    r = plain_codes(r)
    if note:
        r["NOTE"] = pd.Series(["a"], dtype=object)
    expected, expected_caught = fill(port, r, p, dates)
    made = r.astype({"DATE": f"datetime64[{unit}]", "SYMBOL": str_dtype()})
    if note:
        made = made.astype({"NOTE": str_dtype()})
    out, caught = fill(port, made, p, dates)
    pd.testing.assert_frame_equal(out, expected, check_exact=True)
    assert caught == expected_caught


def test_calendar_dates_beyond_nanoseconds_are_refused(port, source):
    r, p = stock("005930", ("2023-01-03", 10))
    with pytest.raises(ValueError) as info:
        fill(port, r, p, [np.datetime64("2023-01-02", "s"), np.datetime64("3000-01-01", "s")])
    assert str(info.value) == "column 'dates' holds a date outside the range of datetime64[ns]"
