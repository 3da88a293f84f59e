"""The moving-average crossover of bench/bench_backtest.py in other backtesting libraries.

Run by the interpreter of the peers' own environment (see requirements.txt beside this file),
never by tarnic's: python crossover.py BARS.csv INIT_CASH FAST SLOW REPEAT

The strategy, as tarnic's side of the benchmark runs it: a cross of the FAST-day simple moving
average of the close above the SLOW-day one buys with all the cash at that day's close, in whole
shares, when nothing is held; a cross below sells the whole holding at the close. No costs.

Prints one JSON object: for each library its best time in seconds over REPEAT runs (after one
warm-up run, which includes any compilation), its fills [date, signed quantity, price] and its
cash at the end, or the error it raised.
"""
from __future__ import annotations

import json
import sys
import time
import traceback
import warnings

import numpy as np
import pandas as pd

warnings.filterwarnings("ignore")


def load(path):
    bars = pd.read_csv(path, parse_dates=["Date"], index_col="Date")
    return bars[["Open", "High", "Low", "Close", "Volume"]].astype(float)


def timed(repeat, run):
    run()  # warm-up: imports, compilation, caches
    best, out = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        out = run()
        best = min(best, time.perf_counter() - start)
    return best, out


def day(ts):
    return pd.Timestamp(ts).strftime("%Y-%m-%d")


def with_vectorbt(bars, cash, fast, slow):
    import vectorbt as vbt

    close = bars["Close"]

    def run():
        fast_ma = vbt.MA.run(close, fast)
        slow_ma = vbt.MA.run(close, slow)
        entries = fast_ma.ma_crossed_above(slow_ma)
        exits = fast_ma.ma_crossed_below(slow_ma)
        return vbt.Portfolio.from_signals(close, entries, exits, init_cash=cash, size=np.inf, size_granularity=1,
                                          fees=0.0, freq="1D")

    seconds, pf = timed(REPEAT, run)
    orders = pf.orders.records_readable
    fills = [[day(r["Timestamp"]), int(round(r["Size"])) * (1 if r["Side"] == "Buy" else -1), float(r["Price"])]
             for _, r in orders.iterrows()]
    return seconds, fills, float(pf.cash().iloc[-1])


def with_backtesting(bars, cash, fast, slow):
    from backtesting import Backtest, Strategy
    from backtesting.lib import crossover

    def sma(values, n):
        return pd.Series(values).rolling(n).mean()

    class Cross(Strategy):
        def init(self):
            self.fast = self.I(sma, self.data.Close, fast)
            self.slow = self.I(sma, self.data.Close, slow)

        def next(self):
            if crossover(self.fast, self.slow):
                if not self.position:
                    # whole shares for all the cash (the library's own sizing keeps a hair back)
                    self.buy(size=int(self.equity // self.data.Close[-1]))
            elif crossover(self.slow, self.fast):
                if self.position:
                    self.position.close()

    def run():
        bt = Backtest(bars, Cross, cash=cash, commission=0.0, trade_on_close=True, finalize_trades=False)
        return bt.run()

    seconds, stats = timed(REPEAT, run)
    fills = []
    for _, t in stats["_trades"].iterrows():
        fills.append([day(t["EntryTime"]), int(t["Size"]), float(t["EntryPrice"])])
        fills.append([day(t["ExitTime"]), -int(t["Size"]), float(t["ExitPrice"])])
    strategy = stats["_strategy"]
    broker = strategy._broker
    # a trade still open at the end is not in _trades: its entry is a fill all the same
    for t in broker.trades:
        fills.append([day(bars.index[t.entry_bar]), int(t.size), float(t.entry_price)])
    fills.sort(key=lambda f: f[0])
    # the broker books a trade's cost only when the trade closes: an open one is still to be paid
    return seconds, fills, float(broker._cash - sum(t.size * t.entry_price for t in broker.trades))


def with_backtrader(bars, cash, fast, slow):
    import backtrader as bt

    class Cross(bt.Strategy):
        def __init__(self):
            self.cross = bt.ind.CrossOver(bt.ind.SMA(self.data.close, period=fast),
                                          bt.ind.SMA(self.data.close, period=slow))
            self.fills = []

        def notify_order(self, order):
            if order.status == order.Completed:
                # reported on the next bar; the fill itself is dated the day it was given
                self.fills.append([bt.num2date(order.executed.dt).date().isoformat(), int(order.executed.size),
                                   float(order.executed.price)])

        def next(self):
            if self.cross > 0 and not self.position:
                self.buy(size=int(self.broker.getcash() // self.data.close[0]))
            elif self.cross < 0 and self.position:
                self.close()

    def run():
        cerebro = bt.Cerebro(stdstats=False)
        cerebro.adddata(bt.feeds.PandasData(dataname=bars))
        cerebro.addstrategy(Cross)
        cerebro.broker.setcash(cash)
        cerebro.broker.set_coc(True)  # market orders fill at the close of the day they are given
        strategy = cerebro.run()[0]
        return strategy, cerebro.broker.getcash()

    seconds, (strategy, final_cash) = timed(REPEAT, run)
    return seconds, strategy.fills, float(final_cash)


PEERS = {"vectorbt": with_vectorbt, "backtesting.py": with_backtesting, "backtrader": with_backtrader}
REPEAT = 3


def main():
    global REPEAT
    path, cash, fast, slow, REPEAT = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    bars = load(path)
    out = {}
    for name, peer in PEERS.items():
        try:
            seconds, fills, final_cash = peer(bars, cash, fast, slow)
            out[name] = {"seconds": seconds, "fills": fills, "final_cash": final_cash}
        except Exception as error:  # reported, not fatal: the other peers still run
            out[name] = {"error": f"{type(error).__name__}: {error}", "trace": traceback.format_exc()[-2000:]}
    print(json.dumps(out))


if __name__ == "__main__":
    main()
