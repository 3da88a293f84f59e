"""Random portfolios: the native portfolio backtest against the reference model, and the rules that
hold for every run of either.

Several synthetic stocks share one calendar, some with trading halts, a late listing or an early
delisting; the orders repeat codes, name unknown ones, sell more than is held and buy more than
the shared cash allows. Engine and model must give the same frames (exactly, dtypes included),
warnings and log lines.
"""
import contextlib
import logging

import numpy as np
import pandas as pd
import pytest

from tests.support import portfolio_random as pr

POOL = ["000660", "035720", "012450", "086520", "263750"]
SEEDS = range(10)


def portfolio(rng, n_days):
    symbols = [pr.CALENDAR_SYMBOL] + [str(s) for s in rng.choice(POOL, int(rng.integers(1, 4)), replace=False)]
    others = symbols[1:]
    late = [s for s in others if rng.random() < 0.3]
    early = [s for s in others if s not in late and rng.random() < 0.3]
    return pr.price_frames(rng, symbols, n_days=n_days, halt_rate=float(rng.choice([0.0, 0.03, 0.08])),
                           late=late, early=early)


def both(monkeypatch, frames):
    engine, model = pr.Implementation("engine"), pr.Implementation("reference")
    for impl in (engine, model):
        impl.install(monkeypatch, pr.br.PriceSource(frames))
    return engine, model


def compare(monkeypatch, frames, name, run, on_books=False):
    """Engine and model give the same; with `on_books`, the engine's full run kept every day on
    its books."""
    engine, model = both(monkeypatch, frames)
    seen = pr.observe(name + "-engine", lambda lg: run(engine, lg))
    if on_books:
        pr.assert_kept_on_books(engine)
    pr.assert_same(seen, pr.observe(name + "-model", lambda lg: run(model, lg)))


def frame_run_case(seed):
    rng = np.random.default_rng(5000 + seed)
    frames = portfolio(rng, int(rng.integers(30, 90)))
    df_order = pr.random_order_frame(rng, frames, int(rng.integers(5, 50)))
    settings = pr.random_settings(rng, frames)
    days = frames[pr.CALENDAR_SYMBOL]["DATE"]
    dates = {}
    if rng.random() < 0.5:
        lo, hi = sorted(rng.choice(len(days), 2, replace=False))
        dates = {"start_date": days.iloc[lo].strftime("%Y%m%d"), "end_date": days.iloc[hi].date()}
    return frames, df_order, dates, settings


def function_run_case(seed):
    rng = np.random.default_rng(6000 + seed)
    frames = portfolio(rng, int(rng.integers(20, 70)))
    settings = pr.random_settings(rng, frames)
    days = frames[pr.CALENDAR_SYMBOL]["DATE"]
    start, end = days.iloc[0].date(), days.iloc[-1].date() + pd.Timedelta(days=int(rng.integers(0, 3)))
    return frames, start, end, settings


@pytest.mark.parametrize("seed", SEEDS)
def test_order_frames(monkeypatch, seed):
    frames, df_order, dates, settings = frame_run_case(seed)

    def run(impl, logger):
        return impl.backtest_stock_port_daily(df_order, **dates, **settings, return_position=True, logger=logger)

    compare(monkeypatch, frames, f"port-frames-{seed}", run, on_books=True)


@pytest.mark.parametrize("seed", SEEDS)
def test_order_functions(monkeypatch, seed):
    frames, start, end, settings = function_run_case(seed)

    def run(impl, logger):
        return impl.backtest_stock_port_daily(pr.random_order_func(seed, frames), start, end, **settings,
                                              return_position=True, return_logger=True, logger=logger)

    compare(monkeypatch, frames, f"port-functions-{seed}", run, on_books=True)


@pytest.mark.parametrize("seed", range(6))
def test_day_by_day(monkeypatch, seed):
    """The day update called directly, on days of the calendar and beside it, some closing."""
    rng = np.random.default_rng(7000 + seed)
    frames = portfolio(rng, 40)
    settings = pr.random_settings(rng, frames)
    settings.pop("close_on_end")
    days = list(frames[pr.CALENDAR_SYMBOL]["DATE"])
    picked = sorted(set(rng.choice(len(days), 18, replace=False).tolist()))
    # the day after a trading day may be a holiday or a weekend
    targets = sorted({days[i] + pd.Timedelta(days=int(rng.integers(0, 2) if rng.random() < 0.2 else 0))
                      for i in picked})
    closing = {t for t in targets if rng.random() < 0.1}

    def run(impl, logger):
        func = pr.random_order_func(seed, frames, order_rate=0.7)
        state, history = (None, None), []
        for target in targets:
            pairs = func(target.date(), state[0] or {}, state[1] or {}, logger)
            pairs = [] if pairs is None else list(pairs)
            try:
                state = impl.backtest_update_stock_port_daily(pairs, target, *state, **settings,
                                                              trade_close=target in closing, logger=logger)
            except ValueError as error:  # an ordered stock without a price on the day
                history.append(str(error))
                continue
            history.append(state)
        return history

    compare(monkeypatch, frames, f"port-days-{seed}", run)


# ---- rules that hold for every run, checked on either implementation ----

@pytest.mark.parametrize("seed", range(6))
def test_rules_of_every_run(port, monkeypatch, seed):
    frames, df_order, dates, settings = frame_run_case(seed)
    port.install(monkeypatch, pr.br.PriceSource(frames))
    outcome, _, _ = pr.observe(f"port-rules-{seed}", lambda lg: port.backtest_stock_port_daily(
        df_order, **dates, **settings, return_position=True, logger=lg))
    if isinstance(outcome[0], type):
        assert outcome == (ValueError, "해당 날짜의 주식 가격이 존재하지 않음")  # an order on a halted day
        return
    results, positions = outcome
    total = results.pop("TOTAL")
    assert list(results) == list(positions)
    calendar = list(total["DATE"])
    assert calendar == sorted(set(calendar))
    init_cash = settings["init_cash"]
    if not results:  # no order went through the code checks
        assert set(total["CASH"]) == {init_cash}
        return
    cash = sum(frame["CASH"].to_numpy() for frame in results.values()) + init_cash
    assert list(total["CASH"]) == list(cash)
    for code, frame in results.items():
        assert list(frame["DATE"]) == calendar, code
        assert frame["POSITION"].iloc[-1] == positions[code]["QTY"].sum(), code
        if settings["close_on_end"]:
            assert frame["POSITION"].iloc[-1] == 0, code
    if not settings["allow_loan"]:
        assert (total["CASH"] >= 0).all()
    assert (total["HIGHWATERMARK"] >= max(init_cash, 0)).all()
    assert (total["DRAWDOWN"] == total["HIGHWATERMARK"] - total["TOTAL_VALUE"]).all()


def meddling(seed, frames):
    """An order function that also changes what it is shown, as an order function may: a stock's
    cash, a lot, a new column, the total's cash, an entry of the dictionary, a frame of an earlier
    day kept and changed later. Each change on a day of its own, in an order that depends on the
    seed."""
    rng = np.random.default_rng(seed)
    inner = pr.random_order_func(seed, frames, order_rate=0.7)
    changes = ["cash", "lot", "total", "replace"]
    days = dict(zip(rng.permutation(changes), (6, 12, 18, 24)))
    days["keep"], days["change kept"], days["column"] = 9, 27, 30
    count = [0]
    kept = []

    def trade_func(date, dict_df_result, dict_df_position, logger):
        count[0] += 1
        today = [change for change, day in days.items() if day == count[0]]
        codes = [code for code in dict_df_result if code != "TOTAL"]
        if codes and "cash" in today:
            frame = dict_df_result[codes[0]]
            frame.loc[frame.index[-1], "CASH"] += 1_234
        if codes and "lot" in today and len(dict_df_position.get(codes[-1], ())):
            lots = dict_df_position[codes[-1]]
            lots.loc[lots.index[0], "QTY"] += 3
        if "total" in today and "TOTAL" in dict_df_result:
            total = dict_df_result["TOTAL"]
            total.loc[total.index[-1], "CASH"] -= 5_000
        if codes and "replace" in today:
            dict_df_result[codes[0]] = dict_df_result[codes[0]].copy()
        if codes and "keep" in today:
            kept.append(dict_df_result[codes[-1]])
        if kept and "change kept" in today:  # an earlier day's frame: the run has moved on from it
            kept[0].loc[kept[0].index[-1], "CASH"] += 777
        if codes and "column" in today:
            dict_df_result[codes[-1]]["EXTRA"] = 0.5
        return inner(date, dict_df_result, dict_df_position, logger)

    return trade_func


def meddling_comparison(monkeypatch, seed):
    """Engine and model on the same meddling order function; the texts of the engine's
    RuntimeWarnings."""
    rng = np.random.default_rng(8000 + seed)
    frames = portfolio(rng, 45)
    settings = pr.random_settings(rng, frames)
    settings["allow_loan"] = True
    days = frames[pr.CALENDAR_SYMBOL]["DATE"]

    def run(impl, logger):
        return impl.backtest_stock_port_daily(meddling(seed, frames), days.iloc[0], days.iloc[-1], **settings,
                                              return_position=True, logger=logger)

    engine, model = both(monkeypatch, frames)
    seen = pr.observe(f"port-meddling-{seed}-engine", lambda lg: run(engine, lg))
    pr.assert_same(seen, pr.observe(f"port-meddling-{seed}-model", lambda lg: run(model, lg)))
    return [text for text, category in seen[1] if category is RuntimeWarning]


@pytest.mark.parametrize("seed", range(4))
def test_order_functions_that_change_what_they_see(monkeypatch, seed):
    meddling_comparison(monkeypatch, seed)


def writing_the_total(seed, frames):
    """An order function that writes into earlier rows of the total it is shown (money columns the
    next day does not read) and is steered by what the total shows: a total made anew on the next
    update lets the writes go, until then they stand."""
    rng = np.random.default_rng(seed)
    inner = pr.random_order_func(seed, frames, order_rate=0.5)

    def trade_func(date, dict_df_result, dict_df_position, logger):
        total = dict_df_result.get("TOTAL")
        if total is not None and len(total) > 2:
            row = int(rng.integers(0, len(total) - 1))
            column = total.columns.get_loc(str(rng.choice(["PROFIT", "STOCK_VALUE", "HIGHWATERMARK"])))
            if rng.random() < 0.5:
                total.iloc[row, column] += 1_000
            if int(total.iloc[:-1, column].sum()) // 1_000 % 3 == 0:
                inner(date, dict_df_result, dict_df_position, logger)
                return []
        return inner(date, dict_df_result, dict_df_position, logger)

    return trade_func


@pytest.mark.parametrize("seed", range(4))
def test_order_functions_that_write_the_total(monkeypatch, seed):
    rng = np.random.default_rng(8500 + seed)
    frames = portfolio(rng, 40)
    settings = pr.random_settings(rng, frames)
    settings["allow_loan"] = True
    days = frames[pr.CALENDAR_SYMBOL]["DATE"]

    def run(impl, logger):
        return impl.backtest_stock_port_daily(writing_the_total(seed, frames), days.iloc[0], days.iloc[-1],
                                              **settings, return_position=True, logger=logger)

    compare(monkeypatch, frames, f"port-total-{seed}", run, on_books=True)


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("kind", ["order frame", "order function"])
def test_sources_replaced_and_numpy_codes(monkeypatch, seed, kind):
    """A log handler puts another price source in place of either module's `daily_stock` on the
    first warning line, and now and then a code is numpy's str (refused where it is stepped):
    the engine (an order frame's untouched days in stretches and day by day) and the model give
    the same."""
    rng = np.random.default_rng(9600 + seed)
    frames = portfolio(rng, int(rng.integers(30, 70)))
    settings = pr.random_settings(rng, frames)
    module = ("single", "portfolio")[seed % 2]
    numpy_code_rate = (0.0, 0.02, 0.1)[seed % 3]
    level = logging.WARNING if seed < 3 else logging.DEBUG  # at DEBUG every step writes its day line
    if kind == "order frame":
        df_order = pr.random_order_frame(rng, frames, int(rng.integers(10, 50)), numpy_code_rate=numpy_code_rate)

        def run(impl, logger):
            return impl.backtest_stock_port_daily(df_order.copy(), **settings, return_position=True, logger=logger)
    else:
        days = frames[pr.CALENDAR_SYMBOL]["DATE"]

        def run(impl, logger):
            trade_func = pr.random_order_func(seed, frames, numpy_code_rate=numpy_code_rate)
            return impl.backtest_stock_port_daily(trade_func, days.iloc[0], days.iloc[-1], **settings,
                                                  return_position=True, logger=logger)

    runs = [("model", "reference", None), ("engine", "engine", True)]
    if kind == "order frame" and pr.STRETCHES_SWITCHABLE:
        runs.append(("engine day by day", "engine", False))
    seen = {}
    for name, implementation, stretches in runs:
        impl = pr.Implementation(implementation)
        impl.install(monkeypatch, pr.br.PriceSource(frames))  # the handler of the run before replaced a name
        handler = pr.Replacing(monkeypatch, impl.single if module == "single" else impl.module,
                               pr.raised_closes(frames))
        with pr.untouched_deferred(stretches) if stretches is not None else contextlib.nullcontext():
            seen[name] = pr.observe(f"port-replaced-{kind}-{seed}-{name}", lambda lg: run(impl, lg), level,
                                    handler)
        if impl.name == "engine" and not isinstance(seen[name][0][0], type):
            pr.assert_kept_on_books(impl)
    for name in seen:
        pr.assert_same(seen[name], seen["model"])
