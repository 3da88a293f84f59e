"""Timing of the portfolio daily backtest.

Twenty stocks share one cash account over 2,500 trading days of synthetic tick-aligned prices
(made in this process and handed to the backtests in place of the price service; costs on,
logger at warning level), with (a) an order frame of sparse orders and (b) an order function
that reads the holdings it is shown. Both run through the native engine and through the
plain-Python reference model of tests/support, the results are checked to be equal, and the
ratio of the times is printed against its target. The engine then runs 25,000 trading days, and
its cost per stock and day is compared with that of the 2,500-day run: with pandas' copy-on-write
on, the order function's may grow at most 1.5x (a frame handed out is checked in the same time
however long the run), without it 3x (its dates are compared with the books'). The stocks' codes
are checked by the package's own `_get_stock_symbols` over a stock list made in this process.
The engine's times at both lengths are the best of --repeat runs, the reference model's of one.
Every figure is measured in a process of each environment of bench/environments.py and printed
side by side: the pandas 2 of the pins, the same with copy-on-write, and pandas 3.

Beside it, vectorbt with one shared cash account (bench/peers/portfolio.py, in the peers'
throwaway environment under build/ that bench/environments.py makes: pinned versions, never a
dependency of tarnic; vectorbt 1.2 needs pandas 3, which that environment holds whatever pandas
tarnic's side runs on) replays the trades of both runs and runs a numba order function of the
same logic as the order function here, at 2,500 and at 25,000 days, each timed after a warm-up
call on contiguous copies of the same data; vectorbt runs once, and every environment's engine
times are set against its times: the order frame against its replay, the order function against
the numba order function. The targets hold at 2,500 days; the 25,000-day ratios are figures.
When vectorbt cannot be installed, those lines say "skipped".

The cost per stock and day is also timed at 20, 100 and 400 stocks over 500 trading days, each
stock with orders as sparse as above (so that the orders per stock stay the same): a day's cost
should follow what it changes, not the stocks it leaves alone. The runs of the three counts take
turns, each count's time the best of its runs, so that a slower stretch of the machine does not
fall on one count alone. The cost per stock-day at 400 stocks against that at 20 is a figure,
not a target, for both run kinds: the order function's ratio measures the share of days with
orders (which grows with the stocks under the plan) more than the work per stock. So are the share
of days with orders in the plan (fewer than half at 20 stocks, every day at 400: only a day with orders checks every
stock's frames and hands them out again) and the cost of an order function that orders every day
at every count.

--short, for CI on whatever versions are installed and the other pandas beside them: the engine
alone at 1,000 and 5,000 days, the order frame and an order function that gives the same orders
day by day, failing only on what noise cannot explain: the order function more than 6x the order
frame at 1,000 days (the order frame's cost per stock-day keeps falling with the length, the order
function's does not), or a cost per stock-day that grows more than 3x from the short run to the
long one. The long run is 5,000 days, not 10,000: without copy-on-write, the order function's days
compare every handed-out frame's dates, work that grows with the run (about 2.8x from 1,000 to
10,000 days, too near the limit to tell noise from a fault), while a cost that grows with the
square of the length still shows as 5x.

Usage, from the repository root (the package from src, the reference model from the root):

    PYTHONPATH=src .venv/bin/python -m bench.bench_portfolio [--repeat N] [--no-reference] [--no-peers] [--no-stocks] [--short] [--here]

--here leaves out the other pandas (this interpreter alone, and its copy-on-write).
"""
from __future__ import annotations

import json
import logging
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path

import numpy as np
import pandas as pd

from bench.environments import Figures, bench_parser, peer_python, run_bench

N_STOCKS = 20
SHORT_DAYS = 2_500
LONG_DAYS = 25_000
ORDER_EVERY = 40  # trading days between two orders of one stock, on average
COSTS = dict(broker_fee_percent=0.015, exchange_fee_percent=0.0036396, trade_tax_percent=0.18, slippage_tick=1)
INIT_CASH = 3_000_000_000
BUY_QTY = 50
# Targets: how many times faster than the reference model, how much the cost per stock and day
# may grow from 2,500 to 25,000 days, and the time against vectorbt's (replaying the order frame's
# trades; running the order function's logic in numba).
TARGET_RATIO = {"order frame": 15.0, "order function": 100.0}
TARGET_SCALING = {"order frame": 1.5, "order function": 3.0}
# With copy-on-write, the checks of the frames handed to the order function take the same time
# however long the run.
TARGET_SCALING_COPY_ON_WRITE = {"order frame": 1.5, "order function": 1.5}
TARGET_PEER = {"order frame": ("replay frame", 1.0), "order function": ("order function", 3.0)}
# At 25,000 days, the order frame against vectorbt's replay of its trades.
TARGET_PEER_LONG = {"order frame": ("replay frame", 1.2)}
# The cost per stock-day as the number of stocks grows, over STOCKS_DAYS trading days.
STOCK_COUNTS = (20, 100, 400)
STOCKS_DAYS = 500
SHORT_DAYS_CI, LONG_DAYS_CI = 1_000, 5_000
SHORT_FUNCTION_TO_FRAME = 6.0
SHORT_GROWTH = 3.0


def quiet_logger() -> logging.Logger:
    logger = logging.getLogger("tarnic-bench-portfolio")
    logger.handlers[:] = [logging.NullHandler()]
    logger.propagate = False
    logger.setLevel(logging.WARNING)
    return logger


def best_of(repeat: int, func):
    times, result = [], None
    for _ in range(repeat):
        start = time.perf_counter()
        result = func()
        times.append(time.perf_counter() - start)
    return min(times), result


# ---- prices ----

def tick(price: np.ndarray) -> np.ndarray:
    bounds = np.array([2_000, 5_000, 20_000, 50_000, 200_000, 500_000])
    ticks = np.array([1, 5, 10, 50, 100, 500, 1_000])
    return ticks[np.searchsorted(bounds, price, side="right")]


def make_prices(rng: np.random.Generator, n_days: int, symbols: list[str]) -> dict[str, pd.DataFrame]:
    """One calendar of weekdays for all stocks; closes are tick-aligned random walks that revert
    to their starting level, with a few limit days."""
    days = pd.bdate_range(end="2024-12-31", periods=n_days).as_unit("ns")
    frames = {}
    for symbol in symbols:
        level = float(rng.choice([3_000, 9_000, 30_000, 70_000, 150_000]))
        steps = rng.normal(0.0, 0.015, n_days)
        log_price = np.empty(n_days)
        x = 0.0
        for i in range(n_days):  # a walk pulled back to its level
            x = 0.98 * x + steps[i]
            log_price[i] = x
        raw = level * np.exp(log_price)
        close = (raw // tick(raw) * tick(raw)).astype(np.int64).clip(min=100)
        codes = np.where(rng.random(n_days) < 0.01, rng.choice([1, 4], n_days), np.where(np.diff(close, prepend=close[0]) >= 0, 2, 5))
        frames[symbol] = pd.DataFrame({
            "DATE": days, "SYMBOL": pd.array([symbol] * n_days, dtype="string"), "OPEN": close, "HIGH": close,
            "LOW": close, "CLOSE": close, "VOLUME": np.full(n_days, 1_000, dtype=np.int64), "CLOSE_NOTADJ": close,
            "CHG_TYPE": codes.astype(np.int64)})
    return frames


class PriceSource:
    """`daily_stock` and `_get_stock_symbols` over frames made in this process."""

    def __init__(self, frames):
        self.frames = frames
        self.dates = {s: f["DATE"].to_numpy() for s, f in frames.items()}
        self.symbols = frozenset(frames)

    def daily_stock(self, symbol, start, end):
        dates = self.dates[symbol]
        lo = np.searchsorted(dates, np.datetime64(pd.Timestamp(start).date(), "ns"), side="left")
        hi = np.searchsorted(dates, np.datetime64(pd.Timestamp(end).date(), "ns"), side="right")
        return self.frames[symbol].iloc[lo:hi].reset_index(drop=True)

    def get_stock_symbols(self):
        return self.symbols


def install(source, modules):
    """The modules read prices from `source` and check codes with the package's own
    `_get_stock_symbols`, over a stock list of the source's codes in place of the service's."""
    import functools

    import tarnic._utils
    import tarnic.data.stock.symbol

    listing = pd.DataFrame({"SYMBOL": pd.array(sorted(source.symbols), dtype="string")})
    tarnic.data.stock.symbol.symbol_stock = functools.cache(lambda: listing)
    for module in modules:
        module.daily_stock = source.daily_stock
        module._get_stock_symbols = tarnic._utils._get_stock_symbols


# ---- orders ----

def make_order_frame(rng, frames) -> pd.DataFrame:
    rows = []
    for symbol, frame in frames.items():
        n = len(frame)
        picked = np.sort(rng.choice(n, max(2, n // ORDER_EVERY), replace=False))
        qty = np.where(rng.random(len(picked)) < 0.55, rng.integers(1, 101, len(picked)),
                       -rng.integers(1, 101, len(picked)))
        rows += [(frame["DATE"].iloc[i], symbol, int(q)) for i, q in zip(picked, qty)]
    df = pd.DataFrame(rows, columns=["DATE", "SYMBOL", "ORDER"])
    return df.sort_values("DATE", kind="stable").reset_index(drop=True)


def make_order_function(rng, frames):
    """Buys on planned days; on the other planned days sells half of what the state shows held.
    Returns the function and its plan ({day: [(code, buy), ...]})."""
    plan: dict = {}
    for symbol, frame in frames.items():
        n = len(frame)
        for i in np.sort(rng.choice(n, max(2, n // ORDER_EVERY), replace=False)):
            plan.setdefault(frame["DATE"].iloc[i].date(), []).append((symbol, bool(rng.random() < 0.55)))

    def trade_func(date, dict_df_result, dict_df_position, logger):
        orders = []
        for symbol, buy in plan.get(date, ()):
            if buy:
                orders.append((symbol, BUY_QTY))
                continue
            lots = dict_df_position.get(symbol)
            held = int(lots["QTY"].sum()) if lots is not None and len(lots) else 0
            if held:
                orders.append((symbol, -(held // 2 or held)))
        return orders

    return trade_func, plan


def replaying_function(df_order: pd.DataFrame):
    """An order function that gives the orders of `df_order`, day by day."""
    plan: dict = {}
    for day, symbol, qty in zip(df_order["DATE"], df_order["SYMBOL"], df_order["ORDER"]):
        plan.setdefault(day.date(), []).append((symbol, int(qty)))

    def trade_func(date, dict_df_result, dict_df_position, logger):
        return plan.get(date, [])

    return trade_func


# ---- comparison ----

def same_result(engine, model) -> None:
    for a, b in zip(engine, model):
        assert list(a) == list(b)
        for key in b:
            pd.testing.assert_frame_equal(a[key], b[key], check_exact=True)


# ---- vectorbt beside it ----

PEER_SCRIPT = Path(__file__).resolve().parent / "peers" / "portfolio.py"


def traded(frames, results) -> dict:
    """QTY of each stock on each calendar day of a run's result frames (0 for none)."""
    dates = next(iter(frames.values()))["DATE"]
    out = {}
    for symbol in frames:
        frame = results.get(symbol)
        qty = pd.Series(0.0, index=dates)
        if frame is not None:
            qty = frame.set_index("DATE")["QTY"].astype(float).reindex(dates).fillna(0.0)
        out[symbol] = qty.tolist()
    return out


def vectorbt_times(python: Path, frames, results_frame, results_function, plan, repeat: int) -> dict:
    """Seconds vectorbt takes to replay each run's trades and to run the order function's logic."""
    dates = next(iter(frames.values()))["DATE"]
    day_index = {d.date(): i for i, d in enumerate(dates)}
    planned = {symbol: [0] * len(dates) for symbol in frames}
    for day, items in plan.items():
        for symbol, buy in items:
            planned[symbol][day_index[day]] = 1 if buy else -1
    data = {
        "dates": [d.strftime("%Y-%m-%d") for d in dates],
        "close": {s: f["CLOSE"].astype(float).tolist() for s, f in frames.items()},
        "frame_qty": traded(frames, results_frame),
        "function_qty": traded(frames, results_function),
        "plan": planned,
        "buy_qty": BUY_QTY,
        "init_cash": INIT_CASH,
        "fee_rate": (COSTS["broker_fee_percent"] + COSTS["exchange_fee_percent"]) / 100,
    }
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "run.json"
        path.write_text(json.dumps(data))
        out = subprocess.run([str(python), str(PEER_SCRIPT), str(path), str(repeat)], capture_output=True, text=True,
                             check=True)
        return json.loads(out.stdout.strip().splitlines()[-1])


def trades(results: dict) -> dict:
    """{stock code: [(date, quantity), ...]} of the days a stock traded."""
    return {code: [(d, int(q)) for d, q in zip(frame["DATE"], frame["QTY"]) if q != 0]
            for code, frame in results.items() if code != "TOTAL"}


SHORT = "short form (20 stocks, order frame and the same orders from an order function, costs on)"


def copy_on_write() -> bool:
    """Whether pandas' copy-on-write is on: always from pandas 3, else as its option says."""
    if int(pd.__version__.split(".")[0]) >= 3:
        return True
    return pd.get_option("mode.copy_on_write") is True


def short_form(repeat: int, fig: Figures) -> None:
    """The engine at two lengths, the order frame and an order function of the same orders: fails
    only where the order function costs more than SHORT_FUNCTION_TO_FRAME times the order frame on
    the short run or a cost per stock-day grows more than SHORT_GROWTH times from the short run to
    the long one."""
    from tarnic.analysis.stock.backtest import portfolio, solvane

    logger = quiet_logger()
    rng = np.random.default_rng(20240103)
    symbols = ["005930"] + [f"{100_000 + 37 * k:06d}" for k in range(1, N_STOCKS)]
    per_stock_day = {}
    for n_days in (SHORT_DAYS_CI, LONG_DAYS_CI):
        frames = make_prices(rng, n_days, symbols)
        install(PriceSource(frames), (portfolio, solvane))
        df_order = make_order_frame(rng, frames)
        days = frames["005930"]["DATE"]
        start, end = days.iloc[0].date(), days.iloc[-1].date()
        cases = {
            "order frame": lambda: portfolio.backtest_stock_port_daily(df_order, init_cash=INIT_CASH, **COSTS,
                                                                       logger=logger),
            "order function": lambda: portfolio.backtest_stock_port_daily(replaying_function(df_order), start, end,
                                                                          init_cash=INIT_CASH, **COSTS, logger=logger),
        }
        best, results = {}, {}
        for name, run in cases.items():
            best[name], results[name] = best_of(repeat, run)
            per_stock_day[(name, n_days)] = best[name] / (N_STOCKS * n_days) * 1e6
            fig.add(SHORT, f"{n_days:>6,} days, {name}, µs per stock-day", f"{per_stock_day[(name, n_days)]:.2f}",
                    per_stock_day[(name, n_days)])
        same = trades(results["order frame"]) == trades(results["order function"])
        ratio = best["order function"] / best["order frame"]
        fig.add(SHORT, f"{n_days:>6,} days, order function / order frame", f"{ratio:.2f}x", ratio)
        fig.target(f"{n_days:,} days: the two runs trade alike", "same" if same else "different", same)
        if n_days == SHORT_DAYS_CI:
            fig.target(f"{n_days:,} days: order function at most {SHORT_FUNCTION_TO_FRAME:g}x the order frame",
                       f"{ratio:.2f}x", ratio <= SHORT_FUNCTION_TO_FRAME)
    for name in cases:
        growth = per_stock_day[(name, LONG_DAYS_CI)] / per_stock_day[(name, SHORT_DAYS_CI)]
        fig.add(SHORT, f"{name}: cost per stock-day {SHORT_DAYS_CI:,} -> {LONG_DAYS_CI:,} days", f"{growth:.2f}x",
                growth)
        fig.target(f"{name}: cost per stock-day {SHORT_DAYS_CI:,} -> {LONG_DAYS_CI:,} days grows at most "
                   f"{SHORT_GROWTH:g}x", f"{growth:.2f}x", growth <= SHORT_GROWTH)


def symbols_of() -> list[str]:
    return ["005930"] + [f"{100_000 + 37 * k:06d}" for k in range(1, N_STOCKS)]


def cases_of(module, df_order, trade_func, start, end, logger) -> dict:
    return {
        "order frame": lambda: module.backtest_stock_port_daily(df_order, init_cash=INIT_CASH, **COSTS,
                                                                return_position=True, logger=logger),
        "order function": lambda: module.backtest_stock_port_daily(trade_func, start, end, init_cash=INIT_CASH,
                                                                    **COSTS, return_position=True, logger=logger),
    }


def full_runs(modules):
    """The runs of the full form, 2,500 days and then 25,000: the length, its prices (installed in
    `modules`), the order frame, the order function and its plan, and the first and last day. Every
    process makes the same from the same seed, so vectorbt replays the very runs each environment
    times."""
    rng = np.random.default_rng(20240102)
    symbols = symbols_of()
    for n_days in (SHORT_DAYS, LONG_DAYS):
        frames = make_prices(rng, n_days, symbols)
        install(PriceSource(frames), modules)
        df_order = make_order_frame(rng, frames)
        trade_func, plan = make_order_function(rng, frames)
        days = frames["005930"]["DATE"]
        yield n_days, frames, df_order, trade_func, plan, days.iloc[0].date(), days.iloc[-1].date()


def section_of(n_days: int) -> str:
    return f"{N_STOCKS} stocks x {n_days:,} trading days, costs on"


def full(args, fig: Figures) -> None:
    """The engine's figures and targets in this process (vectorbt aside)."""
    from tarnic.analysis.stock.backtest import portfolio, solvane
    from tests.support import reference_backtest as ref_single
    from tests.support import reference_portfolio as ref

    logger = quiet_logger()
    per_stock_day = {}
    cow = copy_on_write()
    for n_days, frames, df_order, trade_func, plan, start, end in full_runs((portfolio, solvane, ref, ref_single)):
        section = section_of(n_days)
        fig.add(section, "days", f"{start} .. {end}")
        fig.add(section, "orders in the frame", f"{len(df_order)}")
        for name, run in cases_of(portfolio, df_order, trade_func, start, end, logger).items():
            engine_s, engine_out = best_of(args.repeat, run)
            per_stock_day[(name, n_days)] = engine_s / (N_STOCKS * n_days)
            count = sum(int((f["QTY"] != 0).sum()) for k, f in engine_out[0].items() if k != "TOTAL")
            fig.add(section, f"{name}: engine", f"{engine_s * 1e3:.1f} ms", engine_s)
            fig.add(section, f"{name}: µs per stock-day", f"{engine_s / (N_STOCKS * n_days) * 1e6:.2f}",
                    engine_s / (N_STOCKS * n_days) * 1e6)
            fig.add(section, f"{name}: trades", f"{count}")
            if n_days == SHORT_DAYS and not args.no_reference:
                model_run = cases_of(ref, df_order, trade_func, start, end, logger)[name]
                try:
                    model_s, model_out = best_of(1, model_run)
                except Exception as error:  # the model fails on its own: its figures are left out
                    fig.add(section, f"{name}: reference", f"error: {type(error).__name__}: {error}")
                    fig.target(f"{name}: the reference model's results", "the model failed", False)
                    continue
                try:
                    same_result(engine_out, model_out)
                    equal = True
                except AssertionError:
                    equal = False
                ratio = model_s / engine_s
                fig.add(section, f"{name}: reference", f"{model_s:.1f} s", model_s)
                fig.add(section, f"{name}: reference / engine", f"{ratio:.1f}x", ratio)
                fig.add(section, f"{name}: results", "equal" if equal else "DIFFER")
                fig.target(f"{name}: at least {TARGET_RATIO[name]:.0f}x faster than the reference", f"{ratio:.1f}x",
                           ratio >= TARGET_RATIO[name])
                fig.target(f"{name}: the reference model's results", "equal" if equal else "different", equal)
    targets = TARGET_SCALING_COPY_ON_WRITE if cow else TARGET_SCALING
    for name in ("order frame", "order function"):
        growth = per_stock_day[(name, LONG_DAYS)] / per_stock_day[(name, SHORT_DAYS)]
        fig.add("scaling", f"{name}: cost per stock-day at {LONG_DAYS:,} / at {SHORT_DAYS:,} days", f"{growth:.2f}x",
                growth)
        fig.target(f"{name}: cost per stock-day {SHORT_DAYS:,} -> {LONG_DAYS:,} days grows at most "
                   f"{TARGET_SCALING_COPY_ON_WRITE[name]:g}x with copy-on-write, {TARGET_SCALING[name]:g}x without",
                   f"{growth:.2f}x", growth <= targets[name])


def by_stock_count(args, fig: Figures) -> None:
    """The cost per stock-day at each of STOCK_COUNTS stocks over STOCKS_DAYS days, the best of
    --repeat runs after a warm-up run, and how it grows from the fewest stocks to the most. The
    runs of all counts take turns, so that a stretch of a slower machine falls on every count
    alike rather than on one count's runs."""
    from tarnic.analysis.stock.backtest import portfolio, solvane

    logger = quiet_logger()
    section = f"cost per stock-day by the number of stocks, {STOCKS_DAYS:,} trading days, costs on"
    counts = []  # (stocks, price source, {case: run}, share of days with orders in the plan)
    for n in STOCK_COUNTS:
        rng = np.random.default_rng(20240104)
        symbols = ["005930"] + [f"{100_000 + 37 * k:06d}" for k in range(1, n)]
        frames = make_prices(rng, STOCKS_DAYS, symbols)
        source = PriceSource(frames)  # installed before the count's runs
        df_order = make_order_frame(rng, frames)
        trade_func, plan = make_order_function(rng, frames)
        days = frames["005930"]["DATE"]
        start, end = days.iloc[0].date(), days.iloc[-1].date()
        cases = cases_of(portfolio, df_order, trade_func, start, end, logger)
        cases[DAILY_ORDER] = cases_of(portfolio, df_order, daily_order_function(frames), start, end,
                                      logger)["order function"]
        counts.append((n, source, cases, len(plan) / len(days)))
    best: dict = {}
    # The first turn warms up: the first run of a process also makes its first frames.
    for turn in range(1 + args.repeat):
        for n, source, cases, _ in counts:
            install(source, (portfolio, solvane))
            for name, run in cases.items():
                seconds, _ = best_of(1, run)
                if turn:
                    best[(name, n)] = min(seconds, best.get((name, n), seconds))
    per_stock_day = {}
    for n, _, cases, share in counts:
        for name in cases:
            per_stock_day[(name, n)] = best[(name, n)] / (n * STOCKS_DAYS) * 1e6
            fig.add(section, f"{n:>3} stocks, {name}: µs per stock-day", f"{per_stock_day[(name, n)]:.2f}",
                    per_stock_day[(name, n)])
        fig.add(section, f"{n:>3} stocks: days with orders in the plan", f"{share:.0%}", share)
    fewest, most = STOCK_COUNTS[0], STOCK_COUNTS[-1]
    for name in ("order frame", "order function", DAILY_ORDER):
        growth = per_stock_day[(name, most)] / per_stock_day[(name, fewest)]
        fig.add(section, f"{name}: cost per stock-day at {most} / at {fewest} stocks", f"{growth:.2f}x", growth)


# Where the order function's growth with the number of stocks comes from: an order function that
# orders every day has every stock's frames checked and handed out again daily at any count, as
# the plan's orders have them only at the larger counts. Every stock is bought on the first day;
# then one stock is sold and bought back on alternate days, so that its lots do not pile up and
# every day costs the same.
DAILY_ORDER = "order function, an order every day"


def daily_order_function(frames):
    symbols = list(frames)
    days = frames[symbols[0]]["DATE"].dt.date.tolist()
    first = days[0]
    sells = set(days[1::2])

    def trade_func(date, dict_df_result, dict_df_position, logger):
        if date == first:
            return [(symbol, BUY_QTY) for symbol in symbols]
        return [(symbols[0], -BUY_QTY if date in sells else BUY_QTY)]

    return trade_func


def vectorbt_beside(args) -> dict | str:
    """vectorbt's times on the runs of the full form, by length (their trades made here once), or
    why there are none."""
    if args.no_peers:
        return "skipped (--no-peers)"
    from tarnic.analysis.stock.backtest import portfolio, solvane

    python, why = peer_python()
    if python is None:
        return f"skipped (the peers' environment could not be made: {why})"
    logger = quiet_logger()
    times = {}
    for n_days, frames, df_order, trade_func, plan, start, end in full_runs((portfolio, solvane)):
        cases = cases_of(portfolio, df_order, trade_func, start, end, logger)
        results = {name: run()[0] for name, run in cases.items()}
        times[n_days] = vectorbt_times(python, frames, results["order frame"], results["order function"], plan,
                                       repeat=args.repeat)
    return times


def vectorbt_section(n_days: int) -> str:
    return f"vectorbt at {n_days:,} days, one shared cash account, warm"


def add_vectorbt(fig: Figures, peer: dict | str) -> None:
    """vectorbt's times beside an environment's, its engine's times against them, and the targets
    at 2,500 days."""
    if isinstance(peer, str):
        fig.add(vectorbt_section(SHORT_DAYS), "vectorbt", peer)
        return
    for n_days, times in peer.items():
        section = vectorbt_section(n_days)
        fig.add(section, "replaying the order frame run's trades", f"{times['replay frame'] * 1e3:.1f} ms")
        fig.add(section, "replaying the order function run's trades", f"{times['replay function'] * 1e3:.1f} ms")
        fig.add(section, "numba order function with the same logic", f"{times['order function'] * 1e3:.1f} ms")
        for name, (key, most) in TARGET_PEER.items():
            engine = fig.value(section_of(n_days), f"{name}: engine")
            if engine is None:
                continue
            ratio = engine / times[key]
            fig.add(section, f"{name}: engine / vectorbt ({key})", f"{ratio:.2f}x", ratio)
            if n_days == SHORT_DAYS:
                fig.target(f"{name}: engine at most {most:g}x vectorbt's {key}", f"{ratio:.2f}x", ratio <= most)
            elif n_days == LONG_DAYS and name in TARGET_PEER_LONG and TARGET_PEER_LONG[name][0] == key:
                most = TARGET_PEER_LONG[name][1]
                fig.target(f"{name}: engine at most {most:g}x vectorbt's {key} at {n_days:,} days", f"{ratio:.2f}x",
                           ratio <= most)


def main() -> int:
    parser = bench_parser(__doc__.split("\n\n")[0], "runs of the engine and of vectorbt, best time kept",
                          "leave out vectorbt", "only the engine at 1,000 and 5,000 days, with the limits of CI")
    parser.add_argument("--no-reference", action="store_true", help="leave out the reference runs")
    parser.add_argument("--no-stocks", action="store_true",
                        help=f"leave out the runs at {', '.join(map(str, STOCK_COUNTS))} stocks")
    args = parser.parse_args()
    warnings.simplefilter("ignore")

    def beside(results: list[Figures]) -> None:
        peer = vectorbt_beside(args)
        for fig in results:
            add_vectorbt(fig, peer)

    def full_form(fig: Figures) -> None:
        full(args, fig)
        if not args.no_stocks:
            by_stock_count(args, fig)

    return run_bench("bench.bench_portfolio", args, lambda fig: short_form(args.repeat, fig), full_form, beside,
                     f"at most {SHORT_FUNCTION_TO_FRAME:g}x at {SHORT_DAYS_CI:,} days, at most {SHORT_GROWTH:g}x growth")

if __name__ == "__main__":
    sys.exit(main())
