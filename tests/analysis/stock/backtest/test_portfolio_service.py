"""End to end against the development market data service: the package's own price source, stock
list and date conversion, the native portfolio backtest compared with the reference model, both
keeping their days on the same store."""
import datetime as dt

import numpy as np
import pandas as pd
import pytest

from tarnic.data.stock.daily import daily_stock
from tests.support import portfolio_random as pr

CODES = ["005930", "000660", "012450", "086520"]  # 012450 splits in May 2021
SETTINGS = dict(init_cash=50_000_000, broker_fee_percent=0.015, exchange_fee_percent=0.0036396,
                trade_tax_percent=0.18, slippage_tick=1, return_position=True)


@pytest.fixture
def port():
    """The native module (the `store` fixture puts its runs on a store)."""
    return pr.Implementation("engine")


def compare(engine, store, monkeypatch, name, *args, **kwargs):
    model = pr.Implementation("reference")
    pr.keep_days_on(monkeypatch, model.module, store)
    pr.assert_same(pr.observe(name + "-engine", lambda lg: engine.backtest_stock_port_daily(*args, **kwargs, logger=lg)),
                   pr.observe(name + "-model", lambda lg: model.backtest_stock_port_daily(*args, **kwargs, logger=lg)))


@pytest.mark.parametrize("use_notadj", [False, True])
def test_order_frame_over_the_service(service, port, store, monkeypatch, use_notadj):
    days = daily_stock("005930", "20210302", "20210730")["DATE"]
    rng = np.random.default_rng(12)
    rows = []
    for code in CODES + ["999999"]:
        picked = np.sort(rng.choice(len(days), 12, replace=False))
        rows += [(days.iloc[i].strftime("%Y-%m-%d"), code, int(q)) for i, q in zip(picked, rng.integers(-30, 50, 12))]
    df_order = pd.DataFrame(rows, columns=["DATE", "SYMBOL", "ORDER"])
    compare(port, store, monkeypatch, f"service-frame-{use_notadj}", df_order, close_on_end=True, use_notadj=use_notadj, **SETTINGS)


def test_order_function_over_the_service(service, port, store, monkeypatch):
    def trade_func(date, dict_df_result, dict_df_position, logger):
        code = CODES[date.toordinal() % len(CODES)]
        if date.weekday() == 0:
            return [(code, 12), ("999999", 1)]
        if date.weekday() == 3:
            held = dict_df_position.get(code)
            return [(code, -5)] if held is not None and len(held) else None
        return None

    compare(port, store, monkeypatch, "service-func", trade_func, dt.date(2023, 3, 2), "2023-05-31", **SETTINGS)
