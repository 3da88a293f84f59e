"""The portfolio of bench/bench_portfolio.py in vectorbt, with one cash account shared by the stocks.

Run by the interpreter of the peers' own environment (see requirements.txt beside this file),
never by tarnic's: python portfolio.py RUN.json REPEAT

RUN.json holds the trading days, the closes of each stock, the quantities tarnic traded in its
order-frame run and in its order-function run (stock by day, 0 for none), the plan of the order
function (1 buy, -1 sell, 0 nothing), its quantity to buy, the starting cash and the fee rate.

Timed, each as the best of REPEAT calls after a warm-up call on contiguous copies of the same
data (so that numba compiles for the layout the timed calls use), with the garbage collected
before each call: vectorbt replaying each run's trades, and vectorbt running a numba order
function of the same logic as tarnic's order function (buy the planned quantity; on a planned
sell day, sell half of what is held, or all of one share).

Prints one JSON object of seconds: "replay frame", "replay function", "order function".
"""
from __future__ import annotations

import gc
import json
import sys
import time
import warnings

import numpy as np
import pandas as pd

warnings.filterwarnings("ignore")


def best(repeat, run, warm):
    warm()
    seconds = float("inf")
    for _ in range(repeat):
        gc.collect()  # the warm-up's compilation leaves garbage whose collection would fall in a timed call
        start = time.perf_counter()
        run()
        seconds = min(seconds, time.perf_counter() - start)
    return seconds


def main():
    import vectorbt as vbt
    from numba import njit
    from vectorbt.portfolio import nb

    data = json.loads(open(sys.argv[1]).read())
    repeat = int(sys.argv[2])
    index = pd.to_datetime(data["dates"])
    close = pd.DataFrame(data["close"], index=index)
    cash, rate = float(data["init_cash"]), float(data["fee_rate"])

    def sizes(name):
        qty = pd.DataFrame(data[name], index=index).reindex(columns=close.columns).fillna(0.0)
        return qty.where(qty != 0.0)

    def replay(size):
        return lambda c=close, s=size: vbt.Portfolio.from_orders(
            c, s, init_cash=cash, cash_sharing=True, group_by=True, fees=rate).value()

    out = {}
    for key, name in (("replay frame", "frame_qty"), ("replay function", "function_qty")):
        size = sizes(name)
        out[key] = best(repeat, replay(size), lambda: replay(size.copy())(close.copy(), size.copy()))

    # In C order, as its copy for the warm-up is: numba compiles once for each layout of an array,
    # and a frame's values come in Fortran order, so a timed call on those would compile again.
    plan = np.ascontiguousarray(
        pd.DataFrame(data["plan"], index=index).reindex(columns=close.columns).fillna(0).to_numpy(np.int64))
    buy = float(data["buy_qty"])

    @njit
    def order_func_nb(c, plan, buy, fees):
        what = plan[c.i, c.col]
        if what > 0:
            return nb.order_nb(buy, c.close[c.i, c.col], fees=fees)
        if what < 0 and c.position_now > 0:
            held = c.position_now
            half = np.floor(held / 2)
            return nb.order_nb(-(half if half > 0 else held), c.close[c.i, c.col], fees=fees)
        return nb.order_nothing_nb()

    def simulate(c=close, p=plan):
        return vbt.Portfolio.from_order_func(c, order_func_nb, p, buy, rate, init_cash=cash, cash_sharing=True,
                                             group_by=True).value()

    out["order function"] = best(repeat, simulate, lambda: simulate(close.copy(), plan.copy()))
    print(json.dumps(out))


if __name__ == "__main__":
    main()
