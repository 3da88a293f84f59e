"""Order-frame runs with long untouched stretches: a stock that keeps its position, lots and cash
on a day has its rows written later in one stretch (when it next trades or its frames are
needed), each as its day would have made it. Compared with the same run written day by day (the
stretches turned off through the test-only module), and on the first seed of each case with the
reference model too (which holds the day-by-day run on every other test, and takes a hundred
times the engine's time): frames exactly, warnings and log lines.

The cases put into the stretches what decides where they may reach: trading halts (a held stock
without a price that day), limit days, the closing day, the logger at INFO (every order-free step
writes a day line), and a price source replaced while the run goes on (by a log handler, on the
first warning line: the same moment for the model and the engine). Order-function runs, which
write an untouched stock's row on the day itself, take the same cases against the model.
"""
import contextlib
import logging

import numpy as np
import pandas as pd
import pytest

from tests.support import backtest_random as br
from tests.support import portfolio_random as pr

SYMBOLS = [pr.CALENDAR_SYMBOL, "000660", "035720", "012450"]


COSTS = dict(init_cash=10**9, allow_loan=False, broker_fee_percent=0.015, exchange_fee_percent=0.0036396,
             trade_tax_percent=0.18, slippage_tick=1, use_notadj=False)


def sparse_orders(rng, frames, n_orders):
    """Orders on a few days only, each on a day its stock trades: every stock is bought on its
    first day and traded again now and then, so that most of its days are untouched."""
    rows = [(frames[code]["DATE"].iloc[0], code, 40) for code in SYMBOLS]
    for _ in range(n_orders):
        code = SYMBOLS[int(rng.integers(len(SYMBOLS)))]
        days = frames[code]["DATE"]
        rows.append((days.iloc[int(rng.integers(1, len(days)))], code, int(rng.choice([-30, -10, 5, 20]))))
    return pd.DataFrame(rows, columns=["DATE", "SYMBOL", "ORDER"])


# id, halt rate, limit rate, close_on_end, log level, source replaced on the first warning line,
# no orders on the last days (the run ends inside the stretches, on order-free steps)
CASES = [
    ("halts", 0.08, 0.06, False, logging.WARNING, False, False),
    ("halts at INFO", 0.08, 0.06, False, logging.DEBUG, False, False),
    ("limit days", 0.0, 0.4, False, logging.WARNING, False, False),
    ("closing day", 0.05, 0.06, True, logging.WARNING, False, False),
    ("source replaced", 0.08, 0.06, False, logging.WARNING, True, False),
    # without limit days the first warning line is a halt's, reported while the stocks are filled
    ("source replaced by a halt", 0.15, 0.0, False, logging.WARNING, True, False),
    ("source replaced at INFO", 0.08, 0.06, True, logging.DEBUG, True, False),
    ("ends untouched", 0.0, 0.06, False, logging.WARNING, False, True),
]


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("case, halt_rate, limit_rate, close_on_end, level, replace, quiet_end", CASES,
                         ids=[c[0] for c in CASES])
def test_untouched_stretches(monkeypatch, seed, case, halt_rate, limit_rate, close_on_end, level, replace,
                             quiet_end):
    rng = np.random.default_rng(9100 + seed)
    frames = pr.price_frames(rng, SYMBOLS, n_days=160, halt_rate=halt_rate, limit_rate=limit_rate)
    df_order = sparse_orders(rng, frames, 10)
    if quiet_end:
        last_days = frames[pr.CALENDAR_SYMBOL]["DATE"].iloc[-10:]
        df_order = df_order[~df_order["DATE"].isin(last_days)].reset_index(drop=True)
    settings = dict(COSTS, close_on_end=close_on_end)
    if quiet_end:  # the run goes on past its last order
        settings["end_date"] = frames[pr.CALENDAR_SYMBOL]["DATE"].iloc[-1].date()
    source = br.PriceSource(frames)
    higher = pr.raised_closes(frames)

    def run(impl, logger):
        return impl.backtest_stock_port_daily(df_order.copy(), **settings, return_position=True, logger=logger)

    seen = {}
    runs = (("stretches", True), ("day by day", False), ("model", None))
    for name, defer in runs if seed == 0 else runs[:2]:
        impl = pr.Implementation("reference" if defer is None else "engine")
        impl.install(monkeypatch, source)
        handler = pr.Replacing(monkeypatch, impl.module, higher) if replace else None
        with pr.untouched_deferred(defer) if defer is not None else contextlib.nullcontext():
            seen[name] = br.observe(f"stretches-{case}-{seed}-{name}", lambda lg: run(impl, lg), level, handler)
        record = pr.last_run(impl)
        if record is not None:
            assert record["dictionaries"] == 0 and record["books"] > 0, record
            # the stretches are where most untouched days go; day by day there are none
            assert (record["deferred"] > 0) if defer else record["deferred"] == 0, record
        if replace:
            assert handler.done
    assert not isinstance(seen["stretches"][0][0], type), seen["stretches"][0]
    pr.assert_same(seen["stretches"], seen["day by day"])
    if "model" in seen:
        pr.assert_same(seen["stretches"], seen["model"])
    if halt_rate:
        # the halts inside the stretches were reported at their days
        assert any("종가 없음" in text for _, text in seen["stretches"][2])


@pytest.mark.parametrize("seed", range(2))
@pytest.mark.parametrize("every_day", [False, True], ids=["sparse", "every day"])
@pytest.mark.parametrize("case, halt_rate, limit_rate, close_on_end, level, replace, quiet_end", CASES,
                         ids=[c[0] for c in CASES])
def test_untouched_days_of_function_runs(monkeypatch, seed, every_day, case, halt_rate, limit_rate, close_on_end,
                                         level, replace, quiet_end):
    """The same cases in order-function runs, which show their frames every day and so write each
    untouched stock's row of a day with orders at once (carried from its last row, or filled
    where its close is missing or its price source was replaced), settle and fill each stock in
    one visit, and take the check of the frames shown as the test of the day's books: compared
    with the reference model, frames exactly, warnings and log lines. With `every_day` the
    calendar stock takes a share on each day the others leave it alone, so that every day is one
    with orders and the calendar grows by one day at a time, as in a run that trades daily."""
    rng = np.random.default_rng(9300 + seed)
    frames = pr.price_frames(rng, SYMBOLS, n_days=120, halt_rate=halt_rate, limit_rate=limit_rate)
    df_order = sparse_orders(rng, frames, 10)
    calendar = frames[pr.CALENDAR_SYMBOL]["DATE"]
    if quiet_end:
        df_order = df_order[~df_order["DATE"].isin(calendar.iloc[-10:])].reset_index(drop=True)
    by_day = {}
    for day, code, quantity in df_order.itertuples(index=False):
        by_day.setdefault(day.date(), []).append((code, quantity))
    if every_day:
        for day in calendar.iloc[1:-10 if quiet_end else None]:
            orders = by_day.setdefault(day.date(), [])
            if all(code != pr.CALENDAR_SYMBOL for code, _ in orders):
                orders.append((pr.CALENDAR_SYMBOL, 1))

    def trade_func(date, dict_df_result, dict_df_position, logger):
        return list(by_day.get(date, []))

    settings = dict(COSTS, close_on_end=close_on_end, start_date=calendar.iloc[0].date(),
                    end_date=calendar.iloc[-1].date())
    source = br.PriceSource(frames)
    higher = pr.raised_closes(frames)

    seen = {}
    for name in ("model", "engine"):
        impl = pr.Implementation("reference" if name == "model" else "engine")
        impl.install(monkeypatch, source)
        handler = pr.Replacing(monkeypatch, impl.module, higher) if replace else None
        seen[name] = br.observe(
            f"function-days-{case}-{every_day}-{seed}-{name}",
            lambda lg: impl.backtest_stock_port_daily(trade_func, **settings, return_position=True, logger=lg),
            level, handler)
        if name == "engine":
            pr.assert_kept_on_books(impl)
        if replace:
            assert handler.done
    assert not isinstance(seen["engine"][0][0], type), seen["engine"][0]
    pr.assert_same(seen["engine"], seen["model"])
    if halt_rate:
        assert any("종가 없음" in text for _, text in seen["engine"][2])
