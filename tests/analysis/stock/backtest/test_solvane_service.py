"""End to end against the development market data service: the package's own price source, stock
list, price tick and date conversion, compared with the reference model on the same data."""
import warnings

import numpy as np
import pandas as pd
import pytest

from tarnic.analysis.stock.backtest import solvane
from tarnic.data.stock.daily import daily_stock
from tests.support import backtest_random as br
from tests.support import reference_backtest as ref

SETTINGS = dict(init_cash=30_000_000, broker_fee_percent=0.015, exchange_fee_percent=0.0036396,
                trade_tax_percent=0.18, slippage_tick=1, return_position=True)


def observed(module, name, *args, **kwargs):
    logger, handler = br.capturing_logger(name)
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            out = module.backtest_stock_daily(*args, **kwargs, logger=logger)
        return out, [(str(w.message), w.category) for w in caught], handler.lines
    finally:
        logger.handlers[:] = []


def assert_same(engine, model):
    for a, b in zip(engine[0], model[0]):
        pd.testing.assert_frame_equal(a, b, check_exact=True)
    assert engine[1:] == model[1:]


@pytest.mark.parametrize("symbol", ["005930", "009150"])
def test_order_frame_over_the_service(service, symbol):
    days = daily_stock(symbol, "20230102", "20230630")["DATE"]
    rng = np.random.default_rng(5)
    picked = np.sort(rng.choice(len(days), 25, replace=False))
    df_order = pd.DataFrame({"DATE": days.iloc[picked].dt.strftime("%Y-%m-%d").to_numpy(),
                             "ORDER": rng.integers(-40, 60, len(picked))})
    engine = observed(solvane, "service-engine", symbol, df_order, close_on_end=True, **SETTINGS)
    model = observed(ref, "service-model", symbol, df_order, close_on_end=True, **SETTINGS)
    assert_same(engine, model)
    r, p = engine[0]
    assert list(r["DATE"]) == list(days.iloc[picked[0]:picked[-1] + 1])
    assert r["POSITION"].iloc[-1] == 0 and len(p) == 0


def test_order_function_over_the_service(service):
    def engine_func(symbol, date, df_result, df_position, logger):
        return 10 if date.weekday() == 0 else (-7 if date.weekday() == 3 else 0)

    engine = observed(solvane, "service-engine-f", "000660", engine_func, "2023-03-02", "2023-05-31", **SETTINGS)
    model = observed(ref, "service-model-f", "000660", engine_func, "2023-03-02", "2023-05-31", **SETTINGS)
    assert_same(engine, model)
    assert len(engine[0][0]) == len(daily_stock("000660", "20230302", "20230531"))


def test_invalid_code_over_the_service(service):
    out, caught, lines = observed(solvane, "service-invalid", "999999", pd.DataFrame())
    assert out is None and lines == [("WARNING", "<TarnicInvalidSymbol> 존재하지 않는 주식 종목 단축코드: 999999")]
