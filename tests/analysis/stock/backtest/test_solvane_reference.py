"""The native backtest against the plain-Python reference model on random orders.

Both run on the same synthetic stock with the same stand-ins for the functions they import; every
frame (exactly, dtypes included), every warning (message and category) and every log line must agree.
"""
import datetime as dt
import logging
import math
import os
import pickle
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest

from tarnic.analysis.stock.backtest import solvane
from tests.support import backtest_random as br
from tests.support import reference_backtest as ref

SEEDS = range(12)


def install(monkeypatch, frames):
    sources = {}
    for module in (solvane, ref):
        sources[module] = br.PriceSource(frames)
        br.install_fakes(monkeypatch, module, sources[module])
    return sources


def assert_same(engine, model):
    out_e, warn_e, log_e = engine
    out_m, warn_m, log_m = model
    if isinstance(out_m, tuple) and out_m and isinstance(out_m[0], type):
        assert out_e == out_m
    else:
        out_e = out_e if isinstance(out_e, tuple) else (out_e,)
        out_m = out_m if isinstance(out_m, tuple) else (out_m,)
        assert len(out_e) == len(out_m)
        for a, b in zip(out_e, out_m):
            if isinstance(b, pd.DataFrame):
                pd.testing.assert_frame_equal(a, b, check_exact=True)
            elif isinstance(b, logging.Logger):  # each side runs with its own logger
                assert isinstance(a, logging.Logger) and a is not b
            else:
                assert a is b or a == b
    assert warn_e == warn_m
    assert log_e == log_m


def compare(name, run):
    assert_same(br.observe(name + "-engine", lambda lg: run(solvane, lg)),
                br.observe(name + "-model", lambda lg: run(ref, lg)))


@pytest.mark.parametrize("seed", SEEDS)
def test_order_frames(monkeypatch, seed):
    rng = np.random.default_rng(1000 + seed)
    df_price = br.make_price_frame(rng, n_days=int(rng.integers(40, 160)))
    install(monkeypatch, {br.SYMBOL: df_price})
    df_order = br.random_orders(rng, df_price, int(rng.integers(5, 40)))
    settings = br.random_settings(rng, df_price)
    dates = {}
    if rng.random() < 0.5:
        days = df_price["DATE"]
        lo, hi = sorted(rng.choice(len(days), 2, replace=False))
        # a range that may start or end on a day without trading; orders outside it are dropped
        dates = {"start_date": (days.iloc[lo] - pd.Timedelta(days=int(rng.integers(0, 3)))).strftime("%Y%m%d"),
                 "end_date": days.iloc[hi].date()}
        inside = (df_order["DATE"] >= days.iloc[lo]) & (df_order["DATE"] <= days.iloc[hi])
        df_order = pd.concat([df_order[inside], df_order[~inside & (df_order["DATE"].dt.day_of_week < 5)]])

    def run(module, logger):
        return module.backtest_stock_daily(br.SYMBOL, df_order, **dates, **settings, return_position=True,
                                           logger=logger)

    compare(f"frames-{seed}", run)


@pytest.mark.parametrize("seed", SEEDS)
def test_order_functions(monkeypatch, seed):
    rng = np.random.default_rng(2000 + seed)
    df_price = br.make_price_frame(rng, n_days=int(rng.integers(30, 120)))
    install(monkeypatch, {br.SYMBOL: df_price})
    settings = br.random_settings(rng, df_price)
    start, end = df_price["DATE"].iloc[0].date(), df_price["DATE"].iloc[-1].date() + dt.timedelta(days=3)

    def run(module, logger):
        func = br.random_order_func(seed, order_rate=0.5)
        return module.backtest_stock_daily(br.SYMBOL, func, start, end, **settings, return_position=True,
                                           return_logger=True, logger=logger)

    compare(f"functions-{seed}", run)


def meddling(seed):
    """An order function that also changes the frames it is shown, as an order function may.

    Each kind of change happens on a day of its own, in an order that depends on the seed; the
    new column comes last, as the frames keep it from then on.
    """
    rng = np.random.default_rng(seed)
    inner = br.random_order_func(seed, order_rate=0.6)
    changes = ["cash", "qty", "drop", "symbol"]
    days = dict(zip(rng.permutation(changes), (8, 16, 24, 32)))
    days["column"] = 40
    count = [0]

    def trade_func(symbol, date, df_result, df_position, logger):
        count[0] += 1
        today = [change for change, day in days.items() if day == count[0]]
        if "cash" in today:
            df_result.loc[df_result.index[-1], "CASH"] += 1_234
        if "qty" in today and len(df_position):
            df_position.loc[df_position.index[0], "QTY"] += 3
        if "drop" in today and len(df_position):
            df_position.drop(index=df_position.index[-1], inplace=True)
        if "symbol" in today:
            df_result.loc[1, "SYMBOL"] = "000000"
        if "column" in today:
            df_result["EXTRA"] = 0.5
        return inner(symbol, date, df_result, df_position, logger)

    return trade_func


@pytest.mark.parametrize("seed", range(6))
def test_order_functions_that_change_the_frames(monkeypatch, seed):
    rng = np.random.default_rng(3000 + seed)
    df_price = br.make_price_frame(rng, n_days=60)
    install(monkeypatch, {br.SYMBOL: df_price})
    settings = br.random_settings(rng, df_price)
    settings["allow_loan"] = True
    start, end = df_price["DATE"].iloc[0], df_price["DATE"].iloc[-1]

    def run(module, logger):
        return module.backtest_stock_daily(br.SYMBOL, meddling(seed), start, end, **settings,
                                           return_position=True, logger=logger)

    compare(f"meddling-{seed}", run)


@pytest.mark.parametrize("seed", range(6))
def test_update_chains(monkeypatch, seed):
    rng = np.random.default_rng(4000 + seed)
    df_price = br.make_price_frame(rng, n_days=80)
    install(monkeypatch, {br.SYMBOL: df_price})
    settings = br.random_settings(rng, df_price)
    settings.pop("close_on_end")
    days = list(df_price["DATE"])
    # target days, some of them without trading (the day after a trading day may be a holiday)
    steps = sorted(set(rng.choice(len(days), 15, replace=False).tolist()))
    targets = [days[i] + pd.Timedelta(days=int(rng.integers(0, 2))) for i in steps]
    targets = sorted(set(targets))
    plan = [(t.strftime("%Y-%m-%d"), int(rng.integers(-60, 80)), bool(rng.random() < 0.15)) for t in targets]

    def run(module, logger):
        frames = (None, None)
        history = []
        for date, order, close in plan:
            try:
                frames = module.backtest_update_stock_daily(br.SYMBOL, order, date, *frames, **settings,
                                                            trade_close=close, logger=logger)
            except ValueError as error:  # a first target without trading
                history.append(str(error))
                continue
            history.extend(frames)
        return tuple(history)

    compare(f"chain-{seed}", run)


def test_carried_result_frame(monkeypatch):
    # a result frame that is not exactly of the schema is carried and appended to by name
    rng = np.random.default_rng(7)
    df_price = br.make_price_frame(rng, n_days=20, limit_rate=0.0)
    install(monkeypatch, {br.SYMBOL: df_price})
    days = df_price["DATE"]
    r, p = ref.backtest_update_stock_daily(br.SYMBOL, 10, days.iloc[1], init_cash=10**7)
    r = r.assign(NOTE="x")
    r["AVG_PRICE"] = r["AVG_PRICE"].astype("float32")

    def run(module, logger):
        return module.backtest_update_stock_daily(br.SYMBOL, -3, days.iloc[6], r, p, logger=logger)

    compare("carried", run)


def reshaped(kind, r, p, days):
    if kind == "object symbols":
        p = p.astype({"SYMBOL": object})
        r = r.astype({"SYMBOL": object})
    elif kind == "shuffled result columns":
        r = r[list(reversed(r.columns))]
    elif kind == "labelled parcels":
        p = p.set_axis([7, 3, 5][: len(p)])
    elif kind == "parcels out of order":
        p = p.iloc[::-1].reset_index(drop=True)
    elif kind == "every other result row":
        r = r.iloc[::2]
    elif kind == "reversed views":
        r, p = r.iloc[::-1], p.iloc[::-1]
    elif kind == "result row without a date":
        r = r.copy()
        r.loc[1, "DATE"] = pd.NaT
    elif kind == "parcel dated ahead":  # a buy lands before it, not at the end
        p = p.copy()
        p.loc[p.index[-1], "DATE"] = days.iloc[8]
    elif kind == "parcels of the day":  # a buy of the same date goes first
        p = p.assign(DATE=days.iloc[6])
    elif kind == "parcel of no shares":
        p = p.copy()
        p.loc[0, ["QTY", "HIST_VALUE"]] = 0
    elif kind == "parcel at a negative price":  # sums that are not monotone: worked parcel by parcel
        p = p.copy()
        p.loc[1, ["TRADE_PRICE", "HIST_VALUE"]] = [-100, -100 * p.loc[1, "QTY"]]
    return r, p


@pytest.mark.parametrize(
    "kind",
    ["object symbols", "shuffled result columns", "labelled parcels", "parcels out of order", "every other result row",
     "reversed views", "result row without a date", "parcel dated ahead", "parcels of the day", "parcel of no shares",
     "parcel at a negative price"],
)
@pytest.mark.parametrize("order", [-12, 0, 4])
def test_frames_of_other_shapes(monkeypatch, kind, order):
    rng = np.random.default_rng(11)
    df_price = br.make_price_frame(rng, n_days=20, limit_rate=0.0)
    install(monkeypatch, {br.SYMBOL: df_price})
    days = df_price["DATE"]
    r, p = ref.backtest_update_stock_daily(br.SYMBOL, 5, days.iloc[0], init_cash=10**7)
    r, p = ref.backtest_update_stock_daily(br.SYMBOL, 4, days.iloc[2], r, p)
    r, p = ref.backtest_update_stock_daily(br.SYMBOL, 6, days.iloc[3], r, p, broker_fee_percent=0.3)
    r, p = reshaped(kind, r, p, days)

    def run(module, logger):
        return module.backtest_update_stock_daily(br.SYMBOL, order, days.iloc[6], r, p, logger=logger,
                                                  broker_fee_percent=0.1)

    compare(f"shape-{kind}", run)


NO_ORDERS = pd.DataFrame({"DATE": pd.to_datetime([]), "ORDER": np.array([], dtype=np.int64)})


@pytest.mark.parametrize(
    "call",
    [
        lambda m, lg, day: m.backtest_update_stock_daily(br.SYMBOL, 1, day, logger=lg, broker_fee_percent=-50.0),
        lambda m, lg, day: m.backtest_update_stock_daily(br.SYMBOL, 1, day, logger=lg, trade_tax_percent=math.nan),
        lambda m, lg, day: m.backtest_stock_daily(br.SYMBOL, NO_ORDERS, logger=lg),
        lambda m, lg, day: m.backtest_stock_daily(br.SYMBOL, NO_ORDERS, day, day, logger=lg, init_cash=10),
        lambda m, lg, day: m.backtest_stock_daily(br.SYMBOL, NO_ORDERS, day, day, logger=lg,
                                                  exchange_fee_percent=math.nan),
    ],
    ids=["negative fee", "rate without a number", "no order date", "no order in a range", "run rate without a number"],
)
def test_refusals(monkeypatch, call):
    rng = np.random.default_rng(5)
    df_price = br.make_price_frame(rng, n_days=10, limit_rate=0.0)
    install(monkeypatch, {br.SYMBOL: df_price})
    day = df_price["DATE"].iloc[2]
    compare("refusal", lambda module, logger: call(module, logger, day))


def meddling_run(monkeypatch, seed):
    """The engine's frames of a run whose order function changes the frames it is shown, and the
    texts of the RuntimeWarnings of the run."""
    rng = np.random.default_rng(3000 + seed)
    df_price = br.make_price_frame(rng, n_days=60)
    install(monkeypatch, {br.SYMBOL: df_price})
    logger, _ = br.capturing_logger(f"meddling-run-{seed}")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        frames = solvane.backtest_stock_daily(br.SYMBOL, meddling(seed), df_price["DATE"].iloc[0],
                                              df_price["DATE"].iloc[-1], init_cash=10**7, allow_loan=True,
                                              return_position=True, logger=logger)
    return frames, [str(w.message) for w in caught if w.category is RuntimeWarning]


# How the frames are built, set before the process builds its first: the builder that the installed
# pandas gets, the public API, and the fallback for a pandas whose internals build other frames
# than its public constructor (stood for by a comparison of frames that always fails: nothing
# handed out is then checked, every frame is read back).
FRAME_BUILDERS = {
    "as installed": "",
    "public API": "os.environ['TARNIC_FRAME_BUILDER'] = 'public'",
    "internals that differ": "pandas.testing.assert_frame_equal = differ",
}


def options_of_this_run():
    """The statements that set, in another process, the pandas options that this test run set
    (tests/conftest.py): frames made under other options differ (pandas 2's future.infer_string
    makes column labels its str dtype). pandas 3 has both on and warns of setting them."""
    if int(pd.__version__.split(".")[0]) >= 3:
        return ""
    names = [name for name in ("mode.copy_on_write", "future.infer_string") if pd.get_option(name) is True]
    return "; ".join(f"pandas.set_option({name!r}, True)" for name in names)


@pytest.mark.parametrize("builder", FRAME_BUILDERS)
def test_frame_builders_give_the_same_frames(monkeypatch, builder):
    # the builder is chosen once per process: each run goes to a process of its own, which also
    # runs a portfolio (a module of its own) after the single stock
    script = textwrap.dedent("""
        import os, pickle, sys
        import pandas, pandas.testing
        import pytest
        {options}

        def differ(*args, **kwargs):
            raise AssertionError("frames differ")

        from tests.analysis.stock.backtest.test_solvane_reference import meddling_run
        from tests.analysis.stock.backtest.test_portfolio_random import meddling_comparison
        compare_frames = pandas.testing.assert_frame_equal
        {patch}
        with pytest.MonkeyPatch.context() as monkeypatch:
            frames, slower = meddling_run(monkeypatch, 1)
        pandas.testing.assert_frame_equal = compare_frames
        with pytest.MonkeyPatch.context() as monkeypatch:
            slower += meddling_comparison(monkeypatch, 0)
        sys.stdout.buffer.write(pickle.dumps((frames, slower)))
    """).format(patch=FRAME_BUILDERS[builder], options=options_of_this_run())
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    env.pop("TARNIC_FRAME_BUILDER", None)
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True)
    assert done.returncode == 0, done.stderr.decode()
    frames, slower = pickle.loads(done.stdout)
    expected, _ = meddling_run(monkeypatch, 1)
    for built, same in zip(frames, expected, strict=True):
        pd.testing.assert_frame_equal(built, same, check_exact=True)
    # said once per process, whichever module builds first
    if builder == "internals that differ":
        assert slower == [f"pandas {pd.__version__}의 내부 구조를 쓸 수 없어 백테스트가 느리게 실행됨"]
    else:
        assert slower == []


# ---- order functions that reshape, keep or replace what the run works with ----


def _append_parcel(df_result, df_position, rng):
    # a parcel bought on an earlier day, appended at the end (the update puts it in date order)
    if not len(df_result):
        return
    row = df_result.iloc[int(rng.integers(0, len(df_result)))]
    qty = int(rng.integers(1, 20))
    df_position.loc[len(df_position) + 100] = [row["DATE"], row["SYMBOL"], qty, int(row["PRICE"]),
                                                qty * int(row["PRICE"]), int(rng.integers(0, 50)), True]


def _append_result_row(df_result, df_position, rng):
    # the last row once more: the next day goes on from it
    if len(df_result):
        df_result.loc[len(df_result)] = df_result.iloc[-1]


def _drop_first_result_rows(df_result, df_position, rng):
    if len(df_result) > 3:
        df_result.drop(index=df_result.index[:2], inplace=True)


def _drop_oldest_parcel(df_position, rng):
    if len(df_position):
        df_position.drop(index=df_position.index[0], inplace=True)


def _reverse_parcels(df_result, df_position, rng):
    if len(df_position) > 1:
        df_position.sort_values("DATE", ascending=False, inplace=True)


def _write_through_arrays(df_result, df_position, rng):
    # writes into the arrays behind the frames, as numpy code on `.values` does
    if len(df_result):
        df_result["TOTAL_VALUE"].values[-1] += 555
        df_result["HIGHWATERMARK"].values[0] += 1
    if len(df_position):
        df_position["QTY"].values[-1] += 2


def _set_cell(df_result, df_position, rng):
    if len(df_result):
        df_result.iat[len(df_result) - 1, df_result.columns.get_loc("PROFIT")] -= 321
        df_result.at[df_result.index[0], "AVG_PRICE"] = 1.25
    if len(df_position):
        df_position.iat[0, df_position.columns.get_loc("FEE")] += 7


RESHAPES = {
    "append parcel": _append_parcel,
    "append result row": _append_result_row,
    "drop first result rows": _drop_first_result_rows,
    "drop oldest parcel": lambda r, p, rng: _drop_oldest_parcel(p, rng),
    "reverse parcels": _reverse_parcels,
    "write through arrays": _write_through_arrays,
    "set cells": _set_cell,
}


def reshaping(seed):
    """An order function that changes its frames in place on days of its own: rows appended and
    dropped, parcels reordered, values written through the frames and through their arrays."""
    rng = np.random.default_rng(seed)
    inner = br.random_order_func(seed, order_rate=0.6)
    kinds = list(RESHAPES)
    plan = {}
    for kind in kinds:
        for day in rng.choice(np.arange(2, 55), 3, replace=False):
            plan.setdefault(int(day), []).append(kind)
    count = [0]

    def trade_func(symbol, date, df_result, df_position, logger):
        count[0] += 1
        for kind in plan.get(count[0], []):
            RESHAPES[kind](df_result, df_position, rng)
        return inner(symbol, date, df_result, df_position, logger)

    return trade_func


def keeping(seed):
    """An order function that keeps the frames of some days and, days later, changes them and
    reads them: a kept frame is the run's no longer, and nothing the run does later shows in it."""
    rng = np.random.default_rng(seed)
    inner = br.random_order_func(seed, order_rate=0.6)
    kept = []
    count = [0]

    def trade_func(symbol, date, df_result, df_position, logger):
        count[0] += 1
        if rng.random() < 0.3:
            kept.append((df_result, df_position, df_result["CASH"], df_position["QTY"].values))
        order = inner(symbol, date, df_result, df_position, logger)
        if kept and rng.random() < 0.4:
            old_result, old_position, old_cash, old_qty = kept[int(rng.integers(0, len(kept)))]
            if len(old_result):
                old_result.loc[old_result.index[-1], "CASH"] += 10**6
                old_cash.values[0] -= 5
            if len(old_position):
                old_position.loc[old_position.index[0], "QTY"] += 40
                old_qty[-1] += 1
            # what a kept frame shows steers the order, so a change in it would show in the run
            seen = int(old_result["CASH"].sum()) + int(old_position["QTY"].sum()) + len(old_result)
            order = order if seen % 3 else 0
        return order

    return trade_func


def keeping_columns(seed):
    """An order function that keeps columns of some days' frames, the text columns among them (a
    Series of SYMBOL stands on the frame's own string array), and reads them days later: they keep
    the rows of their day, whatever the run did since."""
    rng = np.random.default_rng(seed)
    inner = br.random_order_func(seed, order_rate=0.6)
    kept = []

    def trade_func(symbol, date, df_result, df_position, logger):
        # One column at a time: a column that shares the frame's own array, or a view of the
        # frame's memory, each on days of its own.
        choice = int(rng.integers(0, 6))
        if choice == 0:
            kept.append(df_result["SYMBOL"])
        elif choice == 1:
            kept.append(df_position["SYMBOL"])
        elif choice == 2:
            kept.append(df_result["DATE"])
        elif choice == 3:
            kept.append(df_position["QTY"])
        order = inner(symbol, date, df_result, df_position, logger)
        if kept and rng.random() < 0.5:
            column = kept[int(rng.integers(0, len(kept)))]
            # what a kept column shows steers the order, so a change in it would show in the run
            seen = len(column) + (int(column.sum()) if column.dtype.kind == "i" else 0)
            order = order if seen % 3 else 0
        return order

    return trade_func


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("kind", ["reshaping", "keeping", "keeping columns"])
def test_order_functions_that_reshape_or_keep_frames(monkeypatch, seed, kind):
    rng = np.random.default_rng(5000 + seed)
    df_price = br.make_price_frame(rng, n_days=60)
    install(monkeypatch, {br.SYMBOL: df_price})
    settings = br.random_settings(rng, df_price)
    settings["allow_loan"] = True
    start, end = df_price["DATE"].iloc[0], df_price["DATE"].iloc[-1]
    make = {"reshaping": reshaping, "keeping": keeping, "keeping columns": keeping_columns}[kind]

    def run(module, logger):
        return module.backtest_stock_daily(br.SYMBOL, make(seed), start, end, **settings, return_position=True,
                                           return_logger=True, logger=logger)

    compare(f"{kind}-{seed}", run)


def replacing(module, seed):
    """An order function that replaces the module's functions for some days and puts them back:
    the update (orders doubled), the one-day update (prices moved by one won) and the price tick
    (doubled). Each module's replacements wrap its own functions."""
    rng = np.random.default_rng(seed)
    inner = br.random_order_func(seed, order_rate=0.6)
    update, one_day, ticksize = (module.backtest_update_stock_daily, module._backtest_update_stock_daily,
                                 module.ticksize)

    def doubling_update(**kwargs):
        kwargs["order"] *= 2
        return update(**kwargs)

    def shifted_one_day(**kwargs):
        kwargs["price"] += 1
        return one_day(**kwargs)

    def coarse_tick(price, up=True):
        return 2 * (ticksize(price) if up is True else ticksize(price, up=up))

    replacements = {"backtest_update_stock_daily": (update, doubling_update),
                    "_backtest_update_stock_daily": (one_day, shifted_one_day),
                    "ticksize": (ticksize, coarse_tick)}
    plan = {}
    for name in replacements:
        on, off = sorted(rng.choice(np.arange(2, 58), 2, replace=False).tolist())
        plan.setdefault(on, []).append((name, 1))
        plan.setdefault(off, []).append((name, 0))
    count = [0]

    def trade_func(symbol, date, df_result, df_position, logger):
        count[0] += 1
        for name, which in plan.get(count[0], []):
            setattr(module, name, replacements[name][which])
        return inner(symbol, date, df_result, df_position, logger)

    return trade_func


@pytest.mark.parametrize("seed", range(6))
def test_order_functions_that_replace_module_functions(monkeypatch, seed):
    rng = np.random.default_rng(6000 + seed)
    df_price = br.make_price_frame(rng, n_days=60)
    install(monkeypatch, {br.SYMBOL: df_price})
    for module in (solvane, ref):  # put back whatever a run leaves replaced
        for name in ("backtest_update_stock_daily", "_backtest_update_stock_daily"):
            monkeypatch.setattr(module, name, getattr(module, name))
    settings = br.random_settings(rng, df_price)
    settings["slippage_tick"] = int(rng.integers(1, 3))
    start, end = df_price["DATE"].iloc[0], df_price["DATE"].iloc[-1]

    def run(module, logger):
        return module.backtest_stock_daily(br.SYMBOL, replacing(module, seed), start, end, **settings,
                                           return_position=True, logger=logger)

    compare(f"replacing-{seed}", run)


class _FrameSubclass(pd.DataFrame):
    @property
    def _constructor(self):
        return _FrameSubclass


def _retyped(kind, df_order):
    if kind == "text dates":
        return df_order.assign(DATE=df_order["DATE"].dt.strftime("%Y-%m-%d"))
    if kind == "another column":
        return df_order.assign(NOTE="x")
    if kind == "int32 orders":
        return df_order.astype({"ORDER": "int32"})
    if kind == "a frame subclass":
        return _FrameSubclass(df_order)
    if kind == "columns the other way round":
        return df_order[["ORDER", "DATE"]]
    return df_order


@pytest.mark.parametrize(
    "kind", ["datetime64 and int64", "text dates", "another column", "int32 orders", "a frame subclass",
             "columns the other way round"])
def test_order_frames_of_other_types(monkeypatch, kind):
    # the common types are worked out on their arrays, the others through pandas: the same run
    rng = np.random.default_rng(8)
    df_price = br.make_price_frame(rng, n_days=90)
    install(monkeypatch, {br.SYMBOL: df_price})
    df_order = _retyped(kind, br.random_orders(rng, df_price, 30))
    settings = br.random_settings(rng, df_price)

    def run(module, logger):
        return module.backtest_stock_daily(br.SYMBOL, df_order, **settings, return_position=True, logger=logger)

    compare(f"types-{kind}", run)


def remembering(seed):
    """An order function that marks its frames (attrs, an attribute of its own) and keeps weak
    references to them: each day's frames must be as new, whatever the run does with the frames it
    made before."""
    import weakref

    inner = br.random_order_func(seed, order_rate=0.6)
    refs = []

    def trade_func(symbol, date, df_result, df_position, logger):
        marked = bool(df_result.attrs) or hasattr(df_position, "note")
        alive = sum(r() is not None for r in refs)
        if len(refs) % 3 == 0:
            df_result.attrs["seen"] = str(date)
        elif len(refs) % 3 == 1:
            df_position.note = str(date)
        refs.append(weakref.ref(df_result if len(refs) % 2 else df_position))
        order = inner(symbol, date, df_result, df_position, logger)
        return order if (marked + alive) % 2 == 0 else -order

    return trade_func


@pytest.mark.parametrize("seed", range(3))
def test_order_functions_that_mark_their_frames(monkeypatch, seed):
    rng = np.random.default_rng(7000 + seed)
    df_price = br.make_price_frame(rng, n_days=40)
    install(monkeypatch, {br.SYMBOL: df_price})
    settings = br.random_settings(rng, df_price)
    start, end = df_price["DATE"].iloc[0], df_price["DATE"].iloc[-1]

    def run(module, logger):
        return module.backtest_stock_daily(br.SYMBOL, remembering(seed), start, end, **settings,
                                           return_position=True, logger=logger)

    compare(f"remembering-{seed}", run)
