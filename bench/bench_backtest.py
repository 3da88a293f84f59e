"""Timing of the single-stock daily backtest: how it scales with the run's length, and peers.

Everything runs on synthetic tick-aligned daily prices made here and handed to the backtest
in-process (its price source and stock list are replaced for the run), so no service is needed.
Every figure is measured in a process of each environment of bench/environments.py and printed
side by side: the pandas 2 of the pins, the same with copy-on-write, and pandas 3 (or the other
way round when started with pandas 3); each environment's targets are checked on its own figures.

1. Reference check: 2,500 days, 250 random orders and an order function that reads its frames,
   costs on, through the native engine and the plain-Python reference model of tests/support;
   both must give the same frames. Prints both times and their ratio.
2. Scaling: 250, 2,500, 25,000 and 100,000 trading days, costs on (fees, tax, one tick of
   slippage); order frames of three shapes (sparse: an order every 10th day; dense: an order
   every day, buys and sells in turn; piling-up: a buy every day and a partial sell every 10th,
   so that lots accumulate) and an order function that reads its frames every day. Prints the
   cost per trading day of each (best of several interleaved runs). The order function is not
   run at 100,000 days.
3. Frame builders: the crossover's order function, the reading one and one that returns 0 without
   looking at its frames, 2,500 days, with the frames built through pandas' internals and through
   its public API (TARNIC_FRAME_BUILDER=public, in a process of its own). Printed for information:
   the public API is a fallback that no admitted pandas takes (each passes the builders' trial), so
   its cost is no target.
4. Peers: a 20/60-day moving-average crossover, all-in at the close in whole shares, on one
   2,500-day series without costs: tarnic with an order frame and with an order function, and
   vectorbt, backtesting.py (trade_on_close) and backtrader, installed with pinned versions
   (bench/peers/requirements.txt) into a throwaway environment under build/ that
   bench/environments.py makes, timed once. Every peer must give the same fills and the same
   final cash as tarnic.
5. Peak memory of a 100,000-day run of each order-frame shape, against its result frame's size
   (measured in a fresh process).

Then every target with its figure and whether it is met, per environment; the exit status is 1
when one is not. The first lines name the versions of pandas, numpy and pandas_ta each
environment runs, and the frame builder when TARNIC_FRAME_BUILDER chooses it.

--short, for CI on whatever versions are installed and the other pandas beside them: only the
crossover, at 1,000 and 10,000 days, order frame and order function of the same orders, failing
only on what noise cannot explain: the order function more than 6x the order frame at 1,000 days
(the order frame's cost per day keeps falling with the length, the order function's does not),
or a per-day cost that grows more than 3x from the short run to the long one.

Usage, from the repository root (the package from src, the reference model from the root):

    PYTHONPATH=src .venv/bin/python -m bench.bench_backtest [--repeat N] [--quick] [--no-peers] [--short] [--here]

--here leaves out the other pandas (this interpreter alone, and its copy-on-write).
"""
from __future__ import annotations

import argparse
import contextlib
import datetime as dt
import gc
import json
import logging
import os
import re
import subprocess
import sys
import tempfile
import time
import tracemalloc
from pathlib import Path

import numpy as np
import pandas as pd

from bench.environments import Figures, bench_parser, peer_python, run_bench

ROOT = Path(__file__).resolve().parent.parent

SYMBOL = "005930"
COSTS = dict(broker_fee_percent=0.015, exchange_fee_percent=0.0036396, trade_tax_percent=0.18, slippage_tick=1)
NO_COSTS = dict(broker_fee_percent=0.0, exchange_fee_percent=0.0, trade_tax_percent=0.0, slippage_tick=0)
SCALES = (250, 2_500, 25_000, 100_000)
FUNCTION_SCALES = (250, 2_500, 25_000)
SHAPES = ("sparse", "dense", "piling-up")
BIG_CASH = 10**13  # enough for every buy of every shape; no loan is ever needed
PEER_DAYS = 2_500
PEER_CASH = 100_000_000
FAST, SLOW = 20, 60
PEERS = ("vectorbt", "backtesting.py", "backtrader")
PEER_SCRIPT = ROOT / "bench" / "peers" / "crossover.py"
FIXED_COST_ROUNDS = 140  # 250-day runs: their fixed cost is the best of many
FUNCTION_TO_FRAME = 6.0  # the order function's frames cost about 2 µs a day
SHORT_SCALES = (1_000, 10_000)
SHORT_FUNCTION_TO_FRAME = 6.0
SHORT_GROWTH = 3.0
BUILDER_DAYS = 2_500


# ---------------------------------------------------------------------------
# Synthetic prices and the price source
# ---------------------------------------------------------------------------

_TICK_BOUNDS = np.array([2_000, 5_000, 20_000, 50_000, 200_000, 500_000])
_TICKS = np.array([1, 5, 10, 50, 100, 500, 1_000])


def make_prices(n_days: int, seed: int, start: str = "1700-01-04") -> pd.DataFrame:
    """`daily_stock`'s answer for `n_days` trading days: weekdays less a few holidays, closes a
    tick-aligned walk that reverts to 50,000 won (so that a long run stays in a sane range),
    no limit days, the unadjusted close equal to the close."""
    rng = np.random.default_rng(seed)
    calendar = np.arange(np.datetime64(start, "D"), np.datetime64(start, "D") + int(n_days * 1.5) + 20)
    weekdays = calendar[(calendar.astype(np.int64) + 3) % 7 < 5]  # 1970-01-01 was a Thursday
    days = weekdays[rng.random(len(weekdays)) >= 0.02][:n_days]
    steps = rng.normal(0.0, 0.015, n_days)
    log_price = np.empty(n_days)
    level, mean = np.log(50_000.0), np.log(50_000.0)
    for i in range(n_days):
        level += steps[i] - 0.002 * (level - mean)
        log_price[i] = level
    raw = np.exp(log_price).astype(np.int64)
    tick = _TICKS[np.searchsorted(_TICK_BOUNDS, raw, side="right")]
    close = np.maximum(raw - raw % tick, 100).astype(np.int64)
    change = np.sign(np.diff(close, prepend=close[0]))
    chg_type = np.where(change > 0, 2, np.where(change < 0, 5, 3)).astype(np.int64)
    spread = _TICKS[np.searchsorted(_TICK_BOUNDS, close, side="right")]
    return pd.DataFrame({
        "DATE": days.astype("datetime64[ns]"),
        "SYMBOL": pd.array([SYMBOL] * n_days, dtype="string"),
        "OPEN": close, "HIGH": close + spread, "LOW": np.maximum(close - spread, 1), "CLOSE": close,
        "VOLUME": rng.integers(1_000, 1_000_000, n_days).astype(np.int64),
        "CLOSE_NOTADJ": close.copy(), "CHG_TYPE": chg_type,
    })


class PriceSource:
    """`daily_stock` and `_get_stock_symbols` over one in-memory price frame."""

    def __init__(self, frame: pd.DataFrame):
        from tarnic._utils import _date2dt

        self.frame = frame
        self.dates = frame["DATE"].to_numpy()
        self._date2dt = _date2dt
        self.symbols = frozenset([SYMBOL])

    def daily_stock(self, symbol, start, end):
        lo = np.searchsorted(self.dates, np.datetime64(self._date2dt(start), "ns"), side="left")
        hi = np.searchsorted(self.dates, np.datetime64(self._date2dt(end), "ns"), side="right")
        return self.frame.iloc[lo:hi].reset_index(drop=True)

    def get_stock_symbols(self):
        return self.symbols


@contextlib.contextmanager
def prices_injected(frame: pd.DataFrame, *modules):
    source = PriceSource(frame)
    saved = [(m, {n: getattr(m, n) for n in ("daily_stock", "_get_stock_symbols")}) for m in modules]
    for m in modules:
        m.daily_stock = source.daily_stock
        m._get_stock_symbols = source.get_stock_symbols
    try:
        yield source
    finally:
        for m, names in saved:
            for n, v in names.items():
                setattr(m, n, v)


def quiet_logger() -> logging.Logger:
    logger = logging.getLogger("tarnic-bench")
    logger.handlers[:] = [logging.NullHandler()]
    logger.propagate = False
    logger.setLevel(logging.WARNING)
    return logger


# ---------------------------------------------------------------------------
# Orders
# ---------------------------------------------------------------------------


def order_frame(shape: str, days: pd.Series) -> pd.DataFrame:
    n = len(days)
    idx = np.arange(n)
    if shape == "sparse":
        picked = idx[::10]
        qty = np.where(np.arange(len(picked)) % 2 == 0, 100, -100)
    elif shape == "dense":
        picked = idx
        qty = np.where(idx % 2 == 0, 10, -10)
    elif shape == "piling-up":
        picked = idx
        qty = np.where(idx % 10 == 9, -30, 10)  # lots grow by about six every ten days
    else:
        raise ValueError(shape)
    return pd.DataFrame({"DATE": days.iloc[picked].to_numpy(), "ORDER": qty.astype(np.int64)})


def reading_function():
    """An order function that looks at its frames every day (their lengths) and, every 5th day,
    at the last cash and the shares held, to buy 10 or sell half of the holding."""
    count = [0]

    def trade_func(symbol, date, df_result, df_position, logger):
        count[0] += 1
        n_rows, n_lots = len(df_result), len(df_position)
        if count[0] % 5:
            return 0
        held = int(df_position["QTY"].sum()) if n_lots else 0
        cash = int(df_result["CASH"].iat[-1]) if n_rows else BIG_CASH
        if count[0] % 15 == 0 and held:
            return -(held // 2)
        return 10 if cash > 0 else 0

    return trade_func


def random_orders(rng: np.random.Generator, days: pd.Series, n: int) -> pd.DataFrame:
    picked = np.sort(rng.choice(len(days), n, replace=False))
    qty = np.where(rng.random(n) < 0.55, rng.integers(1, 101, n), -rng.integers(1, 101, n))
    return pd.DataFrame({"DATE": days.iloc[picked].to_numpy(), "ORDER": qty.astype(np.int64)})


def crossover_signals(df_price: pd.DataFrame) -> dict:
    """{date: (+1, close) on a cross of the fast average above the slow one, (-1, close) below}."""
    close = df_price["CLOSE"].to_numpy()
    fast = pd.Series(close, dtype=float).rolling(FAST).mean().to_numpy()
    slow = pd.Series(close, dtype=float).rolling(SLOW).mean().to_numpy()
    up = np.flatnonzero((fast[1:] > slow[1:]) & (fast[:-1] < slow[:-1])) + 1
    down = np.flatnonzero((fast[1:] < slow[1:]) & (fast[:-1] > slow[:-1])) + 1
    days = df_price["DATE"].to_numpy()
    return {pd.Timestamp(days[i]).date(): (sign, int(close[i])) for idx, sign in ((up, 1), (down, -1)) for i in idx}


def crossover_function(df_price: pd.DataFrame, init_cash: int):
    """The crossover as a user writes it: signals made beforehand, the frames read on signal days."""
    signals = crossover_signals(df_price)

    def trade_func(symbol, date, df_result, df_position, logger):
        signal = signals.get(date)
        if signal is None:
            return 0
        held = int(df_position["QTY"].sum()) if len(df_position) else 0
        if signal[0] > 0 and held == 0:
            cash = int(df_result["CASH"].iat[-1]) if len(df_result) else init_cash
            return cash // signal[1]
        if signal[0] < 0 and held > 0:
            return -held
        return 0

    return trade_func


def crossover_order_frame(df_price: pd.DataFrame, init_cash: int) -> pd.DataFrame:
    """The same orders as a frame: all-in quantities follow the cash of the previous round trip
    (no costs, so a sell brings back exactly its shares times the close)."""
    signals = crossover_signals(df_price)
    cash, held, rows = init_cash, 0, []
    for date in sorted(signals):
        sign, close = signals[date]
        if sign > 0 and held == 0:
            held = cash // close
            if held:
                cash -= held * close
                rows.append((date, held))
        elif sign < 0 and held > 0:
            cash += held * close
            rows.append((date, -held))
            held = 0
    return pd.DataFrame({"DATE": pd.to_datetime([d for d, _ in rows]).as_unit("ns"),
                         "ORDER": np.array([q for _, q in rows], dtype=np.int64)})


# ---------------------------------------------------------------------------
# Timing
# ---------------------------------------------------------------------------


def interleaved_best(repeat: int, cases: dict) -> dict:
    """Best time of each case over `repeat` rounds, the cases taking turns within a round."""
    best = {name: float("inf") for name in cases}
    for _ in range(repeat):
        for name, run in cases.items():
            gc.collect()
            start = time.perf_counter()
            run()
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def run_frame(solvane, df_order, logger, costs=COSTS, cash=BIG_CASH):
    return solvane.backtest_stock_daily(SYMBOL, df_order, init_cash=cash, **costs, return_position=True,
                                        logger=logger)


def run_function(solvane, func, df_price, logger, costs=COSTS, cash=BIG_CASH):
    start, end = df_price["DATE"].iloc[0].date(), df_price["DATE"].iloc[-1].date()
    return solvane.backtest_stock_daily(SYMBOL, func, start, end, init_cash=cash, **costs, return_position=True,
                                        logger=logger)


REFERENCE = "reference check (2,500 days, costs on)"
SCALING = "scaling (costs on), µs per day"
BUILDERS = f"frame builders ({BUILDER_DAYS:,} days, order function), µs per day"
PEER_SECTION = f"peers ({PEER_DAYS:,}-day {FAST}/{SLOW}-day crossover, all-in at the close, whole shares, no costs)"
MEMORY = "peak memory"
SHORT = "short form (crossover, all-in at the close, no costs)"


def reference_check(repeat: int, logger, fig: Figures) -> dict:
    from tarnic.analysis.stock.backtest import solvane
    from tests.support import reference_backtest as ref

    df_price = make_prices(2_500, seed=11, start="2010-01-04")
    days = df_price["DATE"]
    df_order = random_orders(np.random.default_rng(20230102), days, 250)
    cash = 500_000_000
    out = {}
    with prices_injected(df_price, solvane, ref):
        for name, run in {
            "order frame": lambda m: run_frame(m, df_order, logger, cash=cash),
            "order function": lambda m: run_function(m, reading_function(), df_price, logger, cash=cash),
        }.items():
            engine_s = interleaved_best(repeat, {name: lambda: run(solvane)})[name]
            engine_out = run(solvane)
            fig.add(REFERENCE, f"{name}: engine", f"{engine_s * 1e3:.1f} ms", engine_s)
            start = time.perf_counter()
            try:
                model_out = run(ref)
            except Exception as error:  # the model fails on its own: its figures are left out
                fig.add(REFERENCE, f"{name}: reference", f"error: {type(error).__name__}: {error}")
                out[name] = (engine_s, None, False)
                continue
            model_s = time.perf_counter() - start
            try:
                for a, b in zip(engine_out, model_out):
                    pd.testing.assert_frame_equal(a, b, check_exact=True)
                equal = "frames equal"
            except AssertionError as error:
                equal = "FRAMES DIFFER: " + " ".join(str(error).split())[:60]
            trades = int((engine_out[0]["QTY"] != 0).sum())
            out[name] = (engine_s, model_s, equal == "frames equal")
            fig.add(REFERENCE, f"{name}: reference", f"{model_s * 1e3:.1f} ms", model_s)
            fig.add(REFERENCE, f"{name}: ratio", f"{model_s / engine_s:.1f}x", model_s / engine_s)
            fig.add(REFERENCE, f"{name}: trades", f"{trades}, {equal}")
    return out


def scaling(repeat: int, quick: bool, logger, fig: Figures) -> dict:
    from tarnic.analysis.stock.backtest import solvane

    per_day = {}
    scales = tuple(s for s in SCALES if not (quick and s == 100_000))
    for n in scales:
        df_price = make_prices(n, seed=n)
        days = df_price["DATE"]
        frames = {shape: order_frame(shape, days) for shape in SHAPES}
        cases = {shape: (lambda o=frames[shape]: run_frame(solvane, o, logger)) for shape in SHAPES}
        if n in FUNCTION_SCALES:
            cases["order function"] = lambda: run_function(solvane, reading_function(), df_price, logger)
        rounds = FIXED_COST_ROUNDS if n == 250 else repeat if n <= 25_000 else max(1, min(repeat, 2))
        with prices_injected(df_price, solvane):
            best = interleaved_best(rounds, cases)
        for name, seconds in best.items():
            per_day[(name, n)] = seconds / n * 1e6
            fig.add(SCALING, f"{n:>7,} days, {name}", f"{per_day[(name, n)]:.2f}", per_day[(name, n)])
    return per_day


# ---------------------------------------------------------------------------
# Frame builders (the public API in a process of its own)
# ---------------------------------------------------------------------------


def trivial_function():
    """An order function that never looks at its frames."""
    def trade_func(symbol, date, df_result, df_position, logger):
        return 0

    return trade_func


def builder_probe(repeat: int) -> dict:
    """Cost per day of order functions over BUILDER_DAYS days, with the frames of this process's
    builder."""
    from tarnic.analysis.stock.backtest import solvane

    logger = quiet_logger()
    df_price = make_prices(BUILDER_DAYS, seed=BUILDER_DAYS, start="1950-01-02")
    cases = {
        "crossover": lambda: run_function(solvane, crossover_function(df_price, PEER_CASH), df_price, logger,
                                          costs=NO_COSTS, cash=PEER_CASH),
        "reading": lambda: run_function(solvane, reading_function(), df_price, logger),
        "not reading": lambda: run_function(solvane, trivial_function(), df_price, logger),
    }
    with prices_injected(df_price, solvane):
        best = interleaved_best(repeat, cases)
    return {name: seconds / BUILDER_DAYS * 1e6 for name, seconds in best.items()}


def builders(repeat: int, fig: Figures) -> None:
    if os.environ.get("TARNIC_FRAME_BUILDER"):
        fig.add(BUILDERS, "skipped", f"TARNIC_FRAME_BUILDER={os.environ['TARNIC_FRAME_BUILDER']}")
        return
    internals = builder_probe(repeat)
    env = {**os.environ, "TARNIC_FRAME_BUILDER": "public"}
    proc = subprocess.run([sys.executable, "-m", "bench.bench_backtest", "--builder-probe", str(repeat)],
                          capture_output=True, text=True, timeout=3600, cwd=ROOT, env=env)
    if proc.returncode != 0:
        fig.add(BUILDERS, "public API", "error: " + (proc.stderr.strip().splitlines() or ["failed"])[-1])
        fig.target("frame builders: the public API's run succeeds", "error", False)
        return
    public = json.loads(proc.stdout.strip().splitlines()[-1])
    for name in internals:
        ratio = public[name] / internals[name]
        fig.add(BUILDERS, f"{name}: internals", f"{internals[name]:.2f}", internals[name])
        fig.add(BUILDERS, f"{name}: public API", f"{public[name]:.2f}", public[name])
        fig.add(BUILDERS, f"{name}: public / internals", f"{ratio:.1f}x", ratio)


# ---------------------------------------------------------------------------
# Peers
# ---------------------------------------------------------------------------


def fills_of(df_result: pd.DataFrame) -> list:
    traded = df_result[df_result["QTY"] != 0]
    return [[d.strftime("%Y-%m-%d"), int(q), float(p)]
            for d, q, p in zip(traded["DATE"], traded["QTY"], traded["TRADE_PRICE"])]


def tarnic_crossover(repeat: int, logger, fig: Figures | None = None) -> dict:
    """tarnic on the peers' crossover: times, fills and final cash of both ways of giving the orders."""
    from tarnic.analysis.stock.backtest import solvane

    df_price = make_prices(PEER_DAYS, seed=2023, start="2014-01-02")
    with prices_injected(df_price, solvane):
        cases = {
            "tarnic order frame": lambda: run_frame(solvane, crossover_order_frame(df_price, PEER_CASH), logger,
                                                    costs=NO_COSTS, cash=PEER_CASH),
            "tarnic order function": lambda: run_function(solvane, crossover_function(df_price, PEER_CASH),
                                                          df_price, logger, costs=NO_COSTS, cash=PEER_CASH),
        }
        best = interleaved_best(max(repeat, 5), cases)
        results = {name: run()[0] for name, run in cases.items()}
    fills = fills_of(results["tarnic order function"])
    cash = int(results["tarnic order function"]["CASH"].iat[-1])
    same = fills_of(results["tarnic order frame"]) == fills
    out = {"seconds": best, "fills": fills, "cash": cash, "same": same}
    if fig is not None:
        for name in cases:
            fig.add(PEER_SECTION, name, f"{best[name] * 1e3:.1f} ms", best[name])
        fig.add(PEER_SECTION, "tarnic fills, final cash", f"{len(fills)}, {cash:,}" + ("" if same else " (FRAME DIFFERS)"))
        t_func, t_frame = best["tarnic order function"], best["tarnic order frame"]
        fig.target(f"crossover, {PEER_DAYS:,} days: order function at most {FUNCTION_TO_FRAME:g}x the order frame "
                   "of the same orders", f"{t_func / t_frame:.2f}x ({t_func * 1e3:.1f} ms vs {t_frame * 1e3:.1f} ms)",
                   t_func <= FUNCTION_TO_FRAME * t_frame)
    return out


def peers(repeat: int, tarnic: dict, no_peers: bool) -> dict:
    """The peers on the crossover, each run once (their times do not depend on tarnic's pandas)."""
    df_price = make_prices(PEER_DAYS, seed=2023, start="2014-01-02")
    out = {}
    if no_peers:
        return {name: {"skipped": "--no-peers"} for name in PEERS}
    python, why = peer_python()
    if python is None:
        return {name: {"skipped": f"cannot install the peers ({why})"} for name in PEERS}
    with tempfile.TemporaryDirectory() as tmp:
        bars = Path(tmp) / "bars.csv"
        pd.DataFrame({"Date": df_price["DATE"].dt.strftime("%Y-%m-%d"), "Open": df_price["OPEN"],
                      "High": df_price["HIGH"], "Low": df_price["LOW"], "Close": df_price["CLOSE"],
                      "Volume": df_price["VOLUME"]}).to_csv(bars, index=False)
        proc = subprocess.run([str(python), str(PEER_SCRIPT), str(bars), str(PEER_CASH), str(FAST), str(SLOW),
                               str(max(repeat, 5))], capture_output=True, text=True, timeout=1800)
    if proc.returncode != 0:
        return {name: {"error": (proc.stderr.strip().splitlines() or ["failed"])[-1]} for name in PEERS}
    answers = json.loads(proc.stdout.strip().splitlines()[-1])
    for name in PEERS:
        a = answers.get(name, {"error": "no answer"})
        if "error" in a:
            out[name] = {"error": a["error"]}
            continue
        fills = [[d, q, float(p)] for d, q, p in a["fills"]]
        out[name] = {"seconds": a["seconds"], "fills": len(fills), "cash": a["final_cash"],
                     "same": fills == tarnic["fills"] and round(a["final_cash"]) == tarnic["cash"]}
    return out


def add_peers(fig: Figures, peer: dict) -> None:
    """The peers' figures beside an environment's, and its targets against them."""
    t_func = fig.value(PEER_SECTION, "tarnic order function")
    for name, r in peer.items():
        if "seconds" in r:
            check = "same fills and final cash" if r["same"] else "DIFFERENT fills or final cash"
            fig.add(PEER_SECTION, name, f"{r['seconds'] * 1e3:.1f} ms ({check})", r["seconds"])
            if t_func is not None:
                fig.target(f"crossover, {PEER_DAYS:,} days: order function faster than {name}",
                           f"{t_func * 1e3:.1f} ms vs {r['seconds'] * 1e3:.1f} ms", t_func < r["seconds"])
            fig.target(f"crossover: {name} gives tarnic's fills and final cash", "same" if r["same"] else "different",
                       r["same"])
        else:
            fig.add(PEER_SECTION, name, "skipped" if "skipped" in r else "error")
            fig.target(f"crossover, {PEER_DAYS:,} days: order function faster than {name}",
                       r.get("skipped") or r.get("error"), None)


# ---------------------------------------------------------------------------
# Peak memory (in a fresh process of its own)
# ---------------------------------------------------------------------------


def _rss_kib(field: str) -> int:
    return int(re.search(rf"{field}:\s+(\d+)", Path("/proc/self/status").read_text()).group(1))


def memory_probe(shape: str, n: int) -> dict:
    """Peak memory of one run in this process: the larger of the resident-set high-water mark
    above its level before the run and the peak of the traced (Python and numpy) allocations."""
    from tarnic.analysis.stock.backtest import solvane

    logger = quiet_logger()
    df_price = make_prices(n, seed=n)
    df_order = order_frame(shape, df_price["DATE"])
    with prices_injected(df_price, solvane):
        run_frame(solvane, order_frame(shape, df_price["DATE"].iloc[:50]), logger)  # loads everything once
        gc.collect()
        rss_peak = None
        try:
            Path("/proc/self/clear_refs").write_text("5")  # resets the high-water mark to the current size
            before = _rss_kib("VmRSS")
            result = run_frame(solvane, df_order, logger)[0]
            rss_peak = (_rss_kib("VmHWM") - before) * 1024
        except OSError:
            result = None
        del result
        gc.collect()
        tracemalloc.start()
        result = run_frame(solvane, df_order, logger)[0]
        _, traced_peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
    size = int(result.memory_usage(index=True, deep=False).sum())
    return {"rss_peak": rss_peak, "traced_peak": traced_peak, "result_bytes": size}


def memory(quick: bool, fig: Figures) -> None:
    n = 25_000 if quick else 100_000
    for shape in SHAPES:
        proc = subprocess.run([sys.executable, "-m", "bench.bench_backtest", "--memory-probe", shape, str(n)],
                              capture_output=True, text=True, timeout=3600, cwd=ROOT)
        label = f"{shape}, {n:,} days"
        if proc.returncode != 0:
            fig.add(MEMORY, label, "error: " + (proc.stderr.strip().splitlines() or ["failed"])[-1])
            fig.target(f"peak memory, {label}", "error", False)
            continue
        r = json.loads(proc.stdout.strip().splitlines()[-1])
        rss = "n/a" if r["rss_peak"] is None else f"{r['rss_peak'] / 2**20:.1f}"
        peak = max(r["traced_peak"], r["rss_peak"] or 0)
        ratio = peak / r["result_bytes"]
        fig.add(MEMORY, f"{label}: resident peak, MiB", rss, r["rss_peak"])
        fig.add(MEMORY, f"{label}: traced peak, MiB", f"{r['traced_peak'] / 2**20:.1f}", r["traced_peak"])
        fig.add(MEMORY, f"{label}: result frame, MiB", f"{r['result_bytes'] / 2**20:.1f}", r["result_bytes"])
        fig.target(f"peak memory of a {n:,}-day run ({shape}) at most 3x its result frame",
                   f"{ratio:.2f}x ({peak / 2**20:.1f} MiB)", ratio <= 3.0)


# ---------------------------------------------------------------------------
# Short form (CI)
# ---------------------------------------------------------------------------


def short(repeat: int, fig: Figures) -> None:
    """The crossover at two lengths, order frame and order function of the same orders: fails only
    where the order function costs more than SHORT_FUNCTION_TO_FRAME times the order frame on the
    short run or a per-day cost grows more than SHORT_GROWTH times from the short run to the long
    one."""
    from tarnic.analysis.stock.backtest import solvane

    logger = quiet_logger()
    per_day = {}
    for n in SHORT_SCALES:
        df_price = make_prices(n, seed=2023 + n, start="1950-01-02")
        cases = {
            "order frame": lambda: run_frame(solvane, crossover_order_frame(df_price, PEER_CASH), logger,
                                             costs=NO_COSTS, cash=PEER_CASH),
            "order function": lambda: run_function(solvane, crossover_function(df_price, PEER_CASH), df_price,
                                                   logger, costs=NO_COSTS, cash=PEER_CASH),
        }
        with prices_injected(df_price, solvane):
            best = interleaved_best(repeat, cases)
            fills = {name: fills_of(run()[0]) for name, run in cases.items()}
        same = fills["order frame"] == fills["order function"]
        for name, seconds in best.items():
            per_day[(name, n)] = seconds / n * 1e6
            fig.add(SHORT, f"{n:>6,} days, {name}, µs/day", f"{per_day[(name, n)]:.2f}", per_day[(name, n)])
        ratio = best["order function"] / best["order frame"]
        fig.add(SHORT, f"{n:>6,} days, order function / order frame", f"{ratio:.2f}x", ratio)
        fig.add(SHORT, f"{n:>6,} days, fills", f"{len(fills['order frame'])}" + ("" if same else " (DIFFER)"))
        fig.target(f"crossover, {n:,} days: the two runs fill alike", "same" if same else "different", same)
        if n == SHORT_SCALES[0]:
            fig.target(f"crossover, {n:,} days: order function at most {SHORT_FUNCTION_TO_FRAME:g}x the order frame",
                       f"{ratio:.2f}x", ratio <= SHORT_FUNCTION_TO_FRAME)
    low, high = SHORT_SCALES
    for name in ("order frame", "order function"):
        growth = per_day[(name, high)] / per_day[(name, low)]
        fig.add(SHORT, f"{name}: per-day cost {low:,} -> {high:,} days", f"{growth:.2f}x", growth)
        fig.target(f"{name}: per-day cost {low:,} -> {high:,} days grows at most {SHORT_GROWTH:g}x",
                   f"{growth:.2f}x", growth <= SHORT_GROWTH)


# ---------------------------------------------------------------------------
# Report
# ---------------------------------------------------------------------------


def full(args, fig: Figures) -> None:
    """The figures and targets of the full bench in this process (peers aside)."""
    logger = quiet_logger()
    ref = reference_check(args.repeat, logger, fig)
    per_day = scaling(args.repeat, args.quick, logger, fig)
    builders(args.repeat, fig)
    tarnic_crossover(args.repeat, logger, fig)
    memory(args.quick, fig)

    top = 25_000 if args.quick else 100_000
    for shape in SHAPES:
        growth = per_day[(shape, top)] / per_day[(shape, 2_500)]
        fig.target(f"order frame, {shape}: per-day cost 2,500 -> {top:,} days grows at most 1.5x",
                   f"{growth:.2f}x", growth <= 1.5)
    growth = per_day[("order function", 25_000)] / per_day[("order function", 2_500)]
    fig.target("order function: per-day cost 2,500 -> 25,000 days grows at most 1.5x", f"{growth:.2f}x",
               growth <= 1.5)
    for shape in SHAPES:
        over = (per_day[(shape, 250)] - per_day[(shape, 2_500)]) * 250 / 1e3
        fig.target(f"order frame, {shape}: a 250-day run (best of {FIXED_COST_ROUNDS}) costs at most 1 ms more "
                   f"than 250 days of its per-day cost (at 2,500 days)", f"{over:+.2f} ms", over <= 1.0)
    engine_s, model_s, _ = ref["order frame"]
    if model_s is not None:
        fig.target("engine at least 150x faster than the reference model on the order frame",
                   f"{model_s / engine_s:.0f}x", model_s / engine_s >= 150)
    for name, (_, _, equal) in ref.items():
        fig.target(f"reference check, {name}: the same frames as the reference model", "equal" if equal else "differ",
                   equal)



def main() -> int:
    parser = bench_parser(__doc__.split("\n\n")[0], "rounds of interleaved runs; the best time counts",
                          "do not install or run the peers", "only the crossover at 1,000 and 10,000 days, with the "
                          "limits of CI")
    parser.add_argument("--quick", action="store_true", help="leave out the 100,000-day runs (memory at 25,000)")
    parser.add_argument("--memory-probe", nargs=2, metavar=("SHAPE", "DAYS"), help=argparse.SUPPRESS)
    parser.add_argument("--builder-probe", type=int, metavar="REPEAT", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.memory_probe:
        print(json.dumps(memory_probe(args.memory_probe[0], int(args.memory_probe[1]))))
        return 0
    if args.builder_probe:
        print(json.dumps(builder_probe(args.builder_probe)))
        return 0

    def beside(results: list[Figures]) -> None:
        peer = peers(args.repeat, tarnic_crossover(args.repeat, quiet_logger()), args.no_peers)
        for fig in results:
            add_peers(fig, peer)

    return run_bench("bench.bench_backtest", args, lambda fig: short(max(args.repeat, 5), fig),
                     lambda fig: full(args, fig), beside, f"at most {SHORT_FUNCTION_TO_FRAME:g}x at "
                     f"{SHORT_SCALES[0]:,} days, at most {SHORT_GROWTH:g}x growth")


if __name__ == "__main__":
    sys.exit(main())
