"""One portfolio day: `backtest_update_stock_port_daily` over two hand-made stocks."""
import logging
import math
import warnings

import numpy as np
import pandas as pd
import pytest

from tarnic.types import TarnicDuplicatedSymbolInPort, TarnicInvalidSymbol, TarnicNotAllowLoan, TarnicWarning
from tests.support import backtest_random as br
from tests.support import portfolio_random as pr
from tests.support.reference_common import DF_RESULT_INFO, EMPTY_DF_RESULT

# Mon 2 .. Tue 10 January 2023; Wednesday the 4th is a holiday; 000660 does not trade on the 6th.
TABLE = {
    "005930": [("2023-01-02", 70_000, 2), ("2023-01-03", 71_000, 2), ("2023-01-05", 69_000, 5),
               ("2023-01-06", 70_500, 2), ("2023-01-09", 72_000, 2), ("2023-01-10", 68_000, 5)],
    "000660": [("2023-01-02", 100_000, 2), ("2023-01-03", 101_000, 2), ("2023-01-05", 99_000, 5),
               ("2023-01-09", 103_000, 2), ("2023-01-10", 98_000, 5)],
}
SCHEMA = [name for name, _ in DF_RESULT_INFO]
LOAN = "융자 금지 오류: 매매가능 현금 미보유"


class Counted(br.PriceSource):
    def __init__(self, frames):
        super().__init__(frames)
        self.symbol_calls = 0

    def get_stock_symbols(self):
        self.symbol_calls += 1
        return super().get_stock_symbols()


@pytest.fixture
def source(port, monkeypatch):
    return port.install(monkeypatch, Counted(pr.rows_price_frames(TABLE)))


def day(port, orders, date, state=(None, None), log=None, **kwargs):
    """One day with every warning recorded: (results, positions, warnings)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r, p = port.backtest_update_stock_port_daily(orders, date, *state, logger=log, **kwargs)
    return r, p, [(str(w.message), w.category) for w in caught]


def day_line(date, symbol, before, order, qty):
    return ("INFO", f"[{date}] 종목: {symbol}, 주문전 보유수량: {before:6,} 주문수량: {order:6,}, "
                    f"매매수량: {qty:6,}, 주문후 보유수량: {before + qty:6,}")


def column(frame, name):
    return list(frame[name])


def test_first_day_without_orders_and_state(port, source, log):
    r, p, caught = day(port, [], "2023-01-02", log=log, init_cash=1_000_000)
    assert list(r) == ["TOTAL"] and p == {} and caught == [] and log.lines == []
    total = r["TOTAL"]
    assert list(total.columns) == SCHEMA and len(total) == 1
    expected = dict.fromkeys(SCHEMA, 0)
    expected.update(DATE=pd.Timestamp("2023-01-02"), SYMBOL="TOTAL", AVG_PRICE=0.0, CASH=1_000_000,
                    TOTAL_VALUE=1_000_000, HIGHWATERMARK=1_000_000)
    assert total.iloc[0].to_dict() == expected
    # the schema's dtypes, as the totals built from stock frames have them
    assert {n: str(t) for n, t in total.dtypes.items()} == {
        n: "datetime64[ns]" if n == "DATE" else "object" if n == "SYMBOL" else "float64" if n == "AVG_PRICE"
        else "int64" for n in SCHEMA}
    assert source.symbol_calls == 1 and source.calls == []


def test_first_day_with_orders(port, source, log):
    r, p, caught = day(port, [("005930", 10), ("000660", -1), ("000660", 3)], "2023-01-02", log=log,
                       init_cash=2_000_000)
    # 000660 appears twice (a sell and a buy): both dropped
    assert caught == [("중복된 주식 종목 단축코드: 000660", TarnicDuplicatedSymbolInPort)]
    assert list(r) == ["005930", "TOTAL"] and list(p) == ["005930"]
    assert column(r["005930"], "CASH") == [-700_000] and column(p["005930"], "QTY") == [10]
    assert column(r["TOTAL"], "CASH") == [1_300_000] and column(r["TOTAL"], "TOTAL_VALUE") == [2_000_000]
    assert log.lines == [("WARNING", "<TarnicDuplicatedSymbolInPort> 중복된 주식 종목 단축코드: 000660"),
                         day_line("2023-01-02", "005930", 0, 10, 10)]


def test_days_before_the_first_order_share_the_calendar(port, source, log):
    state = (None, None)
    for date in ("2023-01-02", "2023-01-03"):
        r, p, _ = day(port, [], date, state, log=log, init_cash=5_000_000)
        state = (r, p)
    assert column(r["TOTAL"], "CASH") == [5_000_000, 5_000_000]
    r, p, _ = day(port, [("000660", 4)], "2023-01-05", state, log=log)
    dates = [pd.Timestamp(d) for d in ("2023-01-02", "2023-01-03", "2023-01-05")]
    assert column(r["000660"], "DATE") == dates == column(r["TOTAL"], "DATE")
    assert column(r["000660"], "PRICE") == [100_000, 101_000, 99_000]
    assert column(r["000660"], "POSITION") == [0, 0, 4]
    assert column(r["TOTAL"], "CASH") == [5_000_000, 5_000_000, 4_604_000]
    assert r["TOTAL"]["CASH"].dtype == "int64"


@pytest.fixture
def holding(port, source, log):
    """Both stocks bought on the 2nd: 10 of 005930, 5 of 000660, with 3,000,000 of cash."""
    r, p, _ = day(port, [("005930", 10), ("000660", 5)], "2023-01-02", log=log, init_cash=3_000_000)
    log.lines.clear()
    return r, p


def test_a_day_without_orders_steps_every_held_stock(port, holding, log):
    r, p, _ = day(port, [], "2023-01-03", holding, log=log)
    assert log.lines == [day_line("2023-01-03", "005930", 10, 0, 0), day_line("2023-01-03", "000660", 5, 0, 0)]
    assert column(r["TOTAL"], "TOTAL_VALUE") == [3_000_000, 3_015_000]


@pytest.mark.parametrize(
    "orders, closed",
    [([], ["005930", "000660"]),  # a day without orders steps, and so closes, every held stock
     ([("005930", 3)], ["005930"]),  # with orders only the ordered stocks; the others are filled
     ([("000660", -2)], ["000660"])],
)
def test_a_closing_day_sells_out_the_stocks_it_steps(port, holding, log, orders, closed):
    r, p, _ = day(port, orders, "2023-01-03", holding, log=log, trade_close=True)
    held, closes = {"005930": 10, "000660": 5}, {"005930": 71_000, "000660": 101_000}
    for code, qty in held.items():
        assert column(r[code], "POSITION")[-1] == (0 if code in closed else qty), code
        assert len(p[code]) == (0 if code in closed else 1), code
    assert r["TOTAL"]["CASH"].iloc[-1] == 1_800_000 + sum(held[code] * closes[code] for code in closed)
    assert log.lines.count(("INFO", "정리 매매: 주문수량 무시하고 잔고 매도")) == len(closed)


def test_invalid_codes_are_dropped(port, holding, log):
    r, p, caught = day(port, [("999999", 1), ("000000", -2), ("999999", 3)], "2023-01-03", holding, log=log)
    assert caught == [("존재하지 않는 주식 종목 단축코드: " + code, TarnicInvalidSymbol)
                      for code in ("000000", "999999", "999999")]  # sells first
    assert log.lines[:3] == [("WARNING", "<TarnicInvalidSymbol> " + m) for m, _ in caught]
    # a day without valid orders: every held stock is stepped
    assert log.lines[3:] == [day_line("2023-01-03", "005930", 10, 0, 0), day_line("2023-01-03", "000660", 5, 0, 0)]
    assert list(r) == ["005930", "000660", "TOTAL"]


@pytest.mark.parametrize(
    "orders, stepped",
    [
        ([("005930", -5), ("005930", 10)], ["005930", "000660"]),  # repeated: no order left
        ([("005930", 0), ("000660", math.nan)], ["005930", "000660"]),  # nothing to trade
        ([("000660", 0.5)], ["000660"]),  # 0.5 is a buy of 0 shares: the other stock is filled
    ],
)
def test_orders_that_come_to_nothing(port, holding, log, orders, stepped):
    r, p, caught = day(port, orders, "2023-01-03", holding, log=log)
    assert [line for line in log.lines if "종목:" in line[1]] == [
        day_line("2023-01-03", code, {"005930": 10, "000660": 5}[code], 0, 0) for code in stepped]
    assert column(r["005930"], "POSITION") == [10, 10] and column(r["000660"], "POSITION") == [5, 5]
    assert r["TOTAL"]["CASH"].iloc[-1] == 1_800_000
    assert caught == ([("중복된 주식 종목 단축코드: 005930", TarnicDuplicatedSymbolInPort)] if orders[0][1] == -5 else [])


def test_sells_run_before_buys(port, source, log):
    r, p, _ = day(port, [("005930", 10)], "2023-01-02", log=log, init_cash=700_000)
    assert r["TOTAL"]["CASH"].iloc[-1] == 0  # a buy that leaves exactly nothing is made
    r, p, caught = day(port, [("000660", 7), ("005930", -10)], "2023-01-03", (r, p), log=log)
    assert caught == [] and r["000660"]["QTY"].iloc[-1] == 7
    assert r["TOTAL"]["CASH"].iloc[-1] == 710_000 - 707_000


def test_a_buy_beyond_the_cash_is_refused(port, source, log):
    orders = [("005930", 20), ("000660", 5)]
    r, p, caught = day(port, orders, "2023-01-02", log=log, init_cash=1_000_000)
    assert caught == [(LOAN, TarnicNotAllowLoan)]
    assert log.lines == [
        day_line("2023-01-02", "005930", 0, 20, 20),
        ("WARNING", "[2023-01-02] <TarnicNotAllowLoan> " + LOAN),
        ("INFO", "재계산"),
        day_line("2023-01-02", "005930", 0, 0, 0),
        day_line("2023-01-02", "000660", 0, 5, 5),
    ]
    assert column(r["005930"], "ORDER") == [0] and column(r["005930"], "QTY") == [0]
    assert column(p["005930"], "QTY") == [] and column(p["000660"], "QTY") == [5]
    assert column(r["TOTAL"], "CASH") == [500_000]


@pytest.mark.parametrize("allow_loan, refused", [(False, True), (0, True), (None, True), (True, False), ("yes", False)])
def test_the_shared_cash_rule_follows_the_truth_of_allow_loan(port, source, log, allow_loan, refused):
    r, p, caught = day(port, [("005930", 20)], "2023-01-02", log=log, init_cash=1_000_000, allow_loan=allow_loan)
    assert (caught == [(LOAN, TarnicNotAllowLoan)]) is refused
    assert r["TOTAL"]["CASH"].iloc[-1] == (1_000_000 if refused else -400_000)


def test_a_sold_out_stock_stays(port, holding, log):
    r, p, _ = day(port, [("005930", -10)], "2023-01-03", holding, log=log)
    r, p, _ = day(port, [("000660", 1)], "2023-01-05", (r, p), log=log)
    assert list(r) == ["005930", "000660", "TOTAL"] and list(p) == ["005930", "000660"]
    assert column(r["005930"], "POSITION") == [10, 0, 0] and len(p["005930"]) == 0
    assert len(r["TOTAL"]) == 3


@pytest.mark.parametrize("orders, listed", [([], ["000660", "005930"]), ([("000660", 1)], ["000660"])])
def test_a_stock_without_a_position_entry_holds_no_lots(port, holding, log, orders, listed):
    # stepped on a day without orders, filled on a day with orders: either way without lots
    r0, p0 = holding
    r, p, _ = day(port, orders, "2023-01-03", (r0, {"000660": p0["000660"]}), log=log)
    assert column(r["005930"], "POSITION") == [10, 0] and column(r["005930"], "STOCK_VALUE") == [700_000, 0]
    assert list(p) == listed


def test_the_callers_state_is_left_as_it_was(port, holding, log):
    r0, p0 = holding
    frames = {k: v.copy() for k, v in r0.items()}
    orders = [("000660", 2), ("005930", -4)]
    r, p, _ = day(port, orders, "2023-01-03", holding, log=log)
    assert orders == [("000660", 2), ("005930", -4)]
    assert list(r0) == list(frames) and all(r0[k].equals(frames[k]) for k in frames)
    assert r is not r0 and p is not p0
    # running the same day again fails in the single-stock update, and changes nothing either
    done = {k: v.copy() for k, v in r.items()}
    with pytest.raises(ValueError, match="^date 값이 과거임$"):
        day(port, [], "2023-01-03", (r, p), log=log)
    assert list(r) == list(done) and all(r[k].equals(done[k]) for k in done)


def test_positions_not_traded_are_the_callers_frames(port, holding, log):
    r0, p0 = holding
    r, p, _ = day(port, [("000660", 1)], "2023-01-03", holding, log=log)
    assert p["005930"] is p0["005930"] and p["000660"] is not p0["000660"]


def test_an_order_that_is_no_whole_number(port, holding, log):
    with pytest.raises(ValueError, match="^주문수량 오류: inf$"):
        day(port, [("005930", math.inf)], "2023-01-03", holding, log=log)


def test_a_total_without_rows_counts_as_none(port, source, log):
    state = ({"TOTAL": EMPTY_DF_RESULT.copy()}, {})
    r, p, _ = day(port, [("005930", 1)], "2023-01-02", state, log=log, init_cash=100_000)
    assert column(r["TOTAL"], "CASH") == [30_000]


def test_a_held_stock_without_a_price_is_carried(port, source, log):
    # 000660 does not trade on the 6th
    r, p, _ = day(port, [("005930", 10), ("000660", 5)], "2023-01-05", log=log, init_cash=3_000_000)
    log.lines.clear()
    r, p, caught = day(port, [], "2023-01-06", (r, p), log=log)
    message = "종가 없음, 직전 종가로 평가: 000660"
    assert caught == [(message, TarnicWarning)]
    assert log.lines == [day_line("2023-01-06", "005930", 10, 0, 0),
                         ("WARNING", "[2023-01-06] <TarnicWarning> " + message)]
    assert column(r["000660"], "PRICE") == [99_000, 99_000] and column(r["000660"], "POSITION") == [5, 5]
    assert column(r["TOTAL"], "TOTAL_VALUE")[-1] == 3_000_000 + 15_000
    # the next day goes on from the carried row
    r, p, _ = day(port, [("000660", -5)], "2023-01-09", (r, p), log=log)
    assert column(r["000660"], "POSITION") == [5, 5, 0]
    # an ordered stock without a price is an error, as in the single-stock update
    with pytest.raises(ValueError, match="^해당 날짜의 주식 가격이 존재하지 않음$"):
        day(port, [("000660", 1)], "2023-01-06", holding_state(port, log), log=log)


def test_a_failed_price_request_while_filling_is_logged(port, holding, log, monkeypatch):
    # the filling's own price request (the single-stock update keeps its source)
    def unavailable(symbol, start, end):
        raise ValueError("데이터 없음")

    monkeypatch.setattr(port.module, "daily_stock", unavailable)
    r, p, caught = day(port, [("005930", 1)], "2023-01-03", holding, log=log)
    message = "종가 조회 실패, 직전 종가로 평가: 000660 (ValueError: 데이터 없음)"
    assert caught == [(message, TarnicWarning)]
    assert log.lines == [day_line("2023-01-03", "005930", 10, 1, 1), ("WARNING", "<TarnicWarning> " + message)]
    assert column(r["000660"], "PRICE") == [100_000, 100_000]


def holding_state(port, log):
    r, p, _ = day(port, [("000660", 5)], "2023-01-05", log=log, init_cash=3_000_000)
    return r, p


@pytest.mark.parametrize(
    "starting_cash, message",
    [(1.5, "Expected int, got float"), (True, "Expected int, got bool"),
     # None reaches the total, whose argument check refuses it
     (None, "Argument 'init_cash' has incorrect type (expected int, got NoneType)")],
)
def test_a_starting_cash_of_the_state_that_is_no_int(port, holding, log, monkeypatch, starting_cash, message):
    monkeypatch.setattr(port.module, "calc_init_cash_from_df_result", lambda df_result: starting_cash)
    with pytest.raises(TypeError) as info:
        day(port, [], "2023-01-03", holding, log=log)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"broker_fee_percent": -0.1}, "증권사 수수료율이 음수"),
        ({"exchange_fee_percent": math.nan}, "유관기관 수수료율이 숫자가 아님"),
        ({"trade_tax_percent": math.inf}, "증권양도세율이 무한대"),
        ({"slippage_tick": -1}, "슬리피지 호가단위 수가 음수"),
    ],
)
@pytest.mark.parametrize("orders", [[], [("005930", 10)]])
def test_costs_are_checked_on_entry(port, source, log, orders, kwargs, message):
    # also on a day that trades nothing
    with pytest.raises(ValueError) as info:
        day(port, orders, "2023-01-02", log=log, init_cash=1_000_000, **kwargs)
    assert str(info.value) == message
    assert source.calls == [] and log.lines == []


def test_no_costs_are_allowed(port, source, log):
    r, _, _ = day(port, [("005930", 10)], "2023-01-02", log=log, init_cash=1_000_000, broker_fee_percent=0,
                  exchange_fee_percent=0.0, trade_tax_percent=0.0, slippage_tick=0)
    assert column(r["005930"], "TRADE_PRICE") == [70_000] and column(r["005930"], "FEE") == [0]


def test_return_with_the_logger(port, source, log):
    out = port.backtest_update_stock_port_daily([], "2023-01-02", logger=log, return_logger=True)
    assert len(out) == 3 and out[2] is log


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((("005930", 1),), {}, "Argument 'symbols_and_orders' has incorrect type (expected list, got tuple)"),
        (([],), {"dict_df_result": []}, "Argument 'dict_df_result' has incorrect type (expected dict, got list)"),
        (([],), {"dict_df_position": ()}, "Argument 'dict_df_position' has incorrect type (expected dict, got tuple)"),
        # checked in parameter order
        ((("005930", 1),), {"dict_df_result": [], "loglevel": "INFO"},
         "Argument 'symbols_and_orders' has incorrect type (expected list, got tuple)"),
        (([],), {"init_cash": True, "dict_df_position": ()},
         "Argument 'dict_df_position' has incorrect type (expected dict, got tuple)"),
        (([],), {"loglevel": "INFO", "logpath": 1, "slippage_tick": 1.0},
         "Argument 'slippage_tick' has incorrect type (expected int, got float)"),
        (([],), {"init_cash": True}, "Argument 'init_cash' has incorrect type (expected int, got bool)"),
        (([],), {"slippage_tick": np.int64(1)}, "Argument 'slippage_tick' has incorrect type (expected int, got numpy.int64)"),
        (([],), {"logname": 1}, "Argument 'logname' has incorrect type (expected str, got int)"),
        (([],), {"loglevel": "INFO"}, "Argument 'loglevel' has incorrect type (expected int, got str)"),
        (([],), {"broker_fee_percent": "1", "init_cash": None}, "must be real number, not str"),
    ],
)
def test_arguments(port, source, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        port.backtest_update_stock_port_daily(*args, "2023-01-02", **kwargs, logger=logging.getLogger("unused"))
    assert str(info.value) == message
