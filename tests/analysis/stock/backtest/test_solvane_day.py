"""One trading day of one stock: `_backtest_update_stock_daily` on hand-built frames."""
import datetime as dt
import math
import warnings

import numpy as np
import pandas as pd
import pytest

from tarnic.analysis.stock.backtest import solvane
from tarnic.analysis.stock.backtest.const import EMPTY_DF_POSITION, EMPTY_DF_RESULT
from tarnic.types import TarnicNotAllowLoan, TarnicNotAllowShort
from tests.support import backtest_random as br

SYM = br.SYMBOL
D1 = dt.date(2023, 1, 2)
D2 = dt.date(2023, 1, 3)
D3 = dt.date(2023, 1, 4)


def day(date, order, price, df_result=None, df_position=None, *, log, init_cash=1_000_000, trade_close=False,
        allow_loan=False, broker=0.0, exchange=0.0, tax=0.0, slippage=0):
    """One day with every warning recorded: (df_result, df_position, warnings)."""
    df_result = EMPTY_DF_RESULT.copy() if df_result is None else df_result
    df_position = EMPTY_DF_POSITION.copy() if df_position is None else df_position
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r, p = solvane._backtest_update_stock_daily(
            date_dt=date, symbol=SYM, order=order, price=price, df_result=df_result, df_position=df_position,
            init_cash=init_cash, trade_close=trade_close, allow_loan=allow_loan, broker_fee_percent=broker,
            exchange_fee_percent=exchange, trade_tax_percent=tax, slippage_tick=slippage, logger=log)
    return r, p, [(str(w.message), w.category) for w in caught]


def parcels(*rows):
    """A position frame of (date, qty, trade_price, fee) parcels, oldest first."""
    return br.rows_position_frame(rows, SYM)


def row_of(df, i=-1):
    return {k: (v.item() if hasattr(v, "item") else v) for k, v in df.iloc[i].items()}


def test_first_day_without_trade(log):
    r, p, caught = day(D1, 0, 70_000, log=log)
    assert caught == []
    assert len(r) == 1 and len(p) == 0
    row = row_of(r)
    assert row["DATE"] == pd.Timestamp("2023-01-02") and row["SYMBOL"] == SYM
    for key in ("QTY", "TRADE_PRICE", "FEE", "TRADE_TAX", "SLIPPAGE", "CASHFLOW", "POSITION", "HIST_VALUE",
                "STOCK_VALUE", "REAL_PROFIT", "UNREAL_PROFIT", "PROFIT", "DRAWDOWN"):
        assert row[key] == 0, key
    assert row["AVG_PRICE"] == 0.0
    assert row["CASH"] == row["TOTAL_VALUE"] == row["HIGHWATERMARK"] == 1_000_000
    assert list(r.dtypes.astype(str)) == ["datetime64[ns]", "string"] + ["int64"] * 5 + ["float64"] + ["int64"] * 13
    assert list(p.dtypes.astype(str)) == ["datetime64[ns]", "string", "int64", "int64", "int64", "int64", "bool"]
    assert log.lines == [("INFO", "[2023-01-02] 종목: 005930, 주문전 보유수량:      0 주문수량:      0, "
                                  "매매수량:      0, 주문후 보유수량:      0")]


def test_buy_with_slippage_and_fee(log):
    # tick 100 at 70,000; 701,000 × 0.015 % = 105.15 → 106 won
    r, p, _ = day(D1, 10, 70_000, log=log, broker=0.015, slippage=1)
    row = row_of(r)
    assert row["TRADE_PRICE"] == 70_100
    assert row["FEE"] == 106 and row["TRADE_TAX"] == 0
    assert row["SLIPPAGE"] == 1_000
    assert row["CASHFLOW"] == -701_106 and row["CASH"] == 298_894
    assert row["AVG_PRICE"] == 70_100.0 and row["HIST_VALUE"] == 701_000
    assert row["STOCK_VALUE"] == 700_000 and row["UNREAL_PROFIT"] == -1_000
    assert row["REAL_PROFIT"] == -106
    assert row["TOTAL_VALUE"] == 998_894 and row["PROFIT"] == -1_106
    assert row["HIGHWATERMARK"] == 1_000_000 and row["DRAWDOWN"] == 1_106
    assert row_of(p) == {"DATE": pd.Timestamp("2023-01-02"), "SYMBOL": SYM, "QTY": 10, "TRADE_PRICE": 70_100,
                         "HIST_VALUE": 701_000, "FEE": 106, "NOT_DELETE": True}


def test_first_row_highwatermark_is_the_larger_of_cash_and_value(log):
    # a first day whose value stands above the starting cash (a negative slippage fills below the close)
    r, _, _ = day(D1, 10, 70_000, log=log, slippage=-1)
    row = row_of(r)
    assert row["TOTAL_VALUE"] == 1_001_000
    assert row["HIGHWATERMARK"] == 1_001_000 and row["DRAWDOWN"] == 0


@pytest.mark.parametrize(
    "qty, broker, tax, fee, trade_tax",
    [
        (1, 0.015, 0.23, 11, 0),     # 70,000 × 0.015 % = 10.5 → 11; buys pay no tax
        (-1, 0.015, 0.23, 11, 161),  # the same fee on a sell; 70,000 × 0.23 % = 161
        (-1, 0.0, 0.0, 0, 0),
    ],
)
def test_fee_and_tax_round_up(log, qty, broker, tax, fee, trade_tax):
    held = parcels(("2022-12-29", 5, 60_000, 0)) if qty < 0 else None
    r, _, _ = day(D1, qty, 70_000, df_position=held, log=log, broker=broker, tax=tax)
    assert (row_of(r)["FEE"], row_of(r)["TRADE_TAX"]) == (fee, trade_tax)


def test_fifo_sell_over_two_parcels(log):
    held = parcels(("2023-01-02", 5, 10_000, 15), ("2023-01-03", 10, 11_000, 33))
    r, p, caught = day(D3, -7, 12_000, df_position=held, log=log, broker=0.015, tax=0.23)
    assert caught == []
    row = row_of(r)
    # 84,000 won: fee 12.6 → 13, tax 193.2 → 194; cost taken FIFO: 5 × 10,000 + 2 × 11,000
    assert (row["QTY"], row["FEE"], row["TRADE_TAX"], row["CASHFLOW"]) == (-7, 13, 194, 83_793)
    assert row["REAL_PROFIT"] == 83_793 - 72_000
    assert row["POSITION"] == 8 and row["AVG_PRICE"] == 11_000.0 and row["HIST_VALUE"] == 88_000
    # the first parcel is gone; the second keeps 8 shares, its cost and int(0.8 × 33) of its fee
    assert len(p) == 1 and list(p.index) == [0]
    assert row_of(p) == {"DATE": pd.Timestamp("2023-01-03"), "SYMBOL": SYM, "QTY": 8, "TRADE_PRICE": 11_000,
                         "HIST_VALUE": 88_000, "FEE": 26, "NOT_DELETE": True}


@pytest.mark.parametrize(
    "sell, left",
    [(-5, [(pd.Timestamp("2023-01-03"), 10)]),  # exactly the oldest parcel
     (-15, [])],                               # the whole holding
)
def test_sell_of_whole_parcels(log, sell, left):
    held = parcels(("2023-01-02", 5, 10_000, 15), ("2023-01-03", 10, 11_000, 33))
    r, p, _ = day(D3, sell, 12_000, df_position=held, log=log)
    assert list(zip(p["DATE"], p["QTY"])) == left
    assert list(p.columns) == list(EMPTY_DF_POSITION.columns) and str(p["SYMBOL"].dtype) == "string"
    if not left:
        assert row_of(r)["AVG_PRICE"] == 0.0 and row_of(r)["HIST_VALUE"] == 0


def test_short_sale_refused(log):
    held = parcels(("2023-01-02", 1_500, 10_000, 0))
    r, p, caught = day(D3, -2_000, 12_000, df_position=held, log=log)
    assert caught == [("공매도 금지 오류: 매도 수량이 현재 보유수량보다 큼", TarnicNotAllowShort)]
    row = row_of(r)
    assert (row["ORDER"], row["QTY"], row["TRADE_PRICE"], row["POSITION"]) == (-2_000, 0, 0, 1_500)
    pd.testing.assert_frame_equal(p, held, check_exact=True)
    assert log.lines == [
        ("WARNING", "[2023-01-04] <TarnicNotAllowShort> 공매도 금지 오류: 매도 수량이 현재 보유수량보다 큼"),
        ("INFO", "[2023-01-04] 종목: 005930, 주문전 보유수량:  1,500 주문수량: -2,000, 매매수량:      0, "
                 "주문후 보유수량:  1,500"),
    ]


def test_loan_refused_unless_allowed(log):
    r, p, caught = day(D1, 20, 70_000, init_cash=1_000_000, log=log, broker=0.015)
    assert caught == [("융자 금지 오류: 매매가능 현금 미보유", TarnicNotAllowLoan)]
    row = row_of(r)
    assert (row["QTY"], row["FEE"], row["CASHFLOW"], row["CASH"]) == (0, 0, 0, 1_000_000)
    assert len(p) == 0
    assert log.lines[0] == ("WARNING", "[2023-01-02] <TarnicNotAllowLoan> 융자 금지 오류: 매매가능 현금 미보유")

    r, p, caught = day(D1, 20, 70_000, init_cash=1_000_000, log=log, allow_loan=True)
    assert caught == [] and row_of(r)["CASH"] == -400_000 and len(p) == 1


def test_negative_cash_without_trade_warns_again(log):
    first, held, _ = day(D1, 20, 70_000, init_cash=1_000_000, allow_loan=True, log=log)
    r, p, caught = day(D2, 0, 70_000, first, held, log=log)
    assert caught == [("융자 금지 오류: 매매가능 현금 미보유", TarnicNotAllowLoan)]
    assert row_of(r)["CASH"] == -400_000 and row_of(r)["QTY"] == 0


def test_short_and_loan_refusal_on_one_day(log):
    first, held, _ = day(D1, 20, 70_000, init_cash=1_000_000, allow_loan=True, log=log)
    _, _, caught = day(D2, -50, 70_000, first, held, log=log)
    assert [c for _, c in caught] == [TarnicNotAllowShort, TarnicNotAllowLoan]


@pytest.mark.parametrize("held_qty", [12_000, 0])
def test_trade_close_sells_the_holding(log, held_qty):
    held = parcels(("2023-01-02", 7_000, 100, 0), ("2023-01-03", 5_000, 110, 0)) if held_qty else None
    r, p, _ = day(D3, 3, 120, df_position=held, log=log, trade_close=True)
    row = row_of(r)
    assert (row["ORDER"], row["QTY"], row["POSITION"], row["AVG_PRICE"], row["HIST_VALUE"]) == (3, -held_qty, 0, 0.0, 0)
    assert len(p) == 0
    assert log.lines[0] == ("INFO", "정리 매매: 주문수량 무시하고 잔고 매도")


def test_running_totals_and_highwatermark(log):
    r, p, _ = day(D1, 10, 10_000, log=log)
    r, p, _ = day(D2, 0, 12_000, r, p, log=log)
    r, p, _ = day(D3, 0, 9_000, r, p, log=log)
    assert list(r["TOTAL_VALUE"]) == [1_000_000, 1_020_000, 990_000]
    assert list(r["HIGHWATERMARK"]) == [1_000_000, 1_020_000, 1_020_000]
    assert list(r["DRAWDOWN"]) == [0, 0, 30_000]
    assert list(r["PROFIT"]) == [0, 20_000, -10_000]
    assert list(r.index) == [0, 1, 2]


def test_parcels_come_back_sorted_with_string_symbol(log):
    held = parcels(("2023-01-03", 2, 110, 0), ("2022-12-28", 1, 100, 0))
    held["SYMBOL"] = held["SYMBOL"].astype(object)
    held.index = [7, 3]
    _, p, _ = day(D3, 0, 120, df_position=held, log=log)
    assert list(p["DATE"]) == [pd.Timestamp("2022-12-28"), pd.Timestamp("2023-01-03")]
    assert list(p.index) == [0, 1] and str(p["SYMBOL"].dtype) == "string"


def test_holding_with_no_shares_has_average_price_zero(log):
    held = parcels(("2023-01-02", 0, 100, 0))
    r, _, _ = day(D3, 0, 120, df_position=held, log=log)
    assert row_of(r)["AVG_PRICE"] == 0.0


def test_caller_frames_unchanged(log):
    first, held, _ = day(D1, 10, 10_000, log=log)
    held = pd.concat([held, parcels(("2023-01-03", 4, 11_000, 0))], ignore_index=True)
    before = (first.copy(deep=True), held.copy(deep=True))
    day(D3, -12, 12_000, first, held, log=log)
    pd.testing.assert_frame_equal(first, before[0], check_exact=True)
    pd.testing.assert_frame_equal(held, before[1], check_exact=True)


@pytest.mark.parametrize(
    "held, order, numbers",
    [
        # right-aligned in six places with thousands separators; wider numbers are written in full
        (0, 0, ("     0", "     0", "     0", "     0")),
        (1_234_567, -12_000, ("1,234,567", "-12,000", "-12,000", "1,222,567")),
        (999, -2_000_000, ("   999", "-2,000,000", "     0", "   999")),
    ],
)
def test_day_line_number_format(log, held, order, numbers):
    position = parcels(("2022-12-28", held, 1, 0)) if held else None
    day(D1, order, 1, df_position=position, log=log, init_cash=0)
    assert log.lines[-1] == ("INFO", "[2023-01-02] 종목: 005930, 주문전 보유수량: %s 주문수량: %s, 매매수량: %s, "
                                     "주문후 보유수량: %s" % numbers)


@pytest.mark.parametrize(
    "name, value, message",
    [
        ("order", True, "Argument 'order' has incorrect type (expected int, got bool)"),
        ("order", np.int64(1), "Argument 'order' has incorrect type (expected int, got numpy.int64)"),
        ("price", 70_000.0, "Argument 'price' has incorrect type (expected int, got float)"),
        ("symbol", None, "Argument 'symbol' has incorrect type (expected str, got NoneType)"),
        ("init_cash", None, "Argument 'init_cash' has incorrect type (expected int, got NoneType)"),
        ("slippage_tick", 1.0, "Argument 'slippage_tick' has incorrect type (expected int, got float)"),
        ("broker_fee_percent", "0.1", "must be real number, not str"),
    ],
)
def test_argument_checks(log, name, value, message):
    kwargs = dict(date_dt=D1, symbol=SYM, order=0, price=1, df_result=EMPTY_DF_RESULT.copy(),
                  df_position=EMPTY_DF_POSITION.copy(), init_cash=0, trade_close=False, allow_loan=False,
                  broker_fee_percent=0.0, exchange_fee_percent=0.0, trade_tax_percent=0.0, slippage_tick=0,
                  logger=log)
    kwargs[name] = value
    with pytest.raises(TypeError) as info:
        solvane._backtest_update_stock_daily(**kwargs)
    assert str(info.value) == message


def test_rates_are_converted_checks_follow(log):
    # an int rate is taken as a float; the symbol check comes after the conversion of the rates
    r, _, _ = day(D1, 1, 70_000, log=log, broker=1)
    assert row_of(r)["FEE"] == 700
    with pytest.raises(TypeError, match="must be real number"):
        solvane._backtest_update_stock_daily(D1, None, 0, 1, EMPTY_DF_RESULT.copy(), EMPTY_DF_POSITION.copy(), 0,
                                             False, False, "x", 0.0, 0.0, 0, log)


@pytest.mark.parametrize("rate, error", [(math.nan, ValueError), (math.inf, OverflowError)])
def test_rate_that_is_no_number(log, rate, error):
    with pytest.raises(error):
        day(D1, 1, 70_000, log=log, broker=rate)


def test_money_overflow_is_an_error(log):
    with pytest.raises(OverflowError):
        day(D1, 2**62, 4, log=log, allow_loan=True)


@pytest.mark.parametrize(
    "order, price, held, rates",
    [
        (2**62, 4, None, {}),                 # the amount alone is beyond int64
        (10**16, 1_000, None, {}),
        (1, 100, None, {"broker": 1e30}),     # the fee alone is beyond int64
        (-1, 100, 5, {"tax": 1e30}),          # a sell whose tax is beyond int64
    ],
)
def test_trade_beyond_int64_meets_the_loan_rule(log, order, price, held, rates):
    # the costs are exact until the loan rule has refused the trade; only a trade that goes
    # through has to fit in int64
    position = parcels(("2022-12-29", held, 100, 0)) if held else None
    r, p, caught = day(D1, order, price, df_position=position, log=log, init_cash=1_000_000, **rates)
    assert caught == [("융자 금지 오류: 매매가능 현금 미보유", TarnicNotAllowLoan)]
    row = row_of(r)
    assert (row["ORDER"], row["QTY"], row["FEE"], row["CASH"]) == (order, 0, 0, 1_000_000)
    assert len(p) == (1 if held else 0)


@pytest.mark.parametrize(
    "broker, error",
    [(1e280, None),            # a fee near the float range outweighs any cash: refused as a loan
     (1e300, OverflowError)],  # a fee beyond it is infinity, which int() refuses
)
def test_costs_of_a_trade_beyond_int64_at_the_float_range(log, broker, error):
    if error:
        with pytest.raises(error, match="infinity"):
            day(D1, 2**62, 4, log=log, init_cash=1_000_000, broker=broker)
        return
    r, _, caught = day(D1, 2**62, 4, log=log, init_cash=1_000_000, broker=broker)
    assert caught == [("융자 금지 오류: 매매가능 현금 미보유", TarnicNotAllowLoan)]
    assert row_of(r)["CASH"] == 1_000_000


@pytest.mark.parametrize("order, error", [(0, None), (1, None), (20, ValueError)])
def test_allow_loan_is_asked_only_when_cash_would_go_below_zero(log, order, error):
    # an argument whose truth cannot be told is no error on a day that needs no loan
    ambiguous = np.array([True, True])
    if error:
        with pytest.raises(error, match="truth value"):
            day(D1, order, 70_000, log=log, allow_loan=ambiguous)
    else:
        r, _, _ = day(D1, order, 70_000, log=log, allow_loan=ambiguous)
        assert row_of(r)["QTY"] == order


def test_starting_cash_is_not_read_after_the_first_row(log):
    first, held, _ = day(D1, 1, 100, log=log)
    r, _, _ = day(D2, 0, 100, first, held, log=log, init_cash=2**70)
    assert list(r["CASH"]) == [999_900, 999_900]


def test_whole_float_tick(log, monkeypatch):
    monkeypatch.setattr(solvane, "ticksize", lambda price, up=True: 100.0)
    r, p, _ = day(D1, 10, 70_000, log=log, slippage=1)
    assert row_of(r)["TRADE_PRICE"] == 70_100 and list(p["TRADE_PRICE"]) == [70_100]



@pytest.mark.parametrize("qty, error", [([5.0, 10.0], None), ([5.0, np.nan], "cannot convert float NaN to integer")])
def test_parcel_quantities_as_floats(log, qty, error):
    held = parcels(("2023-01-02", 5, 10_000, 0), ("2023-01-03", 10, 11_000, 0)).assign(QTY=qty)
    if error:
        # a missing quantity is no number of shares
        with pytest.raises(ValueError, match=error):
            day(D3, -7, 12_000, df_position=held, log=log)
        return
    r, p, _ = day(D3, -7, 12_000, df_position=held, log=log)
    assert row_of(r)["POSITION"] == 8 and list(p["QTY"]) == [8.0] and p["QTY"].dtype == np.float64
