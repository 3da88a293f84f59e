"""Timing of the single-stock daily backtest.

Runs one stock over 2,500 trading days of the development service's sample prices (service
started in this process, price cache warm, costs on, logger at warning level) with
(a) an order frame of 250 orders and (b) an order function, through the native engine and
through the plain-Python reference model of tests/support, checks that both give the same
frames, and prints both times and their ratio. For scale, the same trades are also run
through backtrader when a separate virtual environment with it exists (never a dependency
of the project):

    python -m venv build/bt/bench-venv && build/bt/bench-venv/bin/pip install backtrader

Usage, from the repository root (the package from src, the development service and the
reference model from the root):

    PYTHONPATH=src .venv/bin/python -m bench.bench_backtest [--repeat N] [--backtrader-python PATH]
"""
from __future__ import annotations

import argparse
import csv
import datetime as dt
import json
import logging
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import pandas as pd

TRADING_DAYS = 2_500
N_ORDERS = 250
SYMBOL = "005930"
COSTS = dict(broker_fee_percent=0.015, exchange_fee_percent=0.0036396, trade_tax_percent=0.18, slippage_tick=1)
INIT_CASH = 500_000_000
TARGETS = {"order frame": 100.0, "order function": 10.0}
ROOT = Path(__file__).resolve().parent.parent
DEFAULT_BACKTRADER_PYTHON = ROOT / "build" / "bt" / "bench-venv" / "bin" / "python"


def extend_sample_calendar(days_needed: int, today: dt.date) -> None:
    """Moves the start of the sample data back until it holds `days_needed` past trading days.

    The development service generates its seeded prices from its first day on; it is asked
    for a longer history here before the service builds its data set (this process only).
    """
    from devservice import data

    while len([d for d in data.trading_days(data.FIRST_DAY, today) if d < today]) < days_needed + 5:
        data.FIRST_DAY = data.FIRST_DAY.replace(year=data.FIRST_DAY.year - 1)


def quiet_logger() -> logging.Logger:
    logger = logging.getLogger("tarnic-bench")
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


def same_result(engine, model) -> None:
    for a, b in zip(engine, model):
        pd.testing.assert_frame_equal(a, b, check_exact=True)


def make_orders(rng: np.random.Generator, days: pd.Series) -> pd.DataFrame:
    picked = np.sort(rng.choice(len(days), N_ORDERS, replace=False))
    qty = np.where(rng.random(N_ORDERS) < 0.55, rng.integers(1, 101, N_ORDERS), -rng.integers(1, 101, N_ORDERS))
    return pd.DataFrame({"DATE": days.iloc[picked].to_numpy(), "ORDER": qty.astype(np.int64)})


def make_order_function(df_price: pd.DataFrame):
    """Moving-average crossing (20/60 days): buy 50 on a cross up, sell 50 on a cross down."""
    close = df_price["CLOSE"].astype(float)
    fast, slow = close.rolling(20).mean(), close.rolling(60).mean()
    above = (fast > slow).to_numpy()
    plan = {}
    for i, day in enumerate(df_price["DATE"]):
        if i and above[i] != above[i - 1] and not np.isnan(slow.iloc[i]):
            plan[day.date()] = 50 if above[i] else -50

    def trade_func(symbol, date, df_result, df_position, logger):
        return plan.get(date, 0)

    return trade_func


BACKTRADER_SCRIPT = r"""
import json, sys, time
import backtrader as bt

bars, trades = sys.argv[1], json.load(open(sys.argv[2]))

class Replay(bt.Strategy):
    def next(self):
        qty = trades.get(self.data.datetime.date(0).isoformat(), 0)
        if qty > 0:
            self.buy(size=qty)
        elif qty < 0:
            self.sell(size=-qty)

cerebro = bt.Cerebro(stdstats=False)
cerebro.adddata(bt.feeds.GenericCSVData(dataname=bars, dtformat="%Y-%m-%d", datetime=0, open=1, high=2, low=3,
                                        close=4, volume=5, openinterest=-1))
cerebro.addstrategy(Replay)
cerebro.broker.setcash(float(sys.argv[3]))
cerebro.broker.set_coc(True)  # fill at the close of the order's day, as the engine does
cerebro.broker.setcommission(commission=float(sys.argv[4]))
start = time.perf_counter()
cerebro.run()
print(time.perf_counter() - start)
"""


def backtrader_time(python: Path, df_price: pd.DataFrame, df_result: pd.DataFrame) -> float:
    """Seconds backtrader takes for the trades the engine made (QTY of each day)."""
    with tempfile.TemporaryDirectory() as tmp:
        bars = Path(tmp) / "bars.csv"
        with bars.open("w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["date", "open", "high", "low", "close", "volume"])
            for r in df_price.itertuples():
                w.writerow([r.DATE.strftime("%Y-%m-%d"), r.OPEN, r.HIGH, r.LOW, r.CLOSE, r.VOLUME])
        trades = Path(tmp) / "trades.json"
        traded = df_result[df_result["QTY"] != 0]
        trades.write_text(json.dumps({d.strftime("%Y-%m-%d"): int(q) for d, q in zip(traded["DATE"], traded["QTY"])}))
        rate = (COSTS["broker_fee_percent"] + COSTS["exchange_fee_percent"]) / 100
        out = subprocess.run([str(python), "-c", BACKTRADER_SCRIPT, str(bars), str(trades), str(INIT_CASH), str(rate)],
                             capture_output=True, text=True, check=True)
        return float(out.stdout.strip().splitlines()[-1])


def backtrader_python(arg: str | None) -> Path | None:
    python = Path(arg) if arg else DEFAULT_BACKTRADER_PYTHON
    if not python.exists():
        return None
    probe = subprocess.run([str(python), "-c", "import backtrader"], capture_output=True)
    return python if probe.returncode == 0 else None


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=3, help="runs of the engine, best time kept")
    parser.add_argument("--backtrader-python", help="interpreter of a venv with backtrader")
    args = parser.parse_args()

    from tarnic import _utils

    today = _utils._korea_today()
    extend_sample_calendar(TRADING_DAYS, today)

    from devservice import DevService

    os.environ["TARNIC_CUST_ID"], os.environ["TARNIC_AUTH_KEY"] = "bench", "bench-key"
    import tarnic.data._core_ as core
    from tarnic.analysis.stock.backtest import solvane
    from tarnic.data.stock.daily import daily_stock
    from tests.support import reference_backtest as ref

    with DevService("bench", "bench-key") as service:
        core.API_URL = service.base_url
        calendar = daily_stock(SYMBOL, dt.date(1990, 1, 1), today - dt.timedelta(days=1))
        days = calendar["DATE"].iloc[-TRADING_DAYS:].reset_index(drop=True)
        start, end = days.iloc[0].date(), days.iloc[-1].date()
        # warm caches: the price range (past ranges are kept by daily_stock) and the stock list
        df_price = daily_stock(SYMBOL, start, end)
        _utils._get_stock_symbols()
        assert len(df_price) == TRADING_DAYS
        logger = quiet_logger()
        rng = np.random.default_rng(20230102)
        df_order = make_orders(rng, days)
        trade_func = make_order_function(df_price)

        cases = {
            "order frame": lambda m: m.backtest_stock_daily(SYMBOL, df_order, init_cash=INIT_CASH, **COSTS,
                                                            return_position=True, logger=logger),
            "order function": lambda m: m.backtest_stock_daily(SYMBOL, trade_func, start, end, init_cash=INIT_CASH,
                                                               **COSTS, return_position=True, logger=logger),
        }
        print(f"{SYMBOL}: {TRADING_DAYS} trading days {start} .. {end}, {N_ORDERS} orders, costs on")
        bt_python = backtrader_python(args.backtrader_python)
        failed = []
        for name, run in cases.items():
            engine_s, engine_out = best_of(args.repeat, lambda: run(solvane))
            model_s, model_out = best_of(1, lambda: run(ref))
            same_result(engine_out, model_out)
            ratio = model_s / engine_s
            line = f"{name:15s} engine {engine_s * 1e3:9.1f} ms  reference {model_s * 1e3:9.1f} ms  ratio {ratio:7.1f}x"
            if bt_python:
                line += f"  backtrader {backtrader_time(bt_python, df_price, engine_out[0]) * 1e3:9.1f} ms"
            trades = int((engine_out[0]["QTY"] != 0).sum())
            print(f"{line}  ({trades} trades, results equal)")
            if ratio < TARGETS[name]:
                failed.append(f"{name}: {ratio:.1f}x < {TARGETS[name]:.0f}x")
        if not bt_python:
            print("backtrader: skipped (no interpreter with backtrader; see the module help for the venv)")
    if failed:
        print("below target:", "; ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
