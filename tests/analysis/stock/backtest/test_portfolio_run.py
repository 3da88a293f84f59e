"""The portfolio full run `backtest_stock_port_daily`: argument and order checks, both order forms,
the visited days and the return shapes."""
import contextlib
import datetime as dt
import logging
import pathlib
import threading
import warnings

import numpy as np
import pandas as pd
import pytest

from tarnic.types import TarnicInvalidSymbol, TarnicNotAllowLoan, TarnicWarning
from tests.support import backtest_random as br
from tests.support import portfolio_random as pr

D = dt.date
# Mon 2 .. Tue 10 January 2023; Wednesday the 4th is a holiday; 000660 does not trade on the 6th.
TABLE = {
    "005930": [("2023-01-02", 70_000, 2), ("2023-01-03", 71_000, 2), ("2023-01-05", 69_000, 5),
               ("2023-01-06", 70_500, 2), ("2023-01-09", 72_000, 2), ("2023-01-10", 68_000, 5)],
    "000660": [("2023-01-02", 100_000, 2), ("2023-01-03", 101_000, 2), ("2023-01-05", 99_000, 5),
               ("2023-01-09", 103_000, 2), ("2023-01-10", 98_000, 5)],
}
DAYS = [pd.Timestamp(r[0]) for r in TABLE["005930"]]
UPDATE_KEYWORDS = ["symbols_and_orders", "date", "dict_df_result", "dict_df_position", "init_cash", "trade_close",
                   "allow_loan", "broker_fee_percent", "exchange_fee_percent", "trade_tax_percent", "slippage_tick",
                   "use_notadj", "logger"]


@pytest.fixture
def source(port, monkeypatch):
    return port.install(monkeypatch, br.PriceSource(pr.rows_price_frames(TABLE)))


@pytest.fixture
def updates(port, source, monkeypatch, request):
    """Every call of the day update, with the keywords it was given and what it returned; the
    recording wrapper keeps the run's days on the dictionaries. None in a test on the books store
    (`store`), where the run calls no day update."""
    if "store" in request.fixturenames and request.getfixturevalue("store") == "books":
        return None
    calls = []
    update = port.module.backtest_update_stock_port_daily

    def recording(*args, **kwargs):
        assert args == ()
        calls.append(dict(kwargs))
        out = update(**kwargs)
        calls[-1]["returned"] = out
        return out

    monkeypatch.setattr(port.module, "backtest_update_stock_port_daily", recording)
    return calls


def run(port, order, *args, log, **kwargs):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = port.backtest_stock_port_daily(order, *args, logger=log, **kwargs)
    return out, [(str(w.message), w.category) for w in caught]


def orders(*rows):
    """An order frame of (date text, code, quantity) rows."""
    return pd.DataFrame({"DATE": [r[0] for r in rows], "SYMBOL": [r[1] for r in rows],
                         "ORDER": np.array([r[2] for r in rows], dtype=np.int64)})


def flat(date, dict_df_result, dict_df_position, logger):
    return None


# ---- arguments ----

@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"init_cash": True}, "Argument 'init_cash' has incorrect type (expected int, got bool)"),
        ({"init_cash": 1.0}, "Argument 'init_cash' has incorrect type (expected int, got float)"),
        ({"slippage_tick": None}, "Argument 'slippage_tick' has incorrect type (expected int, got NoneType)"),
        ({"logname": 1}, "Argument 'logname' has incorrect type (expected str, got int)"),
        ({"logpath": pathlib.Path("x")}, "Argument 'logpath' has incorrect type (expected str, got PosixPath)"),
        ({"loglevel": "INFO"}, "Argument 'loglevel' has incorrect type (expected int, got str)"),
        # checked in parameter order
        ({"loglevel": "INFO", "slippage_tick": None, "init_cash": True},
         "Argument 'init_cash' has incorrect type (expected int, got bool)"),
        ({"loglevel": "INFO", "logpath": 1, "slippage_tick": None},
         "Argument 'slippage_tick' has incorrect type (expected int, got NoneType)"),
        ({"loglevel": "INFO", "logpath": 1}, "Argument 'logpath' has incorrect type (expected str, got int)"),
        # the rates are converted before the other checks
        ({"init_cash": None, "exchange_fee_percent": "1"}, "must be real number, not str"),
    ],
)
def test_argument_types(port, source, log, kwargs, message):
    with pytest.raises(TypeError) as info:
        port.backtest_stock_port_daily(flat, "2023-01-02", "2023-01-03", logger=log, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "order, kwargs, message",
    [
        (flat, {"init_cash": -1}, "초기 현금이 음수"),
        (flat, {"broker_fee_percent": -0.1}, "증권사 수수료율이 음수"),
        (flat, {"exchange_fee_percent": -0.1}, "유관기관 수수료율이 음수"),
        (flat, {"trade_tax_percent": -1}, "증권양도세율이 음수"),
        (flat, {"broker_fee_percent": float("nan")}, "증권사 수수료율이 숫자가 아님"),
        (flat, {"exchange_fee_percent": float("inf")}, "유관기관 수수료율이 무한대"),
        (flat, {"slippage_tick": -100}, "슬리피지 호가단위 수가 음수"),
        ([("005930", 1)], {"init_cash": -1}, "초기 현금이 음수"),  # the kind of order is looked at later
        ([("005930", 1)], {}, "order 인수는 데이터프레임이나 함수이어야 함"),
    ],
)
def test_values_checked_after_the_logger_is_made(port, source, order, kwargs, message):
    name = f"portfolio-made-{message}"
    logging.getLogger(name).handlers[:] = []
    with pytest.raises(ValueError) as info:
        port.backtest_stock_port_daily(order, "2023-01-02", "2023-01-03", logname=name, **kwargs)
    assert str(info.value) == message
    assert logging.getLogger(name).handlers  # made before the check
    logging.getLogger(name).handlers[:] = []


@pytest.mark.parametrize(
    "returned, error, message",
    [(([], {}), TypeError, "Expected dict, got list"), (({}, {}, None), ValueError, "too many values to unpack (expected 2)")],
)
def test_what_the_day_update_returns_is_checked(port, source, log, monkeypatch, returned, error, message):
    monkeypatch.setattr(port.module, "backtest_update_stock_port_daily", lambda **kwargs: returned)
    with pytest.raises(error) as info:
        run(port, orders(("2023-01-02", "005930", 1)), log=log)
    assert str(info.value) == message


def test_rates_accept_any_real_number(port, source, log, updates):
    run(port, orders(("2023-01-02", "005930", 1)), log=log, broker_fee_percent=1, init_cash=10**6)
    assert type(updates[0]["broker_fee_percent"]) is float and updates[0]["broker_fee_percent"] == 1.0


# ---- the order frame ----

@pytest.mark.parametrize(
    "frame, message",
    [
        (pd.DataFrame({"SYMBOL": ["005930"], "ORDER": [1]}), "날짜 열 'DATE' 없음"),
        (pd.DataFrame({"DATE": ["2023-01-02"], "ORDER": [1]}), "종목코드 열 'SYMBOL' 없음"),
        (pd.DataFrame({"DATE": ["2023-01-02"], "SYMBOL": ["005930"]}), "수문수량 열 'ORDER' 없음"),
        (pd.DataFrame({"DATE": ["2023-01-02"], "SYMBOL": ["005930"], "ORDER": [1.0]}), "주문수량 열 형식이 정수가 아님"),
        (pd.DataFrame({"DATE": ["2023-01-02"], "SYMBOL": ["005930"], "ORDER": [True]}), "주문수량 열 형식이 정수가 아님"),
        (pd.DataFrame({"DATE": ["someday"], "SYMBOL": ["005930"], "ORDER": [1]}),
         "날짜 열 형식이 datetime64[ns] 또는 to_datetime 함수로 변환가능한 문자열이 아님"),
        # a Saturday far outside the range
        (orders(("2023-01-02", "005930", 1), ("2022-12-31", "005930", 1)), "주말인 날짜가 존재"),
    ],
)
def test_order_frame_checks(port, source, log, frame, message):
    with pytest.raises(ValueError) as info:
        run(port, frame, "2023-01-02", "2023-01-10", log=log)
    assert str(info.value) == message


def test_dates_taken_from_text_order_dates(port, store, source, log, updates):
    frame = orders(("2023-01-06", "005930", -1), ("2023-01-02", "005930", 2))
    kept = frame.copy()
    out, _ = run(port, frame, log=log, init_cash=10**6)
    assert source.calls[0] == ("005930", "20230102", "20230106")
    if updates is not None:
        assert [c["date"] for c in updates] == DAYS[:4]
    assert list(out["TOTAL"]["DATE"]) == DAYS[:4]
    pd.testing.assert_frame_equal(frame, kept)
    assert list(out) == ["005930", "TOTAL"] and list(out["005930"]["POSITION"]) == [2, 2, 2, 1]


def test_every_calendar_day_is_visited(port, source, log, updates):
    run(port, orders(("2023-01-02", "005930", 1)), "2023-01-02", "2023-01-09", log=log, init_cash=10**6)
    assert [(c["date"], c["symbols_and_orders"]) for c in updates] == [
        (DAYS[0], [("005930", 1)])] + [(d, []) for d in DAYS[1:5]]
    assert all(list(c)[:-1] == UPDATE_KEYWORDS for c in updates)
    assert all(type(c["symbols_and_orders"][0][1]) is np.int64 for c in updates[:1])
    # the state goes from one day to the next
    assert updates[1]["dict_df_result"] is updates[0]["returned"][0]


def test_rows_on_days_without_trading(port, store, source, log, updates):
    frame = orders(("2023-01-02", "005930", 1), ("2023-01-04", "000660", 3), ("2023-01-04", "005930", -1),
                   ("2023-01-11", "005930", 5), ("2022-12-30", "005930", 5))
    out, _ = run(port, frame, "2023-01-02", "2023-01-10", log=log, init_cash=10**6)
    # the holiday inside the range is reported, row by row; rows outside the range are silent
    assert [line for level, line in log.lines if level == "WARNING"] == [
        "[2023-01-04] 거래일이 아닌 날짜의 주문 무시: 000660, 주문수량: 3",
        "[2023-01-04] 거래일이 아닌 날짜의 주문 무시: 005930, 주문수량: -1"]
    if updates is not None:
        assert [c["symbols_and_orders"] for c in updates if c["symbols_and_orders"]] == [[("005930", 1)]]
    assert list(out) == ["005930", "TOTAL"] and list(out["005930"]["POSITION"]) == [1] * 6


def dated(dates):
    """Two orders of 005930 on `dates`, a DATE column as given."""
    return pd.DataFrame({"DATE": dates, "SYMBOL": ["005930"] * 2, "ORDER": np.array([1, -1], dtype=np.int64)})


def pyarrow_dates(arrow_type):
    """Order days of 005930 as pyarrow's timestamps of `arrow_type` (a text of pyarrow's types)."""
    pytest.importorskip("pyarrow")
    dates = pd.Series(pd.DatetimeIndex(["2023-01-02", "2023-01-05"]))
    if "tz=" in arrow_type:
        dates = dates.dt.tz_localize("Asia/Seoul")
    return dates.astype(f"{arrow_type}[pyarrow]").array


SEOUL_MIDNIGHTS = pd.DatetimeIndex(["2023-01-02", "2023-01-05"]).tz_localize("Asia/Seoul")
TIME_ZONE = "날짜 열 'DATE'에 시간대 포함"
TIME_OF_DAY = "날짜 열 'DATE'에 시각 포함"


@pytest.mark.parametrize(
    "dates, message",
    [
        (SEOUL_MIDNIGHTS, TIME_ZONE),
        (SEOUL_MIDNIGHTS.as_unit("s"), TIME_ZONE),
        (SEOUL_MIDNIGHTS.tz_convert("UTC"), TIME_ZONE),
        ("pyarrow timestamp[ns, tz=Asia/Seoul]", TIME_ZONE),
        ("pyarrow timestamp[s, tz=UTC]", TIME_ZONE),
        (["2023-01-02T00:00+09:00", "2023-01-05T00:00+09:00"], TIME_ZONE),
        (["2023-01-02 09:00", "2023-01-05 00:00"], TIME_OF_DAY),
        (pd.DatetimeIndex(["2023-01-02", "2023-01-05 15:30"]), TIME_OF_DAY),
        (pd.DatetimeIndex(["2023-01-02", "2023-01-05 00:00:00.000001"]).as_unit("us"), TIME_OF_DAY),
        # outside the range as well
        (pd.DatetimeIndex(["2023-01-02", "2022-06-01 09:00"]), TIME_OF_DAY),
    ],
)
def test_order_dates_are_days(port, source, log, dates, message):
    if isinstance(dates, str) and dates.startswith("pyarrow "):
        dates = pyarrow_dates(dates.removeprefix("pyarrow "))
    with pytest.raises(ValueError) as info:
        run(port, dated(dates), "2023-01-02", "2023-01-10", log=log, init_cash=10**6)
    assert str(info.value) == message
    assert source.calls == []


@pytest.mark.parametrize(
    "frame",
    [dated(["2023-01-02 00:00", "2023-01-05 00:00"]),
     # a row without a date matches no day, as before
     pd.concat([dated(pd.DatetimeIndex(["2023-01-02", "2023-01-05"])), dated([pd.NaT, pd.NaT])])],
)
def test_midnights_and_missing_dates_pass(port, store, source, log, frame):
    out, _ = run(port, frame, "2023-01-02", "2023-01-10", log=log, init_cash=10**6)
    assert list(out["005930"]["POSITION"]) == [1, 1, 0, 0, 0, 0]


@pytest.mark.parametrize("arrow_type", ["timestamp[ns]", "timestamp[us]", "timestamp[s]"])
@pytest.mark.parametrize("range_", [(), ("2023-01-02", "2023-01-10")], ids=["range of the orders", "range given"])
def test_order_dates_of_pyarrow_are_taken_as_numpy_dates(port, store, source, log, arrow_type, range_):
    out, _ = run(port, dated(pyarrow_dates(arrow_type)), *range_, log=log, init_cash=10**6)
    expected, _ = run(port, dated(pd.DatetimeIndex(["2023-01-02", "2023-01-05"])), *range_, log=log, init_cash=10**6)
    assert list(out) == list(expected)
    for code in expected:
        pd.testing.assert_frame_equal(out[code], expected[code], check_exact=True)


def test_order_dates_of_another_unit(port, store, source, log):
    frame = orders(("2023-01-02", "005930", 1), ("2023-01-05", "005930", -1))
    frame["DATE"] = pd.to_datetime(frame["DATE"]).astype("datetime64[s]")
    out, _ = run(port, frame, log=log, init_cash=10**6)
    assert list(out["005930"]["POSITION"]) == [1, 1, 0]


@pytest.mark.parametrize(
    "order, dates",
    [(orders(("2023-01-02", "005930", 1)), ("2023-01-07", "2023-01-08")),
     (orders(("2023-01-02", "005930", 1)), ("2023-01-05", "2023-01-03")),
     (flat, ("2023-01-07", "2023-01-08"))],
)
def test_a_range_without_trading_days(port, source, log, order, dates):
    with pytest.raises(ValueError, match="^백테스트 기간에 거래일이 존재하지 않음$"):
        run(port, order, *dates, log=log)


def test_an_order_frame_without_dates(port, store, source, log):
    with pytest.raises(ValueError, match="^주문 데이터프레임에 유효한 날짜가 없음$"):
        run(port, orders(), log=log)
    out, _ = run(port, orders(), "2023-01-02", "2023-01-03", log=log, init_cash=5)
    assert list(out) == ["TOTAL"] and list(out["TOTAL"]["CASH"]) == [5, 5]


def test_close_on_end_marks_the_last_day(port, source, log, updates):
    frame = orders(("2023-01-02", "005930", 3), ("2023-01-10", "005930", 1))
    run(port, frame, "2023-01-02", "2023-01-10", log=log, init_cash=10**6, close_on_end=True)
    assert [c["trade_close"] for c in updates] == [False] * 5 + [True]


@pytest.mark.parametrize("replaced", [None, "calc_df_result_total"])  # a replaced function: the dictionaries' way
@pytest.mark.parametrize("last_day_orders", [[], [("2023-01-10", "005930", 1)]])
def test_close_on_end_closes_everything_on_the_last_day(port, store, source, log, monkeypatch, last_day_orders,
                                                         replaced):
    if replaced:
        own = getattr(port.module, replaced)
        monkeypatch.setattr(port.module, replaced, lambda *args, **kwargs: own(*args, **kwargs))
    frame = orders(("2023-01-02", "005930", 3), ("2023-01-02", "000660", 2), *last_day_orders)
    out, _ = run(port, frame, "2023-01-02", "2023-01-10", log=log, init_cash=10**6, close_on_end=True)
    # the stock not ordered on the last day is closed too; a day update in place of the module's
    # own is only told to close (trade_close) and closes the stocks it steps: the ordered ones, or
    # every held stock on a day without orders
    closed_too = store == "books" or not last_day_orders
    assert out["005930"]["POSITION"].iloc[-1] == 0 and out["000660"]["POSITION"].iloc[-1] == (0 if closed_too else 2)
    assert out["TOTAL"]["CASH"].iloc[-1] == 10**6 - 3 * 70_000 - 2 * 100_000 + 3 * 68_000 + 2 * 98_000 * closed_too


def test_a_failed_price_request_while_filling_is_logged(port, store, source, log, monkeypatch):
    calendar = port.module.daily_stock

    def unavailable(symbol, start, end):
        if symbol != "005930":
            raise OSError("connection reset")
        return calendar(symbol, start, end)

    monkeypatch.setattr(port.module, "daily_stock", unavailable)
    frame = orders(("2023-01-02", "000660", 1), ("2023-01-03", "005930", 1))
    out, caught = run(port, frame, "2023-01-02", "2023-01-03", log=log, init_cash=10**6)
    message = "종가 조회 실패, 직전 종가로 평가: 000660 (OSError: connection reset)"
    assert caught == [(message, TarnicWarning)]
    assert ("WARNING", "<TarnicWarning> " + message) in log.lines
    assert list(out["000660"]["PRICE"]) == [100_000, 100_000]


# ---- the order function ----

def test_a_function_without_orders_runs_the_last_day_only(port, store, source, log, updates):
    out, _ = run(port, flat, "2023-01-02", "2023-01-10", log=log, init_cash=7)
    if updates is not None:
        assert [(c["date"], c["symbols_and_orders"], c["trade_close"]) for c in updates] == [(DAYS[-1], [], False)]
    assert list(out["TOTAL"]["CASH"]) == [7] and list(out["TOTAL"]["DATE"]) == DAYS[-1:]


def test_unknown_codes_from_the_function(port, store, source, log, updates):
    answers = {D(2023, 1, 3): [("005930", 10), ("999999", 5)], D(2023, 1, 5): [(123456, 1)]}

    def trade_func(date, dict_df_result, dict_df_position, logger):
        return answers.get(date)

    out, caught = run(port, trade_func, "2023-01-02", "2023-01-06", log=log, init_cash=10**6)
    assert caught == [("존재하지 않는 주식 종목 단축코드: 999999", TarnicInvalidSymbol),
                      ("존재하지 않는 주식 종목 단축코드: 123456", TarnicInvalidSymbol)]
    warned = [line for level, line in log.lines if level == "WARNING"]
    assert warned == ["[2023-01-03] <TarnicInvalidSymbol> 존재하지 않는 주식 종목 단축코드: 999999",
                      "[2023-01-05] <TarnicInvalidSymbol> 존재하지 않는 주식 종목 단축코드: 123456"]
    # the 5th has nothing left and is not the last day: no update
    if updates is not None:
        assert [(c["date"], c["symbols_and_orders"]) for c in updates] == [(DAYS[1], [("005930", 10)]), (DAYS[3], [])]
    assert list(out["TOTAL"]["DATE"]) == DAYS[1:4] and list(out["005930"]["POSITION"]) == [10, 10, 10]


@pytest.mark.parametrize("rows, lines", [
    # a held stock sold under a numpy code, a stock not held bought under one, the first order
    ([("2023-01-02", "005930", 2), ("2023-01-05", np.str_("005930"), -1)], ["2023-01-02", "2023-01-03"]),
    ([("2023-01-02", "000660", 1), ("2023-01-05", np.str_("005930"), 1)], ["2023-01-02", "2023-01-03"]),
    ([("2023-01-02", np.str_("005930"), 1), ("2023-01-03", np.str_("000660"), 1)], []),
], ids=["held", "not held", "first order"])
@pytest.mark.parametrize("kind", ["order frame", "order function"])
def test_a_code_of_a_str_subclass_is_refused_where_it_is_stepped(port, store, source, log, rows, lines, kind):
    """A code of a subclass of str (numpy's, what iterating an array of codes gives) passes the
    code checks as its text, and is refused by the step of its day as the single-stock update
    refuses it, before anything of that day's step; the days before it write their lines."""
    if kind == "order frame":
        order = orders(*rows)
        order["SYMBOL"] = pd.Series([r[1] for r in rows], dtype=object)  # the codes as given
    else:
        def order(date, dict_df_result, dict_df_position, logger):
            return [(code, quantity) for day, code, quantity in rows if day == date.isoformat()]
    with pytest.raises(TypeError) as refused:
        run(port, order, "2023-01-02", "2023-01-10", log=log, init_cash=10**7)
    assert str(refused.value) == "Argument 'symbol' has incorrect type (expected str, got numpy.str_)"
    # an order function's run leaves out the days without orders
    assert [line[1:11] for _, line in log.lines] == (lines if kind == "order frame" else lines[:1])


def test_day_lines_follow_the_level_the_function_sets(port, store, source, log):
    # The level is the logger's as it stands on the day: silent from the day the function raises
    # it, the lines back from the day it lowers it again (a line thought silent is never written).
    levels = {D(2023, 1, 2): logging.WARNING, D(2023, 1, 5): logging.DEBUG, D(2023, 1, 9): logging.WARNING}

    def trade_func(date, dict_df_result, dict_df_position, logger):
        if date in levels:
            logger.setLevel(levels[date])
        return [("005930", 1)] + ([("000660", 1)] if date != D(2023, 1, 6) else [])

    run(port, trade_func, "2023-01-02", "2023-01-10", log=log, init_cash=10**7)
    lines = [line for level, line in log.lines if level == "INFO" and "] 종목: " in line]
    assert sorted({line[1:11] for line in lines}) == ["2023-01-05", "2023-01-06"]
    assert len(lines) == 3


def test_a_held_code_that_leaves_the_stock_list(port, store, source, log, monkeypatch):
    # Asked again on every step: a held stock whose code is no longer listed (here from the first
    # price request of another stock on) is not brought to a day without orders, each time with
    # its warning.
    source.symbols = set(source.symbols)
    prices = source.daily_stock

    def daily_stock(symbol, start, end):
        if symbol == "000660":
            source.symbols.discard("005930")
        return prices(symbol, start, end)

    for module in (port.module, port.single):
        monkeypatch.setattr(module, "daily_stock", daily_stock)
    frame = orders(("2023-01-02", "005930", 10), ("2023-01-05", "000660", 5))
    out, caught = run(port, frame, "2023-01-02", "2023-01-10", log=log, init_cash=10**7)
    dropped = [line for level, line in log.lines if "TarnicInvalidSymbol" in line]
    assert dropped == [f"[2023-01-{d:02}] <TarnicInvalidSymbol> 존재하지 않는 주식 종목 단축코드: 005930" for d in (6, 9, 10)]
    assert list(out["005930"]["ORDER"]) == [10, 0, 0, 0, 0, 0]


def test_a_replaced_price_source_is_not_asked_for_a_code_left_unlisted(port, store, source, log, monkeypatch):
    # The step asks for prices after its code check, as the single-stock update does: a held
    # stock whose code left the list when the source was replaced is refused without a request.
    asked = []
    source.symbols = set(source.symbols)

    def daily_stock(symbol, start, end):
        asked.append(symbol)
        return source.daily_stock(symbol, start, end)

    def trade_func(date, dict_df_result, dict_df_position, logger):
        if date == D(2023, 1, 5):
            source.symbols.discard("000660")
            monkeypatch.setattr(port.single, "daily_stock", daily_stock)
        return [("005930", 1), ("000660", 1)] if date == D(2023, 1, 2) else []

    out, _ = run(port, trade_func, "2023-01-02", "2023-01-10", log=log, init_cash=10**7)
    assert set(asked) == {"005930"}
    assert list(out["000660"]["POSITION"]) == [1] * 6


def test_what_the_function_is_shown(port, store, source, log, updates):
    seen = []

    def trade_func(date, dict_df_result, dict_df_position, logger, extra=1):
        seen.append((date, dict_df_result, dict_df_position, logger))
        return iter([["005930", 1]]) if date == D(2023, 1, 3) else None

    out, _ = run(port, trade_func, "2023-01-02", "2023-01-08", log=log, init_cash=10**6, close_on_end=True,
                 return_position=True)
    assert source.calls[0] == ("005930", D(2023, 1, 2), D(2023, 1, 8))  # the calendar, from the converted dates
    assert [s[0] for s in seen] == [d.date() for d in DAYS[:4]] and all(type(s[0]) is D for s in seen)
    assert seen[0][1:3] == ({}, {}) and all(s[3] is log for s in seen)
    assert list(seen[2][1]) == ["005930", "TOTAL"] and list(seen[2][2]) == ["005930"]
    # the end date falls on a Sunday: the last trading day takes its place
    assert ("INFO", "종료일 수정: 2023-01-08 -> 2023-01-06") in log.lines
    assert list(out[0]["TOTAL"]["DATE"]) == DAYS[1:4] and list(out[0]["005930"]["POSITION"]) == [1, 1, 0]
    if updates is not None:
        assert seen[2][1] is updates[0]["returned"][0] and seen[2][2] is updates[0]["returned"][1]
        assert [(c["date"], c["trade_close"]) for c in updates] == [(DAYS[1], False), (DAYS[3], True)]
        assert out[0] is updates[-1]["returned"][0] and out[1] is updates[-1]["returned"][1]


@pytest.mark.parametrize(
    "params, message",
    [
        ("date, dict_df_result, dict_df_position", "order 함수의 인수개수가 4 미만"),
        ("dt, dict_df_result, dict_df_position, logger", "order 함수의 첫번째 인수이름이 date 아님"),
        ("date, df_result, dict_df_position, logger", "order 함수의 두번째 인수이름이 dict_df_result 아님"),
        ("date, dict_df_result, df_position, logger", "order 함수의 세번째 인수이름이 dict_df_position 아님"),
        ("date, dict_df_result, dict_df_position, log", "order 함수의 네번째 인수이름이 logger 아님"),
    ],
)
def test_order_function_parameters(port, source, log, params, message):
    trade_func = eval(f"lambda {params}: None")
    with pytest.raises(ValueError) as info:
        run(port, trade_func, "2023-01-02", "2023-01-03", log=log)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "dates, message",
    [((None, "2023-01-03"), "주문정보가 함수인 경우 반드시 날짜 입력"),
     (("2023-01-02", None), "주문정보가 함수인 경우 반드시 날짜 입력"),
     (("2023-01-05", "2023-01-03"), "시작일이 종료일보다 나중")],
)
def test_order_function_dates(port, source, log, dates, message):
    with pytest.raises(ValueError) as info:
        run(port, flat, *dates, log=log)
    assert str(info.value) == message


# ---- results ----

@pytest.mark.parametrize(
    "return_position, return_logger, shape",
    [(False, False, dict), (True, False, (dict, dict)), (False, True, (dict, logging.Logger)),
     (True, True, (dict, dict, logging.Logger))],
)
def test_return_shapes(port, store, source, log, return_position, return_logger, shape):
    out, _ = run(port, orders(("2023-01-02", "005930", 1)), log=log, init_cash=10**6,
                 return_position=return_position, return_logger=return_logger)
    if shape is dict:
        assert type(out) is dict
    else:
        assert type(out) is tuple and len(out) == len(shape)
        assert all(isinstance(x, t) for x, t in zip(out, shape))
        if return_logger:
            assert out[-1] is log


# ---- edges of a day, on both stores ----

LOAN = "융자 금지 오류: 매매가능 현금 미보유"
INT64_MAX = 2**63 - 1
# The most shares of 005930 that INT64_MAX buys at the 2nd's close of 70,000; at 70,100 (a tick
# of slippage) they cost more than int64 holds.
HUGE = INT64_MAX // 70_000


@pytest.mark.parametrize(
    "init_cash, costs, position",
    [(210_000, {}, 3),
     (209_999, {}, 0),
     # 3 at 70,100 and a fee of 210,300 × 0.015 % = 31.5, i.e. 32
     (210_332, {"broker_fee_percent": 0.015, "slippage_tick": 1}, 3)],
)
def test_a_buy_of_exactly_the_cash_needs_no_loan(port, store, source, log, init_cash, costs, position):
    out, caught = run(port, orders(("2023-01-02", "005930", 3)), "2023-01-02", "2023-01-03", log=log,
                      init_cash=init_cash, **costs)
    assert list(out["005930"]["POSITION"]) == [position] * 2
    assert list(out["TOTAL"]["CASH"]) == [0 if position else init_cash] * 2
    assert caught == ([] if position else [(LOAN, TarnicNotAllowLoan)])


@pytest.mark.parametrize("end, close_on_end", [("2023-01-09", False), ("2023-01-06", True)])
def test_a_day_on_which_every_held_stock_is_halted(port, store, source, log, end, close_on_end):
    # 000660, the only stock held, does not trade on the 6th: the day is in its frame and in the
    # total, carried from the 5th; on a closing day it cannot be sold
    out, caught = run(port, orders(("2023-01-02", "000660", 2)), "2023-01-02", end, log=log, init_cash=1_000_000,
                      close_on_end=close_on_end)
    n = DAYS.index(pd.Timestamp(end)) + 1
    assert list(out["TOTAL"]["DATE"]) == DAYS[:n] and list(out["000660"]["DATE"]) == DAYS[:n]
    assert list(out["000660"]["PRICE"]) == [100_000, 101_000, 99_000, 99_000, 103_000][:n]
    assert list(out["000660"]["POSITION"]) == [2] * n
    assert list(out["TOTAL"]["TOTAL_VALUE"]) == [1_000_000, 1_002_000, 998_000, 998_000, 1_006_000][:n]
    assert caught == [("종가 없음, 직전 종가로 평가: 000660", TarnicWarning)]
    assert ("WARNING", "[2023-01-06] <TarnicWarning> 종가 없음, 직전 종가로 평가: 000660") in log.lines


def test_a_replaced_starting_cash_of_the_total(port, store, source, log, monkeypatch):
    real = port.module.calc_init_cash_from_df_result
    monkeypatch.setattr(port.module, "calc_init_cash_from_df_result", lambda df_result: real(df_result) + 2_000)
    out, _ = run(port, orders(("2023-01-02", "005930", 1)), "2023-01-02", "2023-01-05", log=log, init_cash=100_000)
    # every day after the first takes its starting cash from the total through the function and
    # sums the total anew with it: 2,000 more on the 3rd, 2,000 more again on the 5th
    assert list(out["TOTAL"]["CASH"]) == [34_000] * 3
    assert list(out["TOTAL"]["TOTAL_VALUE"]) == [104_000, 105_000, 103_000]
    assert list(out["005930"]["CASH"]) == [-70_000] * 3


@pytest.mark.parametrize(
    "init_cash, slippage_tick, outcome",
    [(INT64_MAX, 0, (HUGE, 65_807)),
     # the stock's own cash leaves int64 before the shared cash is asked
     (INT64_MAX, 1, OverflowError),
     (1_000_000, 0, (0, 1_000_000))],  # the shared cash refuses it
)
def test_a_trade_beyond_int64_with_slippage(port, store, source, log, init_cash, slippage_tick, outcome):
    frame = orders(("2023-01-02", "005930", HUGE))
    if outcome is OverflowError:
        with pytest.raises(OverflowError):
            run(port, frame, "2023-01-02", "2023-01-02", log=log, init_cash=init_cash, slippage_tick=slippage_tick)
        return
    out, caught = run(port, frame, "2023-01-02", "2023-01-02", log=log, init_cash=init_cash,
                      slippage_tick=slippage_tick)
    assert (list(out["005930"]["POSITION"]), list(out["TOTAL"]["CASH"])) == ([outcome[0]], [outcome[1]])
    assert caught == ([] if outcome[0] else [(LOAN, TarnicNotAllowLoan)])


def texts_inferred_as_str():
    """pandas' future.infer_string on where this pandas has it (pandas 3 always infers so)."""
    if int(pd.__version__.split(".")[0]) >= 3:
        return contextlib.nullcontext()
    try:
        return pd.option_context("future.infer_string", True)
    except (KeyError, pd.errors.OptionError):
        return None


@pytest.mark.parametrize("first_day_orders", [False, True], ids=["cash alone first", "stocks first"])
def test_dtypes_are_those_of_pandas_2_on_both_stores_when_texts_are_inferred_as_str(port, store, source, log,
                                                                                    first_day_orders):
    context = texts_inferred_as_str()
    if context is None or pd.__version__.startswith("2.2"):  # pandas 2.2 infers str only with pyarrow
        pytest.skip("no str dtype on this pandas")
    rows = [("2023-01-03", "005930", 3), ("2023-01-05", "000660", 2)]
    if first_day_orders:
        rows.insert(0, ("2023-01-02", "000660", 1))
    with context:
        (results, positions), _ = run(port, orders(*rows), "2023-01-02", "2023-01-06", init_cash=10**7,
                                      return_position=True, log=log)
    assert str(results["TOTAL"]["SYMBOL"].dtype) == "object"
    for code in ("005930", "000660"):
        assert str(positions[code]["SYMBOL"].dtype) == "string"
        assert results[code]["DATE"].dtype == "datetime64[ns]"
    assert results["TOTAL"]["DATE"].dtype == "datetime64[ns]"


@pytest.mark.parametrize("given, asked", [
    ("one object", ["000660", "005930"]),
    ("the method taken twice", ["000660", "005930"]),
    ("another function", ["000660", "000660", "005930"]),
])
def test_prices_asked_once_a_stock(port, source, log, monkeypatch, given, asked):
    """The books fill a stock's days without trading from the prices its steps asked for, where
    both modules ask the same function, also a method of one object taken once for each module;
    another function of the portfolio's is asked again."""
    if port.name != "engine":
        pytest.skip("the reference model keeps no books")
    if given == "the method taken twice":
        monkeypatch.setattr(port.module, "daily_stock", source.daily_stock)
    elif given == "another function":
        monkeypatch.setattr(port.module, "daily_stock", lambda *args: source.daily_stock(*args))
    frame = orders(("2023-01-02", "005930", 1), ("2023-01-02", "000660", 1))
    out, _ = run(port, frame, "2023-01-02", "2023-01-10", log=log, init_cash=10**6)
    assert list(out["000660"]["DATE"]) == DAYS  # the 6th, without trading, filled
    assert sorted(code for code, *_ in source.calls[1:]) == asked  # after the calendar's request


@pytest.mark.parametrize("rows", [
    [("2023-01-05", "005930", 1)],
    [("2023-01-02", "999999", 1), ("2023-01-05", "000660", 1)],
    [("2023-01-02", "005930", 1), ("2023-01-02", "005930", 2), ("2023-01-10", "005930", 1)],
], ids=["first order on the 5th", "an unknown code first", "a repeated code first"])
def test_days_of_an_empty_portfolio_are_kept_where_the_others_are(port, store, source, log, rows):
    """Days before the first stock (its total the cash alone) are days of the books' calendar
    like any other: a run of an order frame keeps every day on the store it runs on."""
    out, _ = run(port, orders(*rows), "2023-01-02", "2023-01-10", init_cash=10**6, log=log)
    assert list(out["TOTAL"]["DATE"]) == DAYS
    assert set(out["TOTAL"]["CASH"].iloc[:2]) == {10**6}
    kept = pr.days_kept(port)
    if kept is not None:
        assert kept == ({"books": 6, "dictionaries": 0} if store == "books" else {"books": 0, "dictionaries": 6})


def test_records_of_runs_are_kept_per_thread(port, source, log, monkeypatch):
    """Where a run kept its days, and the switch of its untouched stretches, belong to the thread
    of the run (the test-only module keeps them), and nothing of them is left on the public
    functions: runs on another thread, ended after this thread's, neither see this thread's switch
    nor replace its record."""
    if port.name != "engine":
        pytest.skip("the reference model keeps no books")
    log.setLevel(logging.WARNING)  # day lines at INFO would take the steps day by day
    frame = orders(("2023-01-02", "005930", 1), ("2023-01-02", "000660", 1))
    other = {}

    def elsewhere():
        run(port, frame, "2023-01-02", "2023-01-10", init_cash=10**6, log=log)
        other["books"] = pr.last_run(port)
        pr.keep_days_on(monkeypatch, port.module, "dictionaries")
        run(port, frame, "2023-01-02", "2023-01-10", init_cash=10**6, log=log)
        other["dictionaries"] = pr.last_run(port)

    with pr.untouched_deferred(False):
        run(port, frame, "2023-01-02", "2023-01-10", init_cash=10**6, log=log)
        thread = threading.Thread(target=elsewhere)
        thread.start()
        thread.join()
    assert pr.last_run(port) == {"books": 6, "dictionaries": 0, "deferred": 0}
    assert other["books"]["books"] == 6 and other["books"]["deferred"] > 0, other
    assert other["dictionaries"] == {"books": 0, "dictionaries": 6, "deferred": 0}, other
    for function in (port.backtest_stock_port_daily, port.backtest_update_stock_port_daily):
        assert [name for name in dir(function) if name.startswith("_") and not name.startswith("__")] == []


def test_a_stock_stepped_to_the_first_of_the_days_it_adds(port, store, source, log, monkeypatch):
    """An order function skips the 5th: on the 6th the steps add the 5th and the 6th at once. The
    single-stock module's prices have 000660 halted on the 6th (its order then lapses, as for any
    step), while the portfolio's price it on the 6th: 000660 is stepped to the 5th, the first of
    the days added, and the 6th is filled from its row at the portfolio's close."""
    trading = dict(TABLE)
    trading["000660"] = TABLE["000660"][:3] + [("2023-01-06", 102_000, 2)] + TABLE["000660"][3:]
    monkeypatch.setattr(port.module, "daily_stock", br.PriceSource(pr.rows_price_frames(trading)).daily_stock)
    answers = {D(2023, 1, 2): [("005930", 1), ("000660", 1)], D(2023, 1, 3): [("005930", 1)],
               D(2023, 1, 6): [("005930", 1), ("000660", 1)]}

    def trade_func(date, dict_df_result, dict_df_position, logger):
        return answers.get(date, [])

    out, _ = run(port, trade_func, "2023-01-02", "2023-01-06", init_cash=10**6, log=log)
    frame = out["000660"]
    assert list(frame["DATE"]) == DAYS[:4]
    assert list(frame["PRICE"]) == [100_000, 101_000, 99_000, 102_000]
    assert list(frame["POSITION"]) == [1] * 4
    assert list(out["005930"]["POSITION"]) == [1, 2, 2, 3]


@pytest.mark.parametrize("form", ["text", "datetime64[ns]", "datetime64[s]"])
@pytest.mark.parametrize("day, refused", [("2023-01-06", False), ("2023-01-07", True), ("2023-01-08", True)],
                         ids=["Friday", "Saturday", "Sunday"])
def test_weekend_order_dates(port, source, log, form, day, refused):
    """A Saturday or a Sunday anywhere in the order frame is refused, whether its dates are texts
    or datetime64."""
    frame = orders(("2023-01-02", "005930", 1), (day, "000660", 0), ("2023-01-09", "005930", -1))
    if form != "text":
        frame["DATE"] = pd.to_datetime(frame["DATE"]).astype(form)
    if refused:
        with pytest.raises(ValueError) as info:
            run(port, frame, log=log)
        assert str(info.value) == "주말인 날짜가 존재"
    else:
        out, _ = run(port, frame, log=log, init_cash=10**6)
        assert list(out["TOTAL"]["DATE"]) == DAYS[:5]


@pytest.mark.parametrize("module, prices", [
    # 005930 stepped by the single-stock update every day it is ordered or held on the last day;
    # 000660 filled on the 3rd to the 6th (ordered on none of them), stepped on the last day
    ("single", {"005930": [70_000, 71_000, 70_000, 71_500, 73_000, 69_000],
                "000660": [100_000, 101_000, 99_000, 99_000, 104_000, 99_000]}),
    ("portfolio", {"005930": [70_000, 71_000, 69_000, 70_500, 72_000, 68_000],
                   "000660": [100_000, 101_000, 100_000, 100_000, 103_000, 98_000]}),
], ids=["single-stock update's", "portfolio's"])
def test_a_price_source_replaced_mid_run_is_asked_from_then(port, store, source, log, monkeypatch, module, prices):
    """The order function puts another price source in place of a module's `daily_stock` on the
    5th: its closes, 1,000 higher, price from then what that module prices (the steps, or the
    filling of the days a stock is not stepped), as they do where every day asks the name anew."""
    def higher(symbol, start, end):
        frame = source.daily_stock(symbol, start, end).copy()
        for column in ("CLOSE", "CLOSE_NOTADJ"):
            frame[column] += 1_000
        return frame

    def trade_func(date, dict_df_result, dict_df_position, logger):
        if date == D(2023, 1, 5):
            monkeypatch.setattr(port.single if module == "single" else port.module, "daily_stock", higher)
        return {D(2023, 1, 2): [("005930", 1), ("000660", 1)], D(2023, 1, 3): [("005930", 1)],
                D(2023, 1, 6): [("005930", 1)]}.get(date, [])

    (results, positions), _ = run(port, trade_func, "2023-01-02", "2023-01-10", init_cash=1_000_000,
                                  return_position=True, log=log)
    for code, expected in prices.items():
        assert list(results[code]["PRICE"]) == expected, code
    bought = prices["005930"][:2] + [prices["005930"][3], prices["000660"][0]]
    assert results["TOTAL"]["CASH"].iloc[-1] == 1_000_000 - sum(bought)


@pytest.mark.parametrize("module, prices", [
    # 005930 is ordered every day but the last, 000660 only on the first: from the 3rd on, the
    # steps (each order, every held stock on the 10th) ask the new source; 000660 is filled on
    # the 3rd to the 9th (on the 6th, when it does not trade, at the close before).
    ("single", {"005930": [70_000, 72_000, 70_000, 71_500, 73_000, 69_000],
                "000660": [100_000, 101_000, 99_000, 99_000, 103_000, 99_000]}),
    ("portfolio", {"005930": [70_000, 71_000, 69_000, 70_500, 72_000, 68_000],
                   "000660": [100_000, 102_000, 100_000, 100_000, 104_000, 98_000]}),
], ids=["single-stock update's", "portfolio's"])
@pytest.mark.parametrize("kind, stretches", [("order frame", True), ("order frame", False), ("order function", None)],
                         ids=["order frame", "order frame day by day", "order function"])
def test_a_price_source_replaced_by_a_log_handler(port, store, source, log, monkeypatch, module, prices, kind,
                                                  stretches):
    """A log handler puts another price source (closes 1,000 higher) in place of a module's
    `daily_stock` on the run's first warning line, an unknown code ordered on the 3rd: from then
    each stock is priced as a day that asks the name anew prices it, whether the run steps it
    with an order, without one (day by day or in a stretch), or fills it."""
    def higher(symbol, start, end):
        frame = source.daily_stock(symbol, start, end).copy()
        for column in ("CLOSE", "CLOSE_NOTADJ"):
            frame[column] += 1_000
        return frame

    handler = pr.Replacing(monkeypatch, port.single if module == "single" else port.module, higher)
    log.addHandler(handler)
    log.setLevel(logging.WARNING)  # without day lines, an order frame's untouched days may go into stretches
    rows = [("2023-01-02", "005930", 10), ("2023-01-02", "000660", 10), ("2023-01-03", "999999", 1)] + [
        (day, "005930", 1) for day in ("2023-01-03", "2023-01-05", "2023-01-06", "2023-01-09")]
    if kind == "order frame":
        order = orders(*rows)
    else:
        def order(date, dict_df_result, dict_df_position, logger):
            return [(code, quantity) for day, code, quantity in rows if day == date.isoformat()]
    switched = stretches is not None and port.name != "reference"
    with pr.untouched_deferred(stretches) if switched else contextlib.nullcontext():
        (results, positions), _ = run(port, order, "2023-01-02", "2023-01-10", init_cash=10**8,
                                      return_position=True, log=log)
    assert handler.done
    for code, expected in prices.items():
        assert list(results[code]["PRICE"]) == expected, code
    bought = 10 * (prices["005930"][0] + prices["000660"][0]) + sum(prices["005930"][1:5])
    value = 14 * prices["005930"][-1] + 10 * prices["000660"][-1]
    assert results["TOTAL"]["TOTAL_VALUE"].iloc[-1] == 10**8 - bought + value
    if store == "books":
        pr.assert_kept_on_books(port)


def test_pandas_replaced_mid_run_is_the_dictionaries_from_then(port, store, source, log, monkeypatch):
    """The module's `pd` replaced by the order function (here by a module object that stands for
    pandas): the days from then are the dictionaries', which look it up as they make frames."""
    import types

    stand_in = types.ModuleType("pandas_stand_in")
    stand_in.__dict__.update({k: v for k, v in vars(pd).items() if k not in ("__name__", "__spec__", "__loader__")})

    def trade_func(date, dict_df_result, dict_df_position, logger):
        if date == D(2023, 1, 5):
            monkeypatch.setattr(port.module, "pd", stand_in)
        return [("005930", 1)]

    out, _ = run(port, trade_func, "2023-01-02", "2023-01-10", init_cash=10**6, log=log)
    assert list(out["005930"]["POSITION"]) == [1, 2, 3, 4, 5, 6]
    kept = pr.days_kept(port)
    if kept is not None:
        assert kept == ({"books": 2, "dictionaries": 4} if store == "books" else {"books": 0, "dictionaries": 6})


@pytest.mark.parametrize("first_order", ["2023-01-02", "2023-01-03"])
def test_empty_frames_of_another_layout(port, store, source, log, monkeypatch, first_order):
    """The module's EMPTY_DF_RESULT replaced by one of float money columns: every stock's frame
    starts from it, and a stock first ordered after the first day is filled before its first row
    through pandas, as the frame comes: the days are the dictionaries'."""
    empty = port.module.EMPTY_DF_RESULT.copy()
    for column in ("CASHFLOW", "CASH"):
        empty[column] = empty[column].astype("float64")
    monkeypatch.setattr(port.module, "EMPTY_DF_RESULT", empty)
    out, _ = run(port, orders((first_order, "005930", 1), ("2023-01-05", "000660", 1)), "2023-01-02", "2023-01-10",
                 init_cash=10**6, log=log)
    frame = out["005930"]
    assert list(frame["DATE"]) == DAYS and frame["CASH"].dtype == "float64"
    assert list(frame["CASH"]) == [0.0] * DAYS.index(pd.Timestamp(first_order)) + [-70_000.0 - 1_000 * (
        first_order == "2023-01-03")] * (6 - DAYS.index(pd.Timestamp(first_order)))
    kept = pr.days_kept(port)
    if kept is not None:
        assert kept["books"] == 0


def test_empty_frame_changed_in_place(port, store, source, log, monkeypatch):
    """The module's own EMPTY_DF_RESULT given float money columns in place: the stocks first
    stepped on the calendar's first day start from it on the books, whose frames of another
    layout are then the dictionaries' to go on with."""
    empty = port.module.EMPTY_DF_RESULT
    for column in ("CASHFLOW", "CASH"):
        monkeypatch.setitem(empty, column, empty[column].astype("float64"))
    out, _ = run(port, orders(("2023-01-02", "005930", 1), ("2023-01-02", "000660", 1), ("2023-01-05", "005930", 1)),
                 "2023-01-02", "2023-01-10", init_cash=10**6, log=log)
    frame = out["005930"]
    assert list(frame["DATE"]) == DAYS and frame["CASH"].dtype == "float64"
    assert list(frame["CASH"]) == [-70_000.0] * 2 + [-139_000.0] * 4
    kept = pr.days_kept(port)
    if kept is not None:
        assert kept == ({"books": 1, "dictionaries": 5} if store == "books" else {"books": 0, "dictionaries": 6})
