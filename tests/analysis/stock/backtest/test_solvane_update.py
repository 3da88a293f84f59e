"""Bringing a stock up to a date: `backtest_update_stock_daily` over a small synthetic stock."""
import datetime as dt
import logging
import math
import warnings

import numpy as np
import pandas as pd
import pytest

from tarnic.analysis.stock.backtest import solvane
from tarnic.analysis.stock.backtest.ordwork import handle_stock_split
from tarnic.types import TarnicInvalidSymbol, TarnicLowerLimit, TarnicUpperLimit
from tests.support import backtest_random as br

SYM = br.SYMBOL
D = dt.date


def update(*args, log, **kwargs):
    """The update with every warning recorded: (result, warnings)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = solvane.backtest_update_stock_daily(*args, logger=log, **kwargs)
    return out, [(str(w.message), w.category) for w in caught]


def first(date="2023-01-02", order=10, log=None, **kwargs):
    (r, p), _ = update(SYM, order, date, log=log, init_cash=2_000_000, **kwargs)
    return r, p


def test_first_call_writes_the_target_day(source, log):
    (r, p), caught = update(SYM, 10, "2023-01-02", log=log, init_cash=1_000_000)
    assert caught == []
    assert list(r["DATE"]) == [pd.Timestamp("2023-01-02")] and list(r["ORDER"]) == [10]
    assert list(p["QTY"]) == [10]
    assert source.calls == [(SYM, D(2023, 1, 2), D(2023, 1, 2))]


def test_first_call_on_a_day_without_trading(source, log):
    with pytest.raises(ValueError, match="^해당 날짜의 주식 가격이 존재하지 않음$"):
        update(SYM, 10, "2023-01-04", log=log)


@pytest.mark.parametrize("target", ["2023-01-02", "2022-12-30"])
def test_target_not_after_the_last_result_day(source, log, target):
    r, p = first(log=log)
    with pytest.raises(ValueError, match="^date 값이 과거임$"):
        update(SYM, 1, target, r, p, log=log)


def test_days_up_to_the_target_are_replayed(source, log):
    r, p = first(log=log)
    source.calls.clear()
    (r, p), _ = update(SYM, 5, "2023-01-06", r, p, log=log)
    assert [d.strftime("%m-%d") for d in r["DATE"]] == ["01-02", "01-03", "01-05", "01-06"]
    assert list(r["ORDER"]) == [10, 0, 0, 5]
    assert list(r["POSITION"]) == [10, 10, 10, 15]
    assert list(r.index) == [0, 1, 2, 3]
    # one request, from the last result day to the target day
    assert source.calls == [(SYM, D(2023, 1, 2), D(2023, 1, 6))]


def test_target_without_trading_drops_the_order(source, log):
    r, p = first(log=log)
    (r, p), caught = update(SYM, 5, "2023-01-04", r, p, log=log, trade_close=True)
    assert caught == []
    # only the 3rd is replayed: order 0, and the closing applies on it
    assert list(r["ORDER"]) == [10, 0] and list(r["QTY"]) == [10, -10]
    assert len(p) == 0


def test_trade_close_only_on_the_last_replayed_day(source, log):
    r, p = first(log=log)
    (r, _), _ = update(SYM, 0, "2023-01-06", r, p, log=log, trade_close=True)
    assert list(r["QTY"]) == [10, 0, 0, -10]
    assert [line for line in log.lines if "정리 매매" in line[1]] == [("INFO", "정리 매매: 주문수량 무시하고 잔고 매도")]


def test_trade_close_on_a_lower_limit_day(source, log):
    r, p = first(log=log)
    (r, _), caught = update(SYM, 0, "2023-01-05", r, p, log=log, trade_close=True)
    assert caught == [] and list(r["QTY"]) == [10, 0, -10]


@pytest.mark.parametrize(
    "date, order, refused",
    [
        ("2023-01-03", 5, ("상한가 주식 종목 단축코드: 005930", TarnicUpperLimit)),
        ("2023-01-03", -5, None),
        ("2023-01-05", -5, ("하한가 주식 종목 단축코드: 005930", TarnicLowerLimit)),
        ("2023-01-05", 5, None),
    ],
)
def test_limit_days(source, log, date, order, refused):
    r, p = first(log=log)
    (r, _), caught = update(SYM, order, date, r, p, log=log)
    if refused:
        assert caught == [refused]
        category = refused[1].__name__
        assert (("WARNING", f"[{date}] <{category}> {refused[0]}") in log.lines)
        assert (r["ORDER"].iloc[-1], r["QTY"].iloc[-1]) == (0, 0)
    else:
        assert caught == [] and r["QTY"].iloc[-1] == order


def test_starting_cash_comes_from_a_non_empty_result(source, log):
    r, p = first(log=log)
    (r2, _), _ = update(SYM, 0, "2023-01-03", r, p, log=log, init_cash=5)
    assert r2["CASH"].iloc[-1] == r["CASH"].iloc[-1]
    # an empty result frame keeps the argument
    (r3, _), _ = update(SYM, 0, "2023-01-03", r.iloc[:0], None, log=log, init_cash=5)
    assert list(r3["CASH"]) == [5]


@pytest.mark.parametrize(
    "value, error",
    [(1.0, "Expected int, got float"),
     (None, "Argument 'init_cash' has incorrect type (expected int, got NoneType)")],
)
def test_starting_cash_of_another_type(source, log, monkeypatch, value, error):
    r, p = first(log=log)
    monkeypatch.setattr(solvane, "calc_init_cash_from_df_result", lambda df: value)
    with pytest.raises(TypeError) as info:
        update(SYM, 0, "2023-01-03", r, p, log=log)
    assert str(info.value) == error


@pytest.mark.parametrize("return_logger", [False, True])
@pytest.mark.parametrize("with_frames", [False, True])
def test_invalid_code(source, log, return_logger, with_frames):
    r, p = first(log=log) if with_frames else (None, None)
    source.calls.clear()
    out, caught = update("999999", 3, "2023-01-05", r, p, log=log, return_logger=return_logger)
    assert caught == [("존재하지 않는 주식 종목 단축코드: 999999", TarnicInvalidSymbol)]
    assert log.lines[-1] == ("WARNING", "[2023-01-05] <TarnicInvalidSymbol> 존재하지 않는 주식 종목 단축코드: 999999")
    assert source.calls == []
    assert len(out) == (3 if return_logger else 2)
    if return_logger:
        assert out[2] is log
    if with_frames:
        assert out[0] is not r and out[1] is not p
        pd.testing.assert_frame_equal(out[0], r)
        pd.testing.assert_frame_equal(out[1], p)
    else:
        assert len(out[0]) == 0 and list(out[0].columns) == list(solvane.EMPTY_DF_RESULT.columns)
        assert out[1] is None


def test_invalid_code_with_a_past_date(source, log):
    r, p = first(log=log)
    with pytest.raises(ValueError, match="^date 값이 과거임$"):
        update("999999", 3, "2023-01-02", r, p, log=log)


@pytest.mark.parametrize("order", [True, np.int64(3)])
def test_order_of_another_type(source, log, order):
    with pytest.raises(TypeError, match="^Argument 'order' has incorrect type"):
        update(SYM, order, "2023-01-02", log=log)


def test_unadjusted_close(source, log):
    r, _ = first(log=log, use_notadj=True)
    assert list(r["PRICE"]) == [140_000]


def test_caller_frames_unchanged(source, log):
    r, p = first(log=log)
    keep = r.copy(deep=True), p.copy(deep=True)
    update(SYM, -4, "2023-01-06", r, p, log=log)
    with pytest.raises(ValueError):
        update(SYM, -4, "2023-01-02", r, p, log=log)
    pd.testing.assert_frame_equal(r, keep[0], check_exact=True)
    pd.testing.assert_frame_equal(p, keep[1], check_exact=True)


def test_chained_days_equal_one_replay(source, log):
    r, p = first(log=log)
    (a, pa), _ = update(SYM, 0, "2023-01-03", r, p, log=log)
    (a, pa), _ = update(SYM, 0, "2023-01-05", a, pa, log=log)
    (a, pa), _ = update(SYM, -3, "2023-01-06", a, pa, log=log)
    (b, pb), _ = update(SYM, -3, "2023-01-06", r, p, log=log)
    pd.testing.assert_frame_equal(a, b, check_exact=True)
    pd.testing.assert_frame_equal(pa, pb, check_exact=True)


def test_first_call_closing_follows_the_labels(source, log, monkeypatch):
    # without a result row the price frame is used as returned: the closing applies to the row
    # labelled with the last row's number
    relabelled = br.rows_price_frame(br.HAND_ROWS[:1]).set_axis([5])
    monkeypatch.setattr(solvane, "daily_stock", lambda s, a, b: relabelled)
    held = first(log=log)[1]
    (r, _), _ = update(SYM, 0, "2023-01-02", None, held, log=log, trade_close=True)
    assert list(r["QTY"]) == [0]


def test_split_parcels_feed_the_next_day(source, log):
    r, p = first(log=log)
    (r, p), _ = update(SYM, 0, "2023-01-03", r, p, log=log, trade_close=False)
    split = handle_stock_split(5, p)
    (r2, p2), _ = update(SYM, 0, "2023-01-05", r, split, log=log)
    assert r2["POSITION"].iloc[-1] == 50 and r2["AVG_PRICE"].iloc[-1] == 70_000 / 5
    assert list(p2["QTY"]) == [50] and list(p2["TRADE_PRICE"]) == [14_000]


def test_position_frame_with_other_columns(source, log):
    r, p = first(log=log)
    p = p.assign(NOTE="x")
    with pytest.raises(ValueError, match="^포지션 데이터프레임의 열은 DF_POSITION_INFO의 열과 같아야 함$"):
        update(SYM, 0, "2023-01-03", r, p, log=log)


def test_replaced_one_day_update_gets_keywords(source, log, monkeypatch):
    original = solvane._backtest_update_stock_daily
    seen = []

    def spy(**kwargs):
        seen.append(kwargs)
        return original(**kwargs)

    r, p = first(log=log)
    expected, _ = update(SYM, 5, "2023-01-06", r, p, log=log)
    monkeypatch.setattr(solvane, "_backtest_update_stock_daily", spy)
    got, _ = update(SYM, 5, "2023-01-06", r, p, log=log)
    assert [sorted(k) for k in seen] == [sorted(
        ["symbol", "order", "date_dt", "price", "df_result", "df_position", "init_cash", "trade_close", "allow_loan",
         "broker_fee_percent", "exchange_fee_percent", "trade_tax_percent", "slippage_tick", "logger"])] * 3
    assert [k["order"] for k in seen] == [0, 0, 5]
    assert [k["date_dt"] for k in seen] == [D(2023, 1, 3), D(2023, 1, 5), D(2023, 1, 6)]
    assert seen[0]["df_result"] is not r  # a copy: the caller's frame is not handed on
    for a, b in zip(got, expected):
        pd.testing.assert_frame_equal(a, b, check_exact=True)


def test_new_logger_from_arguments(source, tmp_path):
    path = tmp_path / "bt.log"
    out = solvane.backtest_update_stock_daily(SYM, 1, "2023-01-02", init_cash=10**6, logname="solvane-update-new",
                                              logpath=str(path), loglevel=logging.WARNING, return_logger=True)
    logger = out[2]
    try:
        assert logger.name == "solvane-update-new" and logger.level == logging.WARNING
    finally:
        for h in list(logger.handlers):
            logger.removeHandler(h)
            h.close()


@pytest.mark.parametrize("error", [AttributeError, KeyboardInterrupt, MemoryError])
def test_probing_a_replaced_logger_method(source, log, monkeypatch, error):
    # Whether the logger's methods are logging's own is read from their __qualname__: one
    # without it is a replaced method, called as it is; an interruption or MemoryError on the
    # way goes out.
    class Replaced:
        def __getattr__(self, name):
            raise error(name)

        def __call__(self, level):
            return True

    monkeypatch.setattr(logging.Logger, "isEnabledFor", Replaced())
    if error is AttributeError:
        (r, p), _ = update(SYM, 10, "2023-01-02", log=log, init_cash=1_000_000)
        assert list(p["QTY"]) == [10] and len(log.lines) == 1
    else:
        with pytest.raises(error, match="^__qualname__$"):
            update(SYM, 10, "2023-01-02", log=log, init_cash=1_000_000)


@pytest.mark.parametrize("note, error", [(0.5, None), (1, "Cannot convert non-finite values")])
def test_result_frame_with_another_column(source, log, note, error):
    # each replayed row is appended by name and cast back to the frame's dtypes on its own day:
    # a column that cannot take the row's missing value fails on the first day, before its line
    r, p = first(log=log)
    log.lines.clear()
    given = r.assign(NOTE=note)
    if error:
        with pytest.raises(ValueError, match=error):
            update(SYM, 0, "2023-01-06", given, p, log=log)
        assert log.lines == []
        return
    (r2, _), caught = update(SYM, -2, "2023-01-06", given, p, log=log)
    assert caught == [] and list(r2.columns) == list(given.columns) and len(log.lines) == 3
    assert r2["NOTE"].iloc[0] == 0.5 and r2["NOTE"].iloc[1:].isna().all()
    assert list(r2["POSITION"]) == [10, 10, 10, 8] and str(r2["SYMBOL"].dtype) == "string"


def test_price_dates_of_another_unit(source, log):
    source.frames[SYM] = source.frames[SYM].astype({"DATE": "datetime64[s]"})
    r, p = first(log=log)
    (r, _), _ = update(SYM, 0, "2023-01-05", r, p, log=log)
    assert list(r["DATE"]) == [pd.Timestamp("2023-01-02"), pd.Timestamp("2023-01-03"), pd.Timestamp("2023-01-05")]


@pytest.mark.parametrize(
    "column, cast, value, error",
    [("CLOSE", "float64", np.nan, ValueError),         # a missing close
     ("CHG_TYPE", "Int64", pd.NA, TypeError)],         # a missing price-change code
)
def test_unusable_price_fails_on_its_day(source, log, column, cast, value, error):
    frame = source.frames[SYM].astype({column: cast})
    frame.loc[3, column] = value  # 2023-01-06
    source.frames[SYM] = frame
    r, p = first(log=log)
    log.lines.clear()
    with pytest.raises(error):
        update(SYM, 0, "2023-01-09", r, p, log=log)
    # the days before it have been settled and logged
    assert [m[:12] for _, m in log.lines] == ["[2023-01-03]", "[2023-01-05]"]


@pytest.mark.parametrize("target", ["2023-01-04", "2023-01-03"])
def test_order_beyond_int64_that_is_dropped(source, log, target):
    # not a trading day, or an upper-limit day: the order never reaches the day's settlement
    r, p = first(log=log)
    (r2, _), _ = update(SYM, 2**70, target, r, p, log=log)
    assert list(r2["ORDER"]) == [10, 0]


# ---- cost checks ----

@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"broker_fee_percent": -50.0}, "증권사 수수료율이 음수"),
        ({"exchange_fee_percent": -0.1}, "유관기관 수수료율이 음수"),
        ({"trade_tax_percent": -0.1}, "증권양도세율이 음수"),
        ({"broker_fee_percent": math.nan}, "증권사 수수료율이 숫자가 아님"),
        ({"exchange_fee_percent": math.nan}, "유관기관 수수료율이 숫자가 아님"),
        ({"trade_tax_percent": math.nan}, "증권양도세율이 숫자가 아님"),
        ({"broker_fee_percent": -1.0, "trade_tax_percent": math.nan}, "증권사 수수료율이 음수"),
        ({"broker_fee_percent": math.inf}, "증권사 수수료율이 무한대"),
        ({"exchange_fee_percent": math.inf}, "유관기관 수수료율이 무한대"),
        ({"trade_tax_percent": math.inf}, "증권양도세율이 무한대"),
        ({"trade_tax_percent": -math.inf}, "증권양도세율이 음수"),
        ({"slippage_tick": -1}, "슬리피지 호가단위 수가 음수"),
        ({"slippage_tick": -(2**70)}, "슬리피지 호가단위 수가 음수"),
        ({"slippage_tick": -1, "trade_tax_percent": math.inf}, "증권양도세율이 무한대"),
    ],
)
def test_cost_checks_come_before_any_work(source, log, kwargs, message):
    with pytest.raises(ValueError) as info:
        first(log=log, **kwargs)
    assert str(info.value) == message
    assert source.calls == [] and log.lines == []


# ---- frames that are not what they claim ----

class Longer(pd.DataFrame):
    """Claims more rows than its columns hold."""

    def __len__(self):
        return super().__len__() + 1000


@pytest.mark.parametrize("which", ["result", "position", "prices"])
def test_frame_longer_than_its_columns_is_refused(source, log, monkeypatch, which):
    r, p = first(log=log)
    if which == "result":
        r = Longer(r)
    elif which == "position":
        p = Longer(p)
    else:
        daily = source.daily_stock
        monkeypatch.setattr(solvane, "daily_stock", lambda *args: Longer(daily(*args)))
    with pytest.raises(ValueError, match=r"holds \d+ values where the frame has 10\d\d rows"):
        update(SYM, 1, "2023-01-05", r, p, log=log)


def test_a_frame_whose_columns_give_no_lists_is_refused(source, log):
    r, p = first(log=log)
    odd = br.frame_class_with_columns(tolist=lambda self: tuple(pd.Series.tolist(self)))
    with pytest.raises(TypeError, match="tolist"):
        update(SYM, 1, "2023-01-05", odd(r), p, log=log)


@pytest.mark.parametrize("view", [lambda df: df.iloc[::2], lambda df: df.iloc[::-1]], ids=["step", "reversed"])
@pytest.mark.parametrize("which", ["result", "position"])
def test_stepped_or_reversed_frames_are_read_like_any_frame(source, log, view, which):
    r, p = first(log=log)
    (r, p), _ = update(SYM, 5, "2023-01-06", r, p, log=log)
    assert len(r) == 4 and len(p) == 2
    frames = {"result": r, "position": p}
    frames[which] = view(frames[which])
    (got_r, got_p), _ = update(SYM, -12, "2023-01-09", frames["result"], frames["position"], log=log)
    (want_r, want_p), _ = update(SYM, -12, "2023-01-09", frames["result"].copy(), frames["position"].copy(), log=log)
    pd.testing.assert_frame_equal(got_r, want_r, check_exact=True)
    pd.testing.assert_frame_equal(got_p, want_p, check_exact=True)


def test_fractional_money_in_a_result_frame(source, log):
    r, p = first(log=log)
    r = r.astype({"CASH": "float64"})
    r.loc[0, "CASH"] = 1_000.5
    with pytest.raises(ValueError, match=r"^정수가 아닌 값: .*1000\.5"):
        update(SYM, 0, "2023-01-03", r, p, log=log)


def test_missing_date_in_a_result_frame(source, log):
    r, p = first(log=log)
    (r, p), _ = update(SYM, 0, "2023-01-03", r, p, log=log)
    r.loc[0, "DATE"] = pd.NaT
    with pytest.raises(ValueError, match="^df_result의 DATE 열에 날짜가 없는 행이 있음$"):
        update(SYM, 0, "2023-01-05", r, p, log=log)


def str_dtype():
    """pandas' str dtype (pandas 3's texts), where this pandas has it without pyarrow."""
    try:
        return pd.StringDtype("python", na_value=np.nan)
    except TypeError:  # pandas 2.2
        return None


@pytest.mark.parametrize("unit", ["s", "us"])
@pytest.mark.parametrize("text", [object, "string", str_dtype()], ids=["object", "string", "str"])
def test_frames_made_the_pandas_3_way_are_taken_as_their_pandas_2_equivalents(source, log, unit, text):
    if text is None:
        pytest.skip("no str dtype on this pandas")
    r, p = first(log=log)
    r["NOTE"] = pd.Series(["a"], dtype=object)  # a column of its own: the frame is carried
    (expected_r, expected_p), _ = update(SYM, -3, "2023-01-05", r, p, log=log)

    def pandas_3_way(frame):
        made = frame.astype({"DATE": f"datetime64[{unit}]", "SYMBOL": text})
        return made.astype({"NOTE": text}) if "NOTE" in made else made

    (got_r, got_p), _ = update(SYM, -3, "2023-01-05", pandas_3_way(r), pandas_3_way(p), log=log)
    if isinstance(text, str):  # a "string" column of its own is one on pandas 2 too
        expected_r = expected_r.astype({"NOTE": "string"})
    pd.testing.assert_frame_equal(got_r, expected_r, check_exact=True)
    pd.testing.assert_frame_equal(got_p, expected_p, check_exact=True)
    assert got_r["DATE"].dtype == "datetime64[ns]" and got_p["DATE"].dtype == "datetime64[ns]"


@pytest.mark.parametrize("which", ["result", "position"])
def test_a_date_beyond_nanoseconds_in_a_frame_is_refused(source, log, which):
    r, p = first(log=log)
    frames = {"result": r, "position": p}
    frame = frames[which].astype({"DATE": "datetime64[s]"})
    frame.loc[0, "DATE"] = np.datetime64("3000-01-01", "s")
    frames[which] = frame
    with pytest.raises(ValueError) as info:
        update(SYM, 1, "2023-01-05", frames["result"], frames["position"], log=log)
    assert str(info.value) == "날짜 열 'DATE'에 datetime64[ns] 범위 밖의 날짜 포함"
