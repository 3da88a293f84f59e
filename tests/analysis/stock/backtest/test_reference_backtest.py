"""Tests of the plain-Python reference backtest itself.

The reference is what the native backtest is compared against, so these tests
pin it to hand-worked numbers and to the documented refusals, messages and
argument checks.
"""

import contextlib
import datetime as dt
import itertools
import warnings

import numpy as np
import pandas as pd
import pytest

from tests.support import backtest_random as br
from tests.support import reference_backtest as ref
from tests.support import reference_common as common

SYM = br.SYMBOL
D = dt.date
EXPECTED_CATEGORIES = (
    ref.TarnicInvalidSymbol,
    ref.TarnicNotAllowShort,
    ref.TarnicNotAllowLoan,
    ref.TarnicUpperLimit,
    ref.TarnicLowerLimit,
)


@pytest.fixture
def source(monkeypatch):
    """The hand-made stock as the only listed code of the reference model."""
    return br.install_hand_stock(monkeypatch, ref)


@contextlib.contextmanager
def recorded():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = []
        yield got
    got.extend((str(w.message), w.category) for w in caught)


def warning_lines(logger):
    return [msg for level, msg in logger.lines if level == "WARNING"]


def info_lines(logger):
    return [msg for level, msg in logger.lines if level == "INFO"]


def row_of(df, i=-1):
    return {k: (v.item() if isinstance(v, np.generic) else v) for k, v in df.iloc[i].items()}


def parcels(df):
    return [tuple(row_of(df, i).values()) for i in range(len(df))]


def ts(text):
    return pd.Timestamp(text)


def assert_schema(df_result, df_position):
    assert list(df_result.columns) == common.RESULT_COLUMNS
    assert list(df_position.columns) == common.POSITION_COLUMNS
    for name, kind in common.DF_RESULT_INFO:
        expected = "string" if kind is str else np.dtype(kind)
        assert df_result[name].dtype == expected, name
    for name, kind in common.DF_POSITION_INFO:
        expected = "string" if kind is str else np.dtype(kind)
        assert df_position[name].dtype == expected, name
    assert isinstance(df_result.index, pd.RangeIndex) and df_result.index.start == 0
    assert list(df_position.index) == list(range(len(df_position)))


# ---------------------------------------------------------------------------
# Constants
# ---------------------------------------------------------------------------


def test_constants_and_empty_frames():
    assert (ref.BACKTEST_BROKER_FEE_PERCENT, ref.BACKTEST_EXCHANGE_FEE_PERCENT) == (0.0, 0.0)
    assert type(ref.BACKTEST_TRADE_TAX_PERCENT) is float and ref.BACKTEST_TRADE_TAX_PERCENT == 0.0
    assert type(ref.BACKTEST_SLIPPAGE_TICK) is int and ref.BACKTEST_SLIPPAGE_TICK == 0
    assert len(common.DF_RESULT_INFO) == 21 and len(common.DF_POSITION_INFO) == 7
    assert np.dtype(common.DF_RESULT_INFO).names == tuple(common.RESULT_COLUMNS)
    frames = ((ref.EMPTY_DF_RESULT, common.DF_RESULT_INFO), (ref.EMPTY_DF_POSITION, common.DF_POSITION_INFO))
    for empty, info in frames:
        assert len(empty) == 0 and isinstance(empty.index, pd.RangeIndex)
        assert list(empty.columns) == [n for n, _ in info]
        assert empty["SYMBOL"].dtype == object
        assert empty["DATE"].dtype == np.dtype("datetime64[ns]")
    assert ref.EMPTY_DF_RESULT["AVG_PRICE"].dtype == np.float64
    assert ref.EMPTY_DF_POSITION["NOT_DELETE"].dtype == bool


# ---------------------------------------------------------------------------
# One trading day
# ---------------------------------------------------------------------------


def one_day(log, **changes):
    args = dict(
        date_dt=D(2023, 1, 2),
        symbol=SYM,
        order=0,
        price=70_000,
        df_result=ref.EMPTY_DF_RESULT.copy(),
        df_position=ref.EMPTY_DF_POSITION.copy(),
        init_cash=1_000_000,
        trade_close=False,
        allow_loan=False,
        broker_fee_percent=0.0,
        exchange_fee_percent=0.0,
        trade_tax_percent=0.0,
        slippage_tick=0,
        logger=log,
    )
    args.update(changes)
    return ref._backtest_update_stock_daily(**args)


def position_frame(rows):
    """Parcels from (date text, qty, trade price, fee)."""
    return br.rows_position_frame(rows, SYM)


def result_after(cash, total=None, profit=0, hwm=None):
    """A one-row result frame whose running totals the next day reads."""
    total = cash if total is None else total
    row = {name: 0 for name in common.RESULT_COLUMNS}
    row.update(
        DATE=ts("2022-12-30"), SYMBOL=SYM, AVG_PRICE=0.0, CASH=cash, TOTAL_VALUE=total, PROFIT=profit,
        HIGHWATERMARK=max(total, cash) if hwm is None else hwm,
    )
    return pd.DataFrame([row]).astype(dict(common.DF_RESULT_INFO) | {"SYMBOL": "string"})


def test_first_day_without_order(log, source):
    df_result, df_position = one_day(log)
    assert_schema(df_result, df_position)
    assert len(df_position) == 0
    zeros = ["ORDER", "QTY", "TRADE_PRICE", "POSITION", "FEE", "TRADE_TAX", "SLIPPAGE", "CASHFLOW",
             "HIST_VALUE", "STOCK_VALUE", "REAL_PROFIT", "UNREAL_PROFIT", "PROFIT", "DRAWDOWN"]
    row = row_of(df_result)
    assert all(row[k] == 0 for k in zeros)
    assert row["AVG_PRICE"] == 0.0
    assert row["CASH"] == row["TOTAL_VALUE"] == row["HIGHWATERMARK"] == 1_000_000
    assert row["DATE"] == ts("2023-01-02") and row["SYMBOL"] == SYM and row["PRICE"] == 70_000
    assert info_lines(log) == [
        "[2023-01-02] 종목: 005930, 주문전 보유수량:      0 주문수량:      0, 매매수량:      0, 주문후 보유수량:      0"
    ]


def test_buy_with_slippage_and_fee(log, source):
    # tick at 70,000 is 100; 701,000 x 0.015 x 0.01 = 105.15 -> 106
    df_result, df_position = one_day(log, order=10, slippage_tick=1, broker_fee_percent=0.015)
    assert_schema(df_result, df_position)
    assert row_of(df_result) == {
        "DATE": ts("2023-01-02"), "SYMBOL": SYM, "PRICE": 70_000, "ORDER": 10, "QTY": 10,
        "TRADE_PRICE": 70_100, "POSITION": 10, "AVG_PRICE": 70_100.0, "FEE": 106, "TRADE_TAX": 0,
        "SLIPPAGE": 1_000, "CASHFLOW": -701_106, "CASH": 298_894, "HIST_VALUE": 701_000,
        "STOCK_VALUE": 700_000, "TOTAL_VALUE": 998_894, "REAL_PROFIT": -106, "UNREAL_PROFIT": -1_000,
        "PROFIT": -1_106, "HIGHWATERMARK": 1_000_000, "DRAWDOWN": 1_106,
    }
    assert parcels(df_position) == [(ts("2023-01-02"), SYM, 10, 70_100, 701_000, 106, True)]


@pytest.mark.parametrize(
    "order, price, broker, exchange, tax, fee, trade_tax",
    [
        (1, 70_000, 0.015, 0.0, 0.23, 11, 0),  # 10.5 rounds up; buys pay no tax
        (-1, 70_000, 0.015, 0.0, 0.23, 11, 161),  # the amount's sign does not matter
        (1, 70_000, 0.015, 0.0036396, 0.0, 14, 0),  # 11 + ceil(2.54772)
        (1, 10_000, 0.07, 0.0, 0.0, 8, 0),  # (10,000 x 0.07) x 0.01 is 7.000000000000001 in doubles
        (-3, 1_999, 0.0, 0.0, 0.3, 0, 18),  # ceil(17.991)
    ],
)
def test_fee_and_tax_rounding(log, source, order, price, broker, exchange, tax, fee, trade_tax):
    held = position_frame([("2022-12-29", 5, price, 0)])
    df_result, _ = one_day(
        log, order=order, price=price, df_position=held, broker_fee_percent=broker,
        exchange_fee_percent=exchange, trade_tax_percent=tax,
    )
    row = row_of(df_result)
    assert (row["FEE"], row["TRADE_TAX"]) == (fee, trade_tax)
    assert row["CASHFLOW"] == -order * price - fee - trade_tax


@pytest.mark.parametrize(
    "sell, left, consumed_cost",
    [
        (-7, [(ts("2022-12-29"), SYM, 8, 1_200, 9_600, 12, True)], 5 * 1_000 + 2 * 1_200),
        (-5, [(ts("2022-12-29"), SYM, 10, 1_200, 12_000, 15, True)], 5 * 1_000),
        (-15, [], 5 * 1_000 + 10 * 1_200),
    ],
)
def test_fifo_sell(log, source, sell, left, consumed_cost):
    held = position_frame([("2022-12-28", 5, 1_000, 10), ("2022-12-29", 10, 1_200, 15)])
    before = held.copy()
    df_result, df_position = one_day(log, order=sell, price=1_300, df_position=held)
    assert_schema(df_result, df_position)
    assert parcels(df_position) == left
    row = row_of(df_result)
    position = sum(p[2] for p in left)
    avg = 1_200.0 if left else 0.0
    assert (row["POSITION"], row["AVG_PRICE"], row["HIST_VALUE"]) == (position, avg, int(position * avg))
    assert row["REAL_PROFIT"] == -sell * 1_300 - consumed_cost
    # the day's cell writes land in the frame it was given (callers pass copies)
    assert held["NOT_DELETE"].iloc[0] == False  # noqa: E712
    assert not held.equals(before)


def test_short_sale_refused_with_day_line(log, source):
    held = position_frame([("2022-12-29", 1_500, 70_000, 0)])
    with recorded() as got:
        df_result, df_position = one_day(log, order=-2_000, df_position=held.copy())
    assert got == [("공매도 금지 오류: 매도 수량이 현재 보유수량보다 큼", ref.TarnicNotAllowShort)]
    assert log.lines == [
        ("WARNING", "[2023-01-02] <TarnicNotAllowShort> 공매도 금지 오류: 매도 수량이 현재 보유수량보다 큼"),
        ("INFO", "[2023-01-02] 종목: 005930, 주문전 보유수량:  1,500 주문수량: -2,000, 매매수량:      0, 주문후 보유수량:  1,500"),
    ]
    row = row_of(df_result)
    assert (row["ORDER"], row["QTY"], row["TRADE_PRICE"], row["POSITION"]) == (-2_000, 0, 0, 1_500)
    pd.testing.assert_frame_equal(df_position, held)


LOAN_LINE = "[2023-01-02] <TarnicNotAllowLoan> 융자 금지 오류: 매매가능 현금 미보유"


@pytest.mark.parametrize(
    "order, prev_cash, allow_loan, qty, cash",
    [
        (20, 1_000_000, False, 0, 1_000_000),  # 1,400,000 of shares on 1,000,000 of cash
        (20, 1_000_000, True, 20, -400_000),
        (0, -5_000, False, 0, -5_000),  # nothing traded, yet the cash is already negative
    ],
)
def test_loan_rule(log, source, order, prev_cash, allow_loan, qty, cash):
    with recorded() as got:
        df_result, df_position = one_day(
            log, order=order, df_result=result_after(prev_cash), allow_loan=allow_loan,
            broker_fee_percent=0.015,
        )
    refused = cash == prev_cash and not allow_loan
    assert got == ([("융자 금지 오류: 매매가능 현금 미보유", ref.TarnicNotAllowLoan)] if refused else [])
    assert (LOAN_LINE in warning_lines(log)) is refused
    row = row_of(df_result)
    assert (row["ORDER"], row["QTY"], row["CASH"]) == (order, qty, cash - (row["FEE"] if qty else 0))
    if refused:
        assert (row["FEE"], row["TRADE_PRICE"], row["CASHFLOW"], len(df_position)) == (0, 0, 0, 0)


def test_short_and_loan_refusals_on_one_day_come_in_order(log, source):
    held = position_frame([("2022-12-29", 1, 70_000, 0)])
    with recorded() as got:
        one_day(log, order=-2, df_result=result_after(-10), df_position=held)
    assert [c for _, c in got] == [ref.TarnicNotAllowShort, ref.TarnicNotAllowLoan]
    assert [line.split("> ")[0] for line in warning_lines(log)] == [
        "[2023-01-02] <TarnicNotAllowShort", "[2023-01-02] <TarnicNotAllowLoan",
    ]


@pytest.mark.parametrize("held_qty", [12_000, 0])
def test_trade_close_sells_everything_whatever_the_order(log, source, held_qty):
    held = position_frame([("2022-12-28", held_qty // 3, 1_000, 0), ("2022-12-29", held_qty - held_qty // 3, 1_100, 0)])
    if held_qty == 0:
        held = ref.EMPTY_DF_POSITION.copy()
    df_result, df_position = one_day(log, order=5, price=1_200, trade_close=True, df_position=held)
    row = row_of(df_result)
    assert (row["ORDER"], row["QTY"], row["POSITION"], row["AVG_PRICE"], row["HIST_VALUE"]) == (5, -held_qty, 0, 0.0, 0)
    assert len(df_position) == 0
    assert info_lines(log)[0] == "정리 매매: 주문수량 무시하고 잔고 매도"
    assert info_lines(log)[1].endswith(f"매매수량: {-held_qty:6,}, 주문후 보유수량:      0")


def test_high_water_mark(log, source):
    # a negative slippage fills below the close: the first day already stands above the cash
    first, pos = one_day(log, order=10, slippage_tick=-1, init_cash=1_000_000)
    row = row_of(first)
    assert row["TOTAL_VALUE"] == 1_001_000
    assert (row["HIGHWATERMARK"], row["DRAWDOWN"]) == (1_001_000, 0)
    second, _ = one_day(log, date_dt=D(2023, 1, 3), price=69_000, df_result=first, df_position=pos)
    row = row_of(second)
    assert (row["TOTAL_VALUE"], row["HIGHWATERMARK"], row["DRAWDOWN"]) == (991_000, 1_001_000, 10_000)
    assert row["PROFIT"] == 991_000 - 1_000_000


def test_parcels_summing_to_zero_give_average_zero(log, source):
    held = position_frame([("2022-12-29", 0, 1_000, 0)])
    df_result, df_position = one_day(log, df_position=held)
    assert row_of(df_result)["AVG_PRICE"] == 0.0
    assert len(df_position) == 1


def test_frames_come_back_sorted_renumbered_and_typed(log, source):
    held = position_frame([("2022-12-29", 3, 1_000, 0), ("2022-12-27", 2, 900, 0)])
    held["SYMBOL"] = held["SYMBOL"].astype(object)
    _, df_position = one_day(log, order=1, price=1_100, df_position=held)
    assert list(df_position["DATE"]) == [ts("2022-12-27"), ts("2022-12-29"), ts("2023-01-02")]
    assert list(df_position.index) == [0, 1, 2]
    assert df_position["SYMBOL"].dtype == "string"
    _, no_trade = one_day(log, df_position=held)
    assert list(no_trade["QTY"]) == [2, 3] and no_trade["SYMBOL"].dtype == "string"


ARG_TYPE = "Argument '{}' has incorrect type (expected {}, got {})"


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"symbol": None}, ARG_TYPE.format("symbol", "str", "NoneType")),
        ({"order": True}, ARG_TYPE.format("order", "int", "bool")),
        ({"order": np.int64(1)}, ARG_TYPE.format("order", "int", "numpy.int64")),
        ({"price": 70_000.0}, ARG_TYPE.format("price", "int", "float")),
        ({"init_cash": None}, ARG_TYPE.format("init_cash", "int", "NoneType")),
        ({"slippage_tick": 1.0}, ARG_TYPE.format("slippage_tick", "int", "float")),
        ({"symbol": None, "order": True}, ARG_TYPE.format("symbol", "str", "NoneType")),
        # rates are converted before any type is checked
        ({"symbol": None, "trade_tax_percent": "0.1"}, "must be real number, not str"),
    ],
)
def test_one_day_argument_types(log, changes, message):
    with pytest.raises(TypeError) as err:
        one_day(log, **changes)
    assert str(err.value) == message


def test_one_day_argument_count(log):
    args = [D(2023, 1, 2), SYM, 0, 1, ref.EMPTY_DF_RESULT, ref.EMPTY_DF_POSITION, 0, False, False, 0.0, 0.0, 0.0, 0]
    with pytest.raises(TypeError, match=r"^_backtest_update_stock_daily\(\) takes exactly 14 positional arguments \(13 given\)$"):
        ref._backtest_update_stock_daily(*args)
    with pytest.raises(TypeError, match=r"got an unexpected keyword argument 'log'$"):
        ref._backtest_update_stock_daily(*args, logger=log, log=log)
    with pytest.raises(TypeError, match=r"got multiple values for keyword argument 'symbol'$"):
        ref._backtest_update_stock_daily(*args, log, symbol=SYM)


# ---------------------------------------------------------------------------
# Update up to a date
# ---------------------------------------------------------------------------


def update(log, **kwargs):
    kwargs.setdefault("symbol", SYM)
    return ref.backtest_update_stock_daily(logger=log, **kwargs)


def test_first_update_settles_the_target_day(log, source):
    df_result, df_position = update(log, order=3, date="2023-01-02", init_cash=1_000_000)
    assert_schema(df_result, df_position)
    assert list(df_result["DATE"]) == [ts("2023-01-02")]
    assert list(df_result["ORDER"]) == [3] and list(df_position["QTY"]) == [3]
    assert source.calls == [(SYM, D(2023, 1, 2), D(2023, 1, 2))]


def test_update_replays_every_day_since_the_last_row(log, source):
    first, pos = update(log, order=3, date="2023-01-02", init_cash=1_000_000)
    before = (first.copy(), pos.copy())
    df_result, df_position = update(log, order=-1, date="2023-01-06", df_result=first, df_position=pos)
    assert list(df_result["DATE"]) == [ts(d) for d in ("2023-01-02", "2023-01-03", "2023-01-05", "2023-01-06")]
    assert list(df_result["ORDER"]) == [3, 0, 0, -1]
    assert list(df_result["POSITION"]) == [3, 3, 3, 2]
    assert source.calls[-1] == (SYM, D(2023, 1, 2), D(2023, 1, 6))
    pd.testing.assert_frame_equal(first, before[0])
    pd.testing.assert_frame_equal(pos, before[1])


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"date": "2023-01-04"}, "해당 날짜의 주식 가격이 존재하지 않음"),
        ({"date": "2023-01-02", "last": "2023-01-02"}, "date 값이 과거임"),
        ({"date": "2023-01-01", "last": "2023-01-02"}, "date 값이 과거임"),
        # the date is checked before the code
        ({"date": "2023-01-02", "last": "2023-01-02", "symbol": "999999"}, "date 값이 과거임"),
        ({"date": "2023-01-04", "last": "2023-01-03"}, "해당 날짜의 주식 가격이 존재하지 않음"),
    ],
)
def test_update_date_errors(log, source, kwargs, message):
    last = kwargs.pop("last", None)
    if last is not None:
        kwargs["df_result"], kwargs["df_position"] = update(log, date=last, init_cash=100)
    with pytest.raises(ValueError) as err:
        update(log, **kwargs)
    assert str(err.value) == message


def test_target_without_trading_drops_the_order_and_closes_on_the_last_replayed_day(log, source):
    first, pos = update(log, order=4, date="2023-01-02", init_cash=1_000_000)
    with recorded() as got:
        df_result, df_position = update(
            log, order=7, date="2023-01-04", df_result=first, df_position=pos, trade_close=True
        )
    assert got == []
    assert list(df_result["DATE"]) == [ts("2023-01-02"), ts("2023-01-03")]
    assert list(df_result["ORDER"]) == [4, 0] and list(df_result["QTY"]) == [4, -4]
    assert len(df_position) == 0


def test_trade_close_applies_on_the_last_replayed_day_only(log, source):
    first, pos = update(log, order=4, date="2023-01-02", init_cash=1_000_000)
    # the last day is a lower-limit day: the closing sale still goes through
    df_result, _ = update(log, date="2023-01-10", df_result=first, df_position=pos, trade_close=True)
    assert list(df_result["QTY"]) == [4, 0, 0, 0, 0, -4]
    assert info_lines(log).count("정리 매매: 주문수량 무시하고 잔고 매도") == 1


@pytest.mark.parametrize(
    "date, order, category, qty",
    [
        ("2023-01-03", 2, ref.TarnicUpperLimit, 0),  # code 1
        ("2023-01-09", 2, ref.TarnicUpperLimit, 0),  # code 6
        ("2023-01-05", -2, ref.TarnicLowerLimit, 0),  # code 4
        ("2023-01-10", -2, ref.TarnicLowerLimit, 0),  # code 8
        ("2023-01-03", -2, None, -2),  # selling on an upper-limit day is allowed
        ("2023-01-05", 2, None, 2),  # buying on a lower-limit day is allowed
    ],
)
def test_limit_days(log, source, date, order, category, qty):
    first, pos = update(log, order=4, date="2023-01-02", init_cash=1_000_000)
    with recorded() as got:
        df_result, _ = update(log, order=order, date=date, df_result=first, df_position=pos)
    row = row_of(df_result)
    assert (row["QTY"], row["ORDER"]) == (qty, 0 if category else order)
    if category is None:
        assert got == [] and warning_lines(log) == []
        return
    word = "상한가" if category is ref.TarnicUpperLimit else "하한가"
    assert got == [(f"{word} 주식 종목 단축코드: {SYM}", category)]
    assert warning_lines(log) == [f"[{date}] <{category.__name__}> {word} 주식 종목 단축코드: {SYM}"]


@pytest.mark.parametrize("return_logger", [False, True])
@pytest.mark.parametrize("given", [False, True])
def test_update_with_an_unlisted_code(log, source, given, return_logger):
    frames = update(log, order=1, date="2023-01-02", init_cash=10**6) if given else (None, None)
    calls = len(source.calls)
    with recorded() as got:
        out = update(log, symbol="999999", order=5, date="2023-01-06", df_result=frames[0],
                     df_position=frames[1], return_logger=return_logger)
    assert got == [("존재하지 않는 주식 종목 단축코드: 999999", ref.TarnicInvalidSymbol)]
    assert warning_lines(log) == ["[2023-01-06] <TarnicInvalidSymbol> 존재하지 않는 주식 종목 단축코드: 999999"]
    assert len(source.calls) == calls
    assert len(out) == (3 if return_logger else 2)
    if return_logger:
        assert out[2] is log
    if given:
        pd.testing.assert_frame_equal(out[0], frames[0])
        pd.testing.assert_frame_equal(out[1], frames[1])
        assert out[0] is not frames[0] and out[1] is not frames[1]
    else:
        pd.testing.assert_frame_equal(out[0], ref.EMPTY_DF_RESULT)
        assert out[1] is None


def test_starting_cash_comes_from_the_given_result(log, source, monkeypatch):
    first, pos = update(log, order=1, date="2023-01-02", init_cash=1_000_000)
    df_result, _ = update(log, date="2023-01-03", df_result=first, df_position=pos, init_cash=5)
    assert row_of(df_result)["PROFIT"] == row_of(df_result)["TOTAL_VALUE"] - 1_000_000
    # an empty result frame keeps the argument
    df_result, _ = update(log, date="2023-01-03", df_result=ref.EMPTY_DF_RESULT.copy(), init_cash=5)
    assert row_of(df_result)["CASH"] == 5


@pytest.mark.parametrize(
    "value, message",
    [
        (1_000_000.0, "Expected int, got float"),
        (np.int64(1_000_000), "Expected int, got numpy.int64"),
        (None, ARG_TYPE.format("init_cash", "int", "NoneType")),
    ],
)
def test_recovered_starting_cash_must_be_an_int(log, source, monkeypatch, value, message):
    first, pos = update(log, date="2023-01-02", init_cash=1_000_000)
    monkeypatch.setattr(ref, "calc_init_cash_from_df_result", lambda df: value)
    with pytest.raises(TypeError) as err:
        update(log, date="2023-01-03", df_result=first, df_position=pos)
    assert str(err.value) == message


def test_use_notadj_prices_at_the_unadjusted_close(log, source):
    df_result, _ = update(log, order=1, date="2023-01-02", init_cash=10**6, use_notadj=True)
    assert row_of(df_result)["PRICE"] == 140_000 and row_of(df_result)["TRADE_PRICE"] == 140_000


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((SYM, True), {}, ARG_TYPE.format("order", "int", "bool")),
        ((SYM,), {"init_cash": 1.0}, ARG_TYPE.format("init_cash", "int", "float")),
        ((SYM,), {"loglevel": "INFO"}, ARG_TYPE.format("loglevel", "int", "str")),
        ((SYM,), {"logpath": b"x.log"}, ARG_TYPE.format("logpath", "str", "bytes")),
        ((), {}, "backtest_update_stock_daily() takes at least 1 positional argument (0 given)"),
        ((SYM,) + (None,) * 18, {}, "backtest_update_stock_daily() takes at most 18 positional arguments (19 given)"),
        ((SYM,), {"dates": "2023-01-02"}, "backtest_update_stock_daily() got an unexpected keyword argument 'dates'"),
    ],
)
def test_update_argument_errors(source, args, kwargs, message):
    with pytest.raises(TypeError) as err:
        ref.backtest_update_stock_daily(*args, **kwargs)
    assert str(err.value) == message


# ---------------------------------------------------------------------------
# Full run
# ---------------------------------------------------------------------------


def orders(*pairs, **columns):
    frame = pd.DataFrame({"DATE": [p[0] for p in pairs], "ORDER": [p[1] for p in pairs]})
    for name, values in columns.items():
        frame[name] = values
    return frame


def run(log, order, **kwargs):
    kwargs.setdefault("init_cash", 1_000_000)
    return ref.backtest_stock_daily(SYM, order, logger=log, **kwargs)


@pytest.mark.parametrize(
    "return_position, return_logger", list(itertools.product([False, True], repeat=2))
)
def test_run_return_shapes(log, source, return_position, return_logger):
    with recorded():
        invalid = ref.backtest_stock_daily(
            "999999", "not an order", init_cash=-1, logger=log,
            return_position=return_position, return_logger=return_logger,
        )
    valid = run(log, orders(("2023-01-02", 1), ("2023-01-06", 0)),
                return_position=return_position, return_logger=return_logger)
    if not return_position and not return_logger:
        assert invalid is None
        assert isinstance(valid, pd.DataFrame) and len(valid) == 4
        return
    expected_len = 1 + return_position + return_logger
    assert len(invalid) == len(valid) == expected_len
    assert all(item is None for item in invalid[: 1 + return_position])
    assert isinstance(valid[0], pd.DataFrame)
    if return_position:
        assert list(valid[1]["QTY"]) == [1]
    if return_logger:
        assert invalid[-1] is log and valid[-1] is log


def test_run_with_an_unlisted_code_warns_once_without_a_date(log, source):
    with recorded() as got:
        ref.backtest_stock_daily("999999", None, logger=log)
    assert got == [("존재하지 않는 주식 종목 단축코드: 999999", ref.TarnicInvalidSymbol)]
    assert log.lines == [("WARNING", "<TarnicInvalidSymbol> 존재하지 않는 주식 종목 단축코드: 999999")]
    assert source.calls == []


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"init_cash": -1}, ValueError, "초기 현금이 음수"),
        ({"broker_fee_percent": -0.1}, ValueError, "증권사 수수료율이 음수"),
        ({"exchange_fee_percent": -1}, ValueError, "유관기관 수수료율이 음수"),
        ({"trade_tax_percent": -0.1}, ValueError, "증권양도세율이 음수"),
        ({"init_cash": -1, "trade_tax_percent": -0.1}, ValueError, "초기 현금이 음수"),
        ({"order": 5}, ValueError, "order 인수는 데이터프레임이나 함수이어야 함"),
        ({"init_cash": True}, TypeError, ARG_TYPE.format("init_cash", "int", "bool")),
        ({"init_cash": 10.0}, TypeError, ARG_TYPE.format("init_cash", "int", "float")),
        ({"init_cash": np.int64(10)}, TypeError, ARG_TYPE.format("init_cash", "int", "numpy.int64")),
        ({"slippage_tick": np.int32(1)}, TypeError, ARG_TYPE.format("slippage_tick", "int", "numpy.int32")),
        ({"logname": 1}, TypeError, ARG_TYPE.format("logname", "str", "int")),
        ({"broker_fee_percent": "0.1"}, TypeError, "must be real number, not str"),
        ({"broker_fee_percent": None, "init_cash": 1.0}, TypeError, "must be real number, not NoneType"),
    ],
)
def test_run_argument_errors(log, source, kwargs, error, message):
    order = kwargs.pop("order", orders(("2023-01-02", 1)))
    with pytest.raises(error) as err:
        run(log, order, **kwargs)
    assert type(err.value) is error and str(err.value) == message


def test_run_argument_count_and_lenient_values(log, source):
    with pytest.raises(TypeError) as err:
        ref.backtest_stock_daily(SYM)
    assert str(err.value) == "backtest_stock_daily() takes at least 2 positional arguments (1 given)"
    # an int or bool rate is a real number
    out = run(log, orders(("2023-01-02", 0)), broker_fee_percent=1, exchange_fee_percent=True,
              start_date="2023-01-02", end_date="2023-01-02")
    assert len(out) == 1
    # a NaN rate is refused before any work
    with pytest.raises(ValueError, match="^증권양도세율이 숫자가 아님$"):
        run(log, orders(("2023-01-02", 0)), trade_tax_percent=float("nan"))


WEEKDAY_HOLIDAY = "2023-01-04"


@pytest.mark.parametrize(
    "frame, kwargs, error, message",
    [
        (pd.DataFrame({"ORDER": [1]}), {}, ValueError, "날짜 열 'DATE' 없음"),
        (pd.DataFrame({"DATE": ["2023-01-02"]}), {}, ValueError, "수문수량 열 'ORDER' 없음"),
        (orders(("2023-01-02", 1.0)), {}, ValueError, "주문수량 열 형식이 정수가 아님"),
        (orders(("2023-01-02", True)), {}, ValueError, "주문수량 열 형식이 정수가 아님"),
        (orders(("not a date", 1)), {}, ValueError,
         "날짜 열 형식이 datetime64[ns] 또는 to_datetime 함수로 변환가능한 문자열이 아님"),
        (orders((ts("2023-01-02"), 1), (D(2023, 1, 2), 2)), {}, ValueError, "중복된 날짜가 존재"),
        (orders(("2023-01-02", 1), ("2020-02-01", 0)), {"start_date": "20230102"}, ValueError, "주말인 날짜가 존재"),
        (orders(("2023-01-02", 1), (WEEKDAY_HOLIDAY, 1), ("2023-01-05", 0)), {}, Exception,
         "주문 데이터프레임에 주문 불가능 날자 포함"),
        (pd.DataFrame({"DATE": np.array(["3000-01-01"], dtype="datetime64[s]"), "ORDER": [1]}), {}, ValueError,
         "날짜 열 'DATE'에 datetime64[ns] 범위 밖의 날짜 포함"),
        (orders(("2023-01-02", 1)), {"start_date": "20230107", "end_date": "20230108"}, ValueError,
         "해당 날짜의 주식 가격이 존재하지 않음"),
    ],
)
def test_order_frame_errors(log, source, frame, kwargs, error, message):
    before = frame.copy()
    with pytest.raises(error) as err:
        run(log, frame, **kwargs)
    assert type(err.value) is error and str(err.value) == message
    pd.testing.assert_frame_equal(frame, before)


def test_unconvertible_dates_keep_the_conversion_error_as_context(log, source):
    with pytest.raises(ValueError) as err:
        run(log, orders(("not a date", 1)))
    assert err.value.__context__ is not None


def test_order_frame_run(log, source):
    # text dates, rows out of order, an extra column, one order outside the range
    frame = orders(("2023-01-09", -2), ("2023-01-02", 3), ("2022-12-30", 9), NOTE=["a", "b", "c"])
    before = frame.copy()
    df_result, df_position = run(log, frame, start_date="20230102", return_position=True)
    pd.testing.assert_frame_equal(frame, before)
    assert list(df_result["DATE"]) == [ts(d) for d, _, _ in br.HAND_ROWS[:5]]
    # selling on the upper-limit day is allowed
    assert list(df_result["ORDER"]) == [3, 0, 0, 0, -2]
    assert list(df_result["QTY"]) == [3, 0, 0, 0, -2]
    assert list(df_position["QTY"]) == [1]
    # one request for the calendar, then one per visited day: first, order days, last
    assert source.calls[0] == (SYM, "20230102", "20230109")
    assert [c[2] for c in source.calls[1:]] == [D(2023, 1, 2), D(2023, 1, 9)]


def test_order_frame_run_ranges_over_all_order_dates_when_none_are_given(log, source):
    with recorded():
        df_result = run(log, orders(("20230103", 0), ("20230109", 1)))
    assert list(df_result["DATE"]) == [ts(d) for d, _, _ in br.HAND_ROWS[1:5]]
    assert source.calls[0] == (SYM, "20230103", "20230109")
    # a weekday holiday after the last trading day of the range is simply left out
    df_result = run(log, orders(("2023-01-02", 1), (WEEKDAY_HOLIDAY, 1)))
    assert list(df_result["DATE"]) == [ts("2023-01-02"), ts("2023-01-03")]


@pytest.mark.parametrize(
    "start, end, rows, qty",
    [
        ("20230102", "20230106", 4, [2, 0, 0, -2]),  # the last day's order is replaced by the closing sale
        ("20230106", "20230106", 1, [0]),  # one day: nothing held before it, nothing traded
    ],
)
def test_close_on_end(log, source, start, end, rows, qty):
    frame = orders(("2023-01-02", 2), ("2023-01-06", 5))
    df_result = run(log, frame, start_date=start, end_date=end, close_on_end=True)
    assert len(df_result) == rows and list(df_result["QTY"]) == qty
    assert df_result["ORDER"].iloc[-1] == 5


def order_func(symbol, date, df_result, df_position, logger):
    return 0


@pytest.mark.parametrize(
    "func, message",
    [
        (lambda symbol, date, df_result, df_position: 0, "order 함수의 인수개수가 5 미만"),
        (lambda sym, date, df_result, df_position, logger: 0, "order 함수의 첫번째 인수이름이 symbol 아님"),
        (lambda symbol, df_result, date, df_position, logger: 0, "order 함수의 두번째 인수이름이 date 아님"),
        (lambda symbol, date, result, df_position, logger: 0, "order 함수의 세번째 인수이름이 df_result 아님"),
        (lambda symbol, date, df_result, position, logger: 0, "order 함수의 네번째 인수이름이 df_position 아님"),
        (lambda symbol, date, df_result, df_position, log: 0, "order 함수의 다섯번째 인수이름이 logger 아님"),
    ],
)
def test_order_function_parameter_names(log, source, func, message):
    with pytest.raises(ValueError) as err:
        run(log, func, start_date="20230102", end_date="20230106")
    assert str(err.value) == message


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"end_date": "20230106"}, "주문정보가 함수인 경우 반드시 날짜 입력"),
        ({"start_date": "20230102"}, "주문정보가 함수인 경우 반드시 날짜 입력"),
        ({"start_date": "20230106", "end_date": "20230102"}, "시작일이 종료일보다 나중"),
        ({"start_date": "20230107", "end_date": "20230108"}, "해당 날짜의 주식 가격이 존재하지 않음"),
    ],
)
def test_order_function_date_errors(log, source, kwargs, message):
    with pytest.raises(ValueError) as err:
        run(log, order_func, **kwargs)
    assert str(err.value) == message


def test_order_function_run(log, source):
    seen = []

    class Strategy:
        def decide(self, symbol, date, df_result, df_position, logger, extra=None):
            seen.append((symbol, date, len(df_result), len(df_position), list(df_result.columns), logger))
            return 2 if date == D(2023, 1, 2) else 0

    df_result = run(log, Strategy().decide, start_date="2023-01-01", end_date="2023-01-08", close_on_end=True)
    assert [s[1] for s in seen] == [D(2023, 1, 2), D(2023, 1, 3), D(2023, 1, 5), D(2023, 1, 6)]
    assert seen[0][:4] == (SYM, D(2023, 1, 2), 0, 0) and seen[0][4] == common.RESULT_COLUMNS
    assert seen[1][2:4] == (1, 1) and seen[0][5] is log
    assert "종료일 수정: 2023-01-08 -> 2023-01-06" in info_lines(log)
    assert list(df_result["QTY"]) == [2, 0, 0, -2]


def test_order_function_on_an_exact_end_logs_no_correction(log, source):
    run(log, order_func, start_date="20230102", end_date="20230106")
    assert not any(line.startswith("종료일 수정") for line in info_lines(log))


@pytest.mark.parametrize("value, got", [(np.int64(1), "numpy.int64"), (None, "NoneType"), (1.0, "float")])
def test_order_function_must_return_an_int(log, source, value, got):
    with pytest.raises(TypeError) as err:
        run(log, lambda symbol, date, df_result, df_position, logger: value,
            start_date="20230102", end_date="20230106")
    assert str(err.value) == ARG_TYPE.format("order", "int", got)


# ---------------------------------------------------------------------------
# Randomized runs: both order forms agree, and the books balance
# ---------------------------------------------------------------------------


@pytest.fixture
def random_market(monkeypatch):
    rng = np.random.default_rng(20230102)
    frame = br.make_price_frame(rng, n_days=120, start_price=30_000)
    src = br.PriceSource({SYM: frame})
    br.install_fakes(monkeypatch, ref, src)
    return rng, frame


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_order_frame_and_order_function_agree(log, random_market, seed):
    _, frame = random_market
    rng = np.random.default_rng(seed)
    settings = br.random_settings(rng, frame, max_qty=20)
    df_order = br.random_orders(rng, frame, 30, max_qty=20)
    by_date = dict(zip(df_order["DATE"].dt.date, df_order["ORDER"].tolist()))
    start = frame["DATE"].iloc[0].date()
    end = frame["DATE"].iloc[-1].date()

    def from_frame(symbol, date, df_result, df_position, logger):
        return by_date.get(date, 0)

    with recorded() as got_frame:
        a_result, a_position = run(log, df_order, start_date=start, end_date=end, return_position=True, **settings)
    lines_frame = list(log.lines)
    log.lines.clear()
    with recorded() as got_func:
        b_result, b_position = run(log, from_frame, start_date=start, end_date=end, return_position=True, **settings)
    pd.testing.assert_frame_equal(a_result, b_result)
    pd.testing.assert_frame_equal(a_position, b_position)
    assert got_frame == got_func
    assert lines_frame == log.lines
    assert all(c in EXPECTED_CATEGORIES for _, c in got_frame)


@pytest.mark.parametrize("seed", [4, 5, 6, 7])
def test_random_runs_keep_the_books(log, random_market, seed):
    _, frame = random_market
    rng = np.random.default_rng(seed)
    settings = br.random_settings(rng, frame, max_qty=20)
    init_cash = settings["init_cash"]
    with recorded() as got:
        r, p = run(log, br.random_order_func(seed, max_qty=20, order_rate=0.5),
                   start_date=frame["DATE"].iloc[0], end_date=frame["DATE"].iloc[-1],
                   return_position=True, **settings)
    assert all(c in EXPECTED_CATEGORIES for _, c in got)
    assert_schema(r, p)
    assert len(r) == len(frame)
    assert (r["CASH"].diff().iloc[1:] == r["CASHFLOW"].iloc[1:]).all()
    assert r["CASH"].iloc[0] == init_cash + r["CASHFLOW"].iloc[0]
    assert (r["POSITION"] == r["QTY"].cumsum()).all()
    assert (r["TOTAL_VALUE"] == r["CASH"] + r["STOCK_VALUE"]).all()
    assert (r["PROFIT"] == r["TOTAL_VALUE"] - init_cash).all()
    hwm = np.maximum.accumulate(np.maximum(r["TOTAL_VALUE"].to_numpy(), init_cash))
    assert (r["HIGHWATERMARK"].to_numpy() == hwm).all()
    assert (r["DRAWDOWN"] == r["HIGHWATERMARK"] - r["TOTAL_VALUE"]).all()
    assert p["QTY"].sum() == r["POSITION"].iloc[-1]
    assert p["DATE"].is_monotonic_increasing and (p["HIST_VALUE"] == p["QTY"] * p["TRADE_PRICE"]).all()
    # realised plus unrealised profit is the total, up to the truncated cost of the holding
    assert abs(r["REAL_PROFIT"].sum() + r["UNREAL_PROFIT"].iloc[-1] - r["PROFIT"].iloc[-1]) <= 1
    if not settings["allow_loan"]:
        assert (r["CASH"] >= 0).all()
    if settings["close_on_end"]:
        assert r["POSITION"].iloc[-1] == 0 and len(p) == 0


def test_random_helpers_give_usable_inputs():
    rng = np.random.default_rng(11)
    frame = br.make_price_frame(rng, n_days=300)
    assert frame["DATE"].is_monotonic_increasing and (frame["DATE"].dt.day_of_week < 5).all()
    assert all(p % br.fake_ticksize(p) == 0 for p in frame["CLOSE"].tolist() + frame["CLOSE_NOTADJ"].tolist())
    df_order = br.random_orders(rng, frame, 40)
    assert df_order["DATE"].dtype == "datetime64[ns]" and df_order["ORDER"].dtype == np.int64
    assert len(df_order) == 40 and df_order["DATE"].is_unique and df_order["DATE"].isin(frame["DATE"]).all()
    limit_days = frame.loc[frame["CHG_TYPE"].isin([1, 4, 6, 8]), "DATE"]
    assert df_order["DATE"].isin(limit_days).sum() >= min(len(limit_days), 12)
    a, b = br.random_order_func(3), br.random_order_func(3)
    empty = ref.EMPTY_DF_POSITION.copy()
    assert [a(SYM, None, None, empty, None) for _ in range(50)] == [b(SYM, None, None, empty, None) for _ in range(50)]
