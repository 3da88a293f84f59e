"""The full run `backtest_stock_daily`: argument and order checks, both order forms, return shapes."""
import datetime as dt
import importlib
import logging
import math
import pathlib
import warnings

import numpy as np
import pandas as pd
import pytest

from tarnic.analysis.stock.backtest import solvane
from tarnic.types import TarnicInvalidSymbol, TarnicNotAllowLoan
from tests.support import backtest_random as br

SYM = br.SYMBOL
D = dt.date

DAYS = [pd.Timestamp(r[0]) for r in br.HAND_ROWS]


def run(order, *args, log, **kwargs):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = solvane.backtest_stock_daily(SYM, order, *args, logger=log, **kwargs)
    return out, [(str(w.message), w.category) for w in caught]


def orders(*pairs):
    return pd.DataFrame({"DATE": [p[0] for p in pairs], "ORDER": np.array([p[1] for p in pairs], dtype=np.int64)})


def flat(symbol, date, df_result, df_position, logger):
    return 0


# ---- arguments ----

@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"symbol": None}, "Argument 'symbol' has incorrect type (expected str, got NoneType)"),
        ({"init_cash": True}, "Argument 'init_cash' has incorrect type (expected int, got bool)"),
        ({"init_cash": 1.0}, "Argument 'init_cash' has incorrect type (expected int, got float)"),
        ({"init_cash": np.int64(1)}, "Argument 'init_cash' has incorrect type (expected int, got numpy.int64)"),
        ({"slippage_tick": 1.0}, "Argument 'slippage_tick' has incorrect type (expected int, got float)"),
        ({"logname": 1}, "Argument 'logname' has incorrect type (expected str, got int)"),
        ({"logpath": pathlib.Path("x")}, "Argument 'logpath' has incorrect type (expected str, got PosixPath)"),
        ({"loglevel": "INFO"}, "Argument 'loglevel' has incorrect type (expected int, got str)"),
        ({"broker_fee_percent": "1"}, "must be real number, not str"),
        # the rates are converted before the other checks
        ({"symbol": None, "trade_tax_percent": "1"}, "must be real number, not str"),
    ],
)
def test_argument_types(source, log, kwargs, message):
    args = {"symbol": SYM, "order": flat, **kwargs}
    with pytest.raises(TypeError) as info:
        solvane.backtest_stock_daily(**args, logger=log)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"init_cash": -1}, "초기 현금이 음수"),
        ({"broker_fee_percent": -0.1}, "증권사 수수료율이 음수"),
        ({"exchange_fee_percent": -0.1}, "유관기관 수수료율이 음수"),
        ({"trade_tax_percent": -0.1}, "증권양도세율이 음수"),
        ({"init_cash": -1, "trade_tax_percent": -0.1}, "초기 현금이 음수"),
        ({"broker_fee_percent": math.nan}, "증권사 수수료율이 숫자가 아님"),
        ({"exchange_fee_percent": math.nan}, "유관기관 수수료율이 숫자가 아님"),
        ({"trade_tax_percent": math.nan}, "증권양도세율이 숫자가 아님"),
        ({"broker_fee_percent": math.inf}, "증권사 수수료율이 무한대"),
        ({"exchange_fee_percent": 1e309}, "유관기관 수수료율이 무한대"),
        ({"trade_tax_percent": math.inf}, "증권양도세율이 무한대"),
        ({"slippage_tick": -100}, "슬리피지 호가단위 수가 음수"),
        ({"init_cash": -1, "slippage_tick": -100}, "초기 현금이 음수"),
    ],
)
def test_negative_values(source, log, kwargs, message):
    with pytest.raises(ValueError) as info:
        run(flat, "2023-01-02", "2023-01-03", log=log, **kwargs)
    assert str(info.value) == message


def test_rates_accept_numbers(source, log):
    out, _ = run(orders(("2023-01-02", 1)), log=log, broker_fee_percent=1, init_cash=10**6)
    assert list(out["FEE"]) == [700]


def test_order_of_another_kind(source, log):
    with pytest.raises(ValueError, match="^order 인수는 데이터프레임이나 함수이어야 함$"):
        run([("2023-01-02", 1)], log=log)


# ---- return shapes and invalid codes ----

@pytest.mark.parametrize("return_position", [False, True])
@pytest.mark.parametrize("return_logger", [False, True])
def test_return_shapes(source, log, return_position, return_logger):
    out, _ = run(orders(("2023-01-02", 1)), log=log, init_cash=10**6, return_position=return_position,
                 return_logger=return_logger)
    shape = [pd.DataFrame] + [pd.DataFrame] * return_position + [logging.Logger] * return_logger
    if len(shape) == 1:
        assert isinstance(out, pd.DataFrame)
    else:
        assert isinstance(out, tuple) and [type(x) for x in out] == shape
        if return_logger:
            assert out[-1] is log


@pytest.mark.parametrize(
    "return_position, return_logger, expected",
    [(False, False, None), (False, True, "L"), (True, False, (None, None)), (True, True, "PL")],
)
def test_invalid_code(source, log, return_position, return_logger, expected):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        # neither the negative cash nor the unusable order is looked at
        out = solvane.backtest_stock_daily("999999", "no orders", init_cash=-1, logger=log,
                                           return_position=return_position, return_logger=return_logger)
    if expected == "L":
        expected = (None, log)
    elif expected == "PL":
        expected = (None, None, log)
    assert out == expected
    assert [(str(w.message), w.category) for w in caught] == [
        ("존재하지 않는 주식 종목 단축코드: 999999", TarnicInvalidSymbol)]
    assert log.lines == [("WARNING", "<TarnicInvalidSymbol> 존재하지 않는 주식 종목 단축코드: 999999")]
    assert source.calls == []


# ---- order frames ----

def converted_fails():
    return pd.DataFrame({"DATE": ["2023-01-02", "not a date"], "ORDER": [1, 2]})


@pytest.mark.parametrize(
    "frame, message",
    [
        (pd.DataFrame({"ORDER": [1]}), "날짜 열 'DATE' 없음"),
        (pd.DataFrame({"DATE": ["2023-01-02"]}), "수문수량 열 'ORDER' 없음"),
        (pd.DataFrame({"DATE": ["2023-01-02"], "ORDER": [1.0]}), "주문수량 열 형식이 정수가 아님"),
        (converted_fails(), "날짜 열 형식이 datetime64[ns] 또는 to_datetime 함수로 변환가능한 문자열이 아님"),
        (pd.DataFrame({"DATE": ["2023-01-02", "2023-01-02"], "ORDER": [1, 2]}), "중복된 날짜가 존재"),
        (pd.DataFrame({"DATE": [pd.Timestamp("2023-01-02"), pd.Timestamp("2023-01-02 00:00")], "ORDER": [1, 2]}),
         "중복된 날짜가 존재"),
        (pd.DataFrame({"DATE": ["2023-01-02", "2019-06-01"], "ORDER": [1, 0]}), "주말인 날짜가 존재"),
    ],
)
def test_order_frame_checks(source, log, frame, message):
    with pytest.raises(ValueError) as info:
        run(frame, log=log)
    assert str(info.value) == message
    if "to_datetime" in message:
        assert info.value.__context__ is not None


@pytest.mark.parametrize("form", ["text", "datetime64[ns]", "datetime64[s]"])
@pytest.mark.parametrize("day, refused", [("2023-01-06", False), ("2023-01-07", True), ("2023-01-08", True)],
                         ids=["Friday", "Saturday", "Sunday"])
def test_weekend_order_dates(source, log, form, day, refused):
    """A Saturday or a Sunday anywhere in the order frame is refused, whether its dates are texts
    or datetime64 (a frame of nanosecond dates and int64 orders is checked as arrays)."""
    frame = orders(("2023-01-02", 1), (day, 0), ("2023-01-09", -1))
    if form != "text":
        frame["DATE"] = pd.to_datetime(frame["DATE"]).astype(form)
    if refused:
        with pytest.raises(ValueError) as info:
            run(frame, log=log)
        assert str(info.value) == "주말인 날짜가 존재"
    else:
        out, _ = run(frame, log=log, init_cash=10**6)
        assert list(out["DATE"]) == DAYS[:5]


@pytest.mark.parametrize("unit", ["s", "ms", "us"])
def test_order_dates_of_another_unit_are_taken_at_nanoseconds(source, log, unit):
    # pandas 3 makes microseconds from texts; the range is taken from the dates all the same
    frame = orders(("2023-01-05", -1), ("2023-01-03", 2))
    frame["DATE"] = pd.to_datetime(frame["DATE"]).astype(f"datetime64[{unit}]")
    (out, position), _ = run(frame, log=log, init_cash=10**6, return_position=True)
    (expected, expected_position), _ = run(orders(("2023-01-05", -1), ("2023-01-03", 2)), log=log, init_cash=10**6,
                                           return_position=True)
    pd.testing.assert_frame_equal(out, expected, check_exact=True)
    pd.testing.assert_frame_equal(position, expected_position, check_exact=True)
    assert out["DATE"].dtype == "datetime64[ns]" and list(out["DATE"]) == DAYS[1:3]


SEOUL_MIDNIGHTS = pd.DatetimeIndex(["2023-01-02", "2023-01-05"]).tz_localize("Asia/Seoul")


def arrow_dates(arrow_type):
    """The two order days as pyarrow's timestamps of `arrow_type` (a text of pyarrow's types)."""
    pytest.importorskip("pyarrow")
    dates = pd.Series(pd.DatetimeIndex(["2023-01-02", "2023-01-05"]))
    if "tz=" in arrow_type:
        dates = dates.dt.tz_localize("Asia/Seoul")
    return dates.astype(f"{arrow_type}[pyarrow]")


@pytest.mark.parametrize(
    "dates",
    [
        lambda: SEOUL_MIDNIGHTS,
        lambda: SEOUL_MIDNIGHTS.as_unit("s"),
        lambda: SEOUL_MIDNIGHTS.tz_convert("UTC"),
        lambda: ["2023-01-02T00:00+09:00", "2023-01-05T00:00+09:00"],
        lambda: arrow_dates("timestamp[ns, tz=Asia/Seoul]"),
        lambda: arrow_dates("timestamp[s, tz=UTC]"),
    ],
    ids=["ns", "s", "utc", "texts with an offset", "pyarrow's ns", "pyarrow's s"],
)
@pytest.mark.parametrize("range_", [(), ("2023-01-02", "2023-01-10")], ids=["range of the orders", "range given"])
@pytest.mark.parametrize("implementation", ["engine", "reference"])
def test_order_dates_in_a_time_zone_are_refused(monkeypatch, log, dates, range_, implementation):
    # as the portfolio refuses them: orders are placed on days, which a time zone makes instants
    module = solvane if implementation == "engine" else importlib.import_module("tests.support.reference_backtest")
    source = br.install_hand_stock(monkeypatch, module)
    frame = pd.DataFrame({"DATE": dates(), "ORDER": np.array([1, -1], dtype=np.int64)})
    with pytest.raises(ValueError) as info:
        module.backtest_stock_daily(SYM, frame, *range_, logger=log, init_cash=10**6)
    assert str(info.value) == "날짜 열 'DATE'에 시간대 포함"
    assert source.calls == []


@pytest.mark.parametrize("arrow_type", ["timestamp[ns]", "timestamp[us]", "timestamp[s]"])
@pytest.mark.parametrize("range_", [(), ("2023-01-02", "2023-01-10")], ids=["range of the orders", "range given"])
def test_order_dates_of_pyarrow_are_taken_as_numpy_dates(source, log, arrow_type, range_):
    frame = pd.DataFrame({"DATE": arrow_dates(arrow_type), "ORDER": np.array([2, -1], dtype=np.int64)})
    (out, position), _ = run(frame, *range_, log=log, init_cash=10**6, return_position=True)
    numpy_dates = frame.assign(DATE=pd.DatetimeIndex(["2023-01-02", "2023-01-05"]))
    (expected, expected_position), _ = run(numpy_dates, *range_, log=log, init_cash=10**6, return_position=True)
    pd.testing.assert_frame_equal(out, expected, check_exact=True)
    pd.testing.assert_frame_equal(position, expected_position, check_exact=True)


def test_order_date_beyond_nanoseconds_is_refused(source, log):
    # numpy alone would make the year 3000 a day of 1830
    frame = pd.DataFrame({"DATE": np.array(["2023-01-02", "3000-01-01"], dtype="datetime64[s]"), "ORDER": [1, 1]})
    with pytest.raises(ValueError) as info:
        run(frame, "2023-01-02", "2023-01-10", log=log)
    assert str(info.value) == "날짜 열 'DATE'에 datetime64[ns] 범위 밖의 날짜 포함"
    assert isinstance(info.value.__context__, ValueError)
    assert source.calls == []


def test_order_on_a_day_without_trading(source, log):
    with pytest.raises(Exception) as info:
        run(orders(("2023-01-02", 1), ("2023-01-04", 1), ("2023-01-06", 1)), log=log, init_cash=10**6)
    assert type(info.value) is Exception and str(info.value) == "주문 데이터프레임에 주문 불가능 날자 포함"


def test_orders_outside_the_range_are_dropped(source, log):
    frame = orders(("2022-12-30", 5), ("2023-01-05", -1), ("2023-01-11", 7))
    (r, p), caught = run(frame, "2023-01-02", "2023-01-06", log=log, init_cash=10**6, return_position=True)
    assert list(r["DATE"]) == DAYS[:4] and list(r["ORDER"]) == [0, 0, 0, 0]


def test_range_from_the_order_dates(source, log):
    frame = orders(("2023-01-09", 0), ("2023-01-03", -1), ("2023-01-05", 2))
    out, caught = run(frame, log=log, init_cash=10**6)
    assert list(out["DATE"]) == DAYS[1:5]
    assert list(out["ORDER"]) == [-1, 2, 0, 0] and list(out["QTY"]) == [0, 2, 0, 0]
    # the sell on the 3rd meets an empty holding: refused
    assert [c for _, c in caught] == [solvane.TarnicNotAllowShort]


def test_text_dates_and_caller_frame(source, log):
    frame = pd.DataFrame({"DATE": ["2023-01-02", "2023-01-06"], "ORDER": [3, -1], "NOTE": ["a", "b"]})
    keep = frame.copy(deep=True)
    out, _ = run(frame, log=log, init_cash=10**6)
    assert list(out["POSITION"]) == [3, 3, 3, 2]
    pd.testing.assert_frame_equal(frame, keep)


def test_order_on_the_first_day_visited_once(source, log):
    out, _ = run(orders(("2023-01-02", 3), ("2023-01-03", 0)), log=log, init_cash=10**6)
    assert list(out["ORDER"]) == [3, 0] and list(out["POSITION"]) == [3, 3]
    assert len([line for line in log.lines if line[1].startswith("[2023-01-02] 종목")]) == 1


@pytest.mark.parametrize("close_on_end", [False, True])
def test_range_of_one_trading_day(source, log, close_on_end):
    out, _ = run(orders(("2023-01-05", 4)), log=log, init_cash=10**6, close_on_end=close_on_end)
    assert list(out["ORDER"]) == [4] and list(out["QTY"]) == [0 if close_on_end else 4]


def test_close_on_end_ignores_the_last_order(source, log):
    (r, p), _ = run(orders(("2023-01-02", 5), ("2023-01-06", 2)), log=log, init_cash=10**6, close_on_end=True,
                    return_position=True)
    assert list(r["QTY"]) == [5, 0, 0, -5] and list(r["ORDER"])[-1] == 2 and len(p) == 0


@pytest.mark.parametrize("form", ["frame", "function"])
def test_range_without_trading_days(source, log, form):
    with pytest.raises(ValueError, match="^해당 날짜의 주식 가격이 존재하지 않음$"):
        if form == "frame":
            run(orders(("2023-01-02", 1)), "2023-01-07", "2023-01-08", log=log)
        else:
            run(flat, "2023-01-07", "2023-01-08", log=log)


@pytest.mark.parametrize(
    "frame",
    [pd.DataFrame({"DATE": pd.to_datetime([]), "ORDER": np.array([], dtype=np.int64)}),
     pd.DataFrame({"DATE": pd.to_datetime([None]), "ORDER": [1]})],
    ids=["empty", "no date"],
)
@pytest.mark.parametrize("dates", [{}, {"start_date": "2023-01-02"}, {"end_date": "2023-01-10"}])
def test_order_frame_without_any_date_needs_both_dates(source, log, frame, dates):
    with pytest.raises(ValueError, match="^주문 데이터프레임에 날짜가 없음: start_date와 end_date를 모두 입력해야 함$"):
        run(frame, log=log, **dates)


# ---- order functions ----

def four(symbol, date, df_result, df_position):
    return 0


def swapped(symbol, df_result, date, df_position, logger):
    return 0


def renamed(symbol, date, df_result, df_position, log):
    return 0


def with_sixth(symbol, date, df_result, df_position, logger, extra=1):
    return 0


class Strategy:
    def order(self, symbol, date, df_result, df_position, logger):
        return 0


@pytest.mark.parametrize(
    "func, message",
    [
        (four, "order 함수의 인수개수가 5 미만"),
        (swapped, "order 함수의 두번째 인수이름이 date 아님"),
        (renamed, "order 함수의 다섯번째 인수이름이 logger 아님"),
        (lambda s, date, df_result, df_position, logger: 0, "order 함수의 첫번째 인수이름이 symbol 아님"),
        (with_sixth, None),
        (Strategy().order, None),
    ],
)
def test_order_function_parameters(source, log, func, message):
    if message is None:
        out, _ = run(func, "2023-01-02", "2023-01-03", log=log)
        assert len(out) == 2
    else:
        with pytest.raises(ValueError) as info:
            run(func, "2023-01-02", "2023-01-03", log=log)
        assert str(info.value) == message


@pytest.mark.parametrize(
    "dates, message",
    [((None, "2023-01-03"), "주문정보가 함수인 경우 반드시 날짜 입력"),
     (("2023-01-02", None), "주문정보가 함수인 경우 반드시 날짜 입력"),
     (("2023-01-05", "2023-01-03"), "시작일이 종료일보다 나중")],
)
def test_order_function_dates(source, log, dates, message):
    with pytest.raises(ValueError) as info:
        run(flat, *dates, log=log)
    assert str(info.value) == message


def test_order_function_sees_the_previous_day(source, log):
    seen = []

    def func(symbol, date, df_result, df_position, logger):
        seen.append((symbol, date, len(df_result), list(df_result.columns), len(df_position), logger))
        return 1 if date == D(2023, 1, 2) else 0

    run(func, "2023-01-02", "2023-01-03", log=log, init_cash=10**6)
    assert seen[0] == (SYM, D(2023, 1, 2), 0, list(solvane.EMPTY_DF_RESULT.columns), 0, log)
    assert seen[1][:3] == (SYM, D(2023, 1, 3), 1) and seen[1][4] == 1
    assert type(seen[1][1]) is dt.date


@pytest.mark.parametrize("end, line", [("2023-01-13", "종료일 수정: 2023-01-13 -> 2023-01-10"), ("2023-01-10", None)])
def test_end_date_corrected_to_the_last_trading_day(source, log, end, line):
    (r, p), _ = run(lambda symbol, date, df_result, df_position, logger: 1 if date.day == 2 else 0, "2023-01-02", end,
                    log=log, init_cash=10**6, close_on_end=True, return_position=True)
    assert (line in [m for _, m in log.lines]) if line else not any("종료일 수정" in m for _, m in log.lines)
    assert list(r["QTY"])[-1] == -1 and len(p) == 0


@pytest.mark.parametrize("value, got", [(np.int64(1), "numpy.int64"), (None, "NoneType"), (True, "bool")])
def test_order_function_answer_of_another_type(source, log, value, got):
    with pytest.raises(TypeError) as info:
        run(lambda symbol, date, df_result, df_position, logger: value, "2023-01-02", "2023-01-03", log=log)
    assert str(info.value) == f"Argument 'order' has incorrect type (expected int, got {got})"


def test_replaced_update_gets_keywords(source, log, monkeypatch):
    original = solvane.backtest_update_stock_daily
    seen = []

    def spy(**kwargs):
        seen.append(kwargs)
        return original(**kwargs)

    frame = orders(("2023-01-03", 2), ("2023-01-06", -1))
    expected, _ = run(frame, log=log, init_cash=10**6, broker_fee_percent=0.1, return_position=True)
    monkeypatch.setattr(solvane, "backtest_update_stock_daily", spy)
    got, _ = run(frame, log=log, init_cash=10**6, broker_fee_percent=0.1, return_position=True)
    keys = ["symbol", "order", "date", "df_result", "df_position", "init_cash", "trade_close", "allow_loan",
            "broker_fee_percent", "exchange_fee_percent", "trade_tax_percent", "slippage_tick", "use_notadj", "logger"]
    assert [sorted(k) for k in seen] == [sorted(keys)] * 2
    assert [(k["date"], k["order"], k["trade_close"]) for k in seen] == [(DAYS[1], 2, False), (DAYS[3], -1, False)]
    assert type(seen[0]["date"]) is pd.Timestamp and type(seen[0]["broker_fee_percent"]) is float
    for a, b in zip(got, expected):
        pd.testing.assert_frame_equal(a, b, check_exact=True)


def test_order_function_adding_a_column(source, log):
    # the run goes on from the changed frame; its rows are appended to it without other warnings
    def func(symbol, date, df_result, df_position, logger):
        df_result["NOTE"] = "n"
        return 1

    out, caught = run(func, "2023-01-02", "2023-01-06", log=log, init_cash=10**6)
    assert [c for _, c in caught] == [solvane.TarnicUpperLimit]
    assert list(out.columns)[-1] == "NOTE" and list(out["POSITION"]) == [1, 1, 2, 3]
    assert list(out["NOTE"]) == ["n", "n", "n", np.nan]


@pytest.mark.parametrize("form", ["frame", "function"])
def test_price_dates_of_another_unit(source, log, form):
    source.frames[SYM] = source.frames[SYM].astype({"DATE": "datetime64[s]"})
    order = orders(("2023-01-02", 1), ("2023-01-05", 1)) if form == "frame" else flat
    out, _ = run(order, "2023-01-02", "2023-01-05", log=log, init_cash=10**6)
    assert list(out["DATE"]) == DAYS[:3]


@pytest.mark.parametrize("flag", ["allow_loan", "use_notadj", "close_on_end"])
def test_flags_are_asked_where_they_are_used(source, log, flag):
    # a flag whose truth cannot be told: no error before the run reaches a use of it
    with pytest.raises(ValueError, match="^order 인수는 데이터프레임이나 함수이어야 함$"):
        run("no orders", log=log, **{flag: np.array([True, True])})


# ---- the run's own days and a day update in place of the module's own ----

@pytest.fixture(params=["own", "wrapped"])
def path(request, source, monkeypatch):
    """The run's own days, or a plain wrapper in place of the day update, as a user may put one
    there: the run then calls that name for every day it updates."""
    if request.param == "wrapped":
        update = solvane.backtest_update_stock_daily
        monkeypatch.setattr(solvane, "backtest_update_stock_daily", lambda *args, **kwargs: update(*args, **kwargs))
    return request.param


INT64_MAX = 2**63 - 1
# The most shares that INT64_MAX buys at the 2nd's close of 70,000; at 70,100 (a tick of
# slippage) they cost more than int64 holds.
HUGE = INT64_MAX // 70_000


@pytest.mark.parametrize(
    "slippage_tick, allow_loan, outcome",
    [(0, False, (HUGE, 65_807)),
     # beyond int64 and beyond the cash: refused as a loan, the cash compared exactly
     (1, False, (0, INT64_MAX)),
     (1, True, OverflowError)],  # allowed, the trade goes through and leaves int64
)
def test_a_trade_beyond_int64_with_slippage(path, log, slippage_tick, allow_loan, outcome):
    args = (orders(("2023-01-02", HUGE)), "2023-01-02", "2023-01-02")
    settings = dict(init_cash=INT64_MAX, slippage_tick=slippage_tick, allow_loan=allow_loan)
    if outcome is OverflowError:
        with pytest.raises(OverflowError):
            run(*args, log=log, **settings)
        return
    out, caught = run(*args, log=log, **settings)
    assert (list(out["ORDER"]), list(out["QTY"]), list(out["CASH"])) == ([HUGE], [outcome[0]], [outcome[1]])
    assert caught == ([] if outcome[0] else [("융자 금지 오류: 매매가능 현금 미보유", TarnicNotAllowLoan)])


def test_a_replaced_starting_cash_that_is_no_int(path, log, monkeypatch):
    monkeypatch.setattr(solvane, "calc_init_cash_from_df_result", lambda df_result: 1.5)
    with pytest.raises(TypeError, match="^Expected int, got float$"):
        run(orders(("2023-01-02", 1), ("2023-01-05", -1)), log=log, init_cash=10**6)


# ---- price frames and loggers that user code changes while the backtest reads them ----

def keep_first_row(frame):
    """Drops every row of `frame` but the first, in place (pandas 3.1 deprecates `inplace` for it;
    pandas before 4 keeps it)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        frame.drop(frame.index[1:], inplace=True)


def three_days_of_prices():
    days = pd.to_datetime(["2023-01-02", "2023-01-03", "2023-01-04"])
    return pd.DataFrame({"DATE": days, "SYMBOL": pd.array(["005930"] * 3, dtype="string"), "OPEN": 100,
                         "HIGH": 100, "LOW": 100, "CLOSE": np.int64(100), "VOLUME": 1, "CLOSE_NOTADJ": 100,
                         "CHG_TYPE": 2})


def shortened_by_the_order_function(prices, monkeypatch):
    monkeypatch.setattr(solvane, "_get_stock_symbols", lambda: {"005930"})

    def order(symbol, date, df_result, df_position, logger):
        if len(prices) > 1:
            keep_first_row(prices)
        return 0

    return lambda: solvane.backtest_stock_daily("005930", order, "2023-01-02", "2023-01-04", init_cash=1000)


def shortened_by_the_stock_list(prices, monkeypatch):
    calls = []

    def symbols():
        calls.append(1)
        if len(calls) == 2:  # asked again on the first day, after the run read the price dates
            keep_first_row(prices)
        return {"005930"}

    monkeypatch.setattr(solvane, "_get_stock_symbols", symbols)
    orders = pd.DataFrame({"DATE": prices["DATE"], "ORDER": np.array([1, 1, 1], dtype=np.int64)})
    return lambda: solvane.backtest_stock_daily("005930", orders, init_cash=10**6)


def shortened_by_a_row_label(prices, monkeypatch):
    monkeypatch.setattr(solvane, "_get_stock_symbols", lambda: {"005930"})
    done = []

    class Label:  # compared while the update looks for the last row's label
        def __init__(self, i):
            self.i = i

        def __hash__(self):
            return self.i

        def __eq__(self, other):
            if isinstance(other, int) and not done:
                done.append(1)
                keep_first_row(prices)
            return self is other

    prices.index = pd.Index([Label(0), Label(1), Label(2)], dtype=object)
    return lambda: solvane.backtest_update_stock_daily("005930", 0, "2023-01-04", init_cash=1000)


@pytest.mark.parametrize("shortened", [shortened_by_the_order_function, shortened_by_the_stock_list,
                                       shortened_by_a_row_label])
def test_a_price_frame_shortened_while_it_is_read_is_refused(monkeypatch, shortened):
    prices = three_days_of_prices()
    monkeypatch.setattr(solvane, "daily_stock", lambda symbol, start, end: prices)
    run = shortened(prices, monkeypatch)
    with pytest.raises(ValueError, match="the price frame changed while it was read: row 1 of 1"):
        run()


LOGGER_CACHE_REPLACED = """
    import logging
    import numpy as np, pandas as pd
    from tarnic.analysis.stock.backtest import solvane

    days = pd.to_datetime(["2023-01-02", "2023-01-03", "2023-01-04"])
    prices = pd.DataFrame({"DATE": days, "SYMBOL": pd.array(["005930"] * 3, dtype="string"), "OPEN": 100,
                           "HIGH": 100, "LOW": 100, "CLOSE": np.int64(100), "VOLUME": 1, "CLOSE_NOTADJ": 100,
                           "CHG_TYPE": 2})
    solvane.daily_stock = lambda symbol, start, end: prices
    solvane._get_stock_symbols = lambda: {"005930"}
    logger = logging.getLogger("cache-replaced")
    logger.setLevel(logging.INFO)

    class Key:  # hashes as logging.INFO; compared, it puts another cache in place of the one searched
        def __hash__(self):
            return 20
        def __eq__(self, other):
            logger.__dict__["_cache"] = {}
            [bytearray(64) for _ in range(1000)]
            return False

    logger.__dict__["_cache"] = {Key(): True}
    solvane.backtest_update_stock_daily("005930", 0, "2023-01-02", init_cash=1000, logger=logger)
    print("done")
"""


def test_a_logger_cache_replaced_while_it_is_searched():
    """Under Python's debug allocator, which makes a freed object's memory unusable."""
    import os
    import subprocess
    import sys
    import textwrap

    from tests.support.testenv import PACKAGE_PATH, ROOT

    env = {k: v for k, v in os.environ.items() if not k.startswith("TARNIC_")}
    env.update(PYTHONMALLOC="debug", PYTHONPATH=os.pathsep.join([str(PACKAGE_PATH), str(ROOT)]))
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(LOGGER_CACHE_REPLACED)], capture_output=True,
                            text=True, env=env, timeout=60)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip().endswith("done")
