"""A fixed set of backtest runs and their frames as pandas 2.2 gives them, stored in
`stored_runs.json.gz` beside this file: the frames must be the same on every pandas the package
admits (test_stored_runs.py).

The runs: one stock and a portfolio, each driven by an order function and by an order frame, on
synthetic prices with costs, slippage and refusals. The order frames are written as users write
them, texts for dates and codes, so that pandas 3 makes them its own way (microsecond dates, its
str dtype) before the backtests take them.

Each frame is stored by the class and dtype of its column labels, its columns, the text of each
dtype, its index with its class and dtype, and its values column by column: dates as int64
nanoseconds, floats as JSON numbers (which read back exactly), texts as texts, a missing value as
null. The statistics series of every result frame (backtest_stats_stock_daily) is stored beside
them: the class and dtype of its index, its names, its dtype and each value with its type.

Regenerate, on the pinned environment only (pandas 2.2), after a change that is meant to change
the frames:

    .venv/bin/python -m tests.analysis.stock.backtest.stored_runs
"""
from __future__ import annotations

import gzip
import json
import logging
import pathlib
import warnings

import numpy as np
import pandas as pd

from tests.support import backtest_random as br
from tests.support import portfolio_random as pr

STORE = pathlib.Path(__file__).with_name("stored_runs.json.gz")


# ---------------------------------------------------------------------------
# The runs
# ---------------------------------------------------------------------------


def _single_case():
    rng = np.random.default_rng(41)
    df_price = br.make_price_frame(rng, n_days=60)
    settings = br.random_settings(rng, df_price)
    settings.update(close_on_end=True, slippage_tick=1, broker_fee_percent=0.015, trade_tax_percent=0.18)
    return rng, df_price, settings


def single_function(module, logger):
    _, df_price, settings = _single_case()
    days = df_price["DATE"]
    # lots left at the end
    settings["close_on_end"] = False
    return module.backtest_stock_daily(br.SYMBOL, br.random_order_func(42), days.iloc[0].date(),
                                       days.iloc[-1].strftime("%Y%m%d"), **settings, return_position=True,
                                       logger=logger)


def single_frame(module, logger):
    rng, df_price, settings = _single_case()
    orders = br.random_orders(rng, df_price, 20)
    # dates as texts, as users write them
    df_order = pd.DataFrame({"DATE": [d.strftime("%Y-%m-%d") for d in orders["DATE"]], "ORDER": orders["ORDER"]})
    return module.backtest_stock_daily(br.SYMBOL, df_order, **settings, return_position=True, logger=logger)


def _portfolio_case():
    rng = np.random.default_rng(43)
    frames = pr.price_frames(rng, [pr.CALENDAR_SYMBOL, "000660", "035720"], n_days=40, halt_rate=0.05,
                             late=["035720"])
    settings = pr.random_settings(rng, frames)
    settings.update(close_on_end=True, slippage_tick=1, allow_loan=False)
    return rng, frames, settings


def portfolio_function(module, logger):
    _, frames, settings = _portfolio_case()
    days = frames[pr.CALENDAR_SYMBOL]["DATE"]
    # lots left at the end
    settings["close_on_end"] = False
    return module.backtest_stock_port_daily(pr.random_order_func(44, frames, order_rate=0.6), days.iloc[0].date(),
                                            days.iloc[-1].date(), **settings, return_position=True, logger=logger)


def portfolio_frame(module, logger):
    rng, frames, settings = _portfolio_case()
    orders = pr.random_order_frame(rng, frames, 25, oddity_rate=0.0)
    # dates and codes as texts, as users write them
    df_order = pd.DataFrame({"DATE": [d.strftime("%Y%m%d") for d in orders["DATE"]],
                             "SYMBOL": [str(s) for s in orders["SYMBOL"]], "ORDER": orders["ORDER"]})
    return module.backtest_stock_port_daily(df_order, **settings, return_position=True, logger=logger)


RUNS = {
    "single stock, order function": ("single", single_function),
    "single stock, order frame": ("single", single_frame),
    "portfolio, order function": ("portfolio", portfolio_function),
    "portfolio, order frame": ("portfolio", portfolio_frame),
}


def run(name, implementation, monkeypatch):
    """The outcome of the run `name` on "engine" or "reference", its prices from the synthetic
    stocks; warnings and log lines are left out."""
    kind, body = RUNS[name]
    if kind == "single":
        _, df_price, _ = _single_case()
        module = pr.Implementation(implementation).single
        br.install_fakes(monkeypatch, module, br.PriceSource({br.SYMBOL: df_price}))
    else:
        _, frames, _ = _portfolio_case()
        module = pr.Implementation(implementation)
        module.install(monkeypatch, br.PriceSource(frames))
    logger, _ = br.capturing_logger(f"stored-runs-{implementation}-{name}")
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return body(module, logger)
    finally:
        logger.handlers[:] = []


# ---------------------------------------------------------------------------
# Frames as stored
# ---------------------------------------------------------------------------


def dtype_text(dtype):
    """The dtype as text; pandas' string dtypes by storage and missing value, which their own
    texts do not tell apart on every pandas."""
    if isinstance(dtype, pd.StringDtype):
        missing = "NaN" if isinstance(getattr(dtype, "na_value", pd.NA), float) else "NA"
        return f"string[{dtype.storage}, {missing}]"
    return str(dtype)


def _values(series):
    if series.dtype.kind == "M":
        return [None if v == np.iinfo(np.int64).min else int(v) for v in series.to_numpy().view("i8").tolist()]
    values = series.to_numpy(dtype=object).tolist()
    return [None if v is pd.NA or v is None or (isinstance(v, float) and np.isnan(v) and series.dtype.kind != "f")
            else (v.item() if isinstance(v, np.generic) else v) for v in values]


def frame_record(frame):
    index = frame.index
    plain_index = isinstance(index, pd.RangeIndex) and index.start == 0 and index.step == 1
    return {
        "labels": [type(frame.columns).__name__, dtype_text(frame.columns.dtype)],
        "columns": [str(c) for c in frame.columns],
        "dtypes": [dtype_text(d) for d in frame.dtypes],
        "index": "0..n-1" if plain_index else [int(i) for i in index],
        "index dtype": [type(index).__name__, dtype_text(index.dtype)],
        "values": [_values(frame.iloc[:, i]) for i in range(frame.shape[1])],
    }


def _typed_value(value):
    """A value of an object series with its type: a Timestamp as int64 nanoseconds, numpy's scalars
    and Python's numbers as they are (a NaN as NaN)."""
    if isinstance(value, pd.Timestamp):
        return ["Timestamp", int(value.as_unit("ns").value), str(value.tz)]
    return [type(value).__name__, value.item() if isinstance(value, np.generic) else value]


def statistics_record(result):
    """backtest_stats_stock_daily of a result frame: the class and dtype of its index, its names,
    its dtype and every value with its type; or the refusal of a frame it cannot measure."""
    from tarnic.analysis.stock.backtest.solvane import backtest_stats_stock_daily

    try:
        # numpy's warnings of a division by zero (a run without cash) are no part of the record
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            stats = backtest_stats_stock_daily(result)
    except ValueError as error:
        return {"refused": str(error)}
    return {
        "index": [type(stats.index).__name__, dtype_text(stats.index.dtype)],
        "names": [str(name) for name in stats.index],
        "dtype": dtype_text(stats.dtype),
        "values": [_typed_value(v) for v in stats.tolist()],
    }


def outcome_record(outcome):
    """A run's frames: (result, position) of one stock, or the two dictionaries of a portfolio, and
    the statistics of every result frame."""
    result, position = outcome
    if isinstance(result, dict):
        return {"results": {code: frame_record(f) for code, f in result.items()},
                "positions": {code: frame_record(f) for code, f in position.items()},
                "statistics": {code: statistics_record(f) for code, f in result.items()}}
    return {"result": frame_record(result), "position": frame_record(position),
            "statistics": statistics_record(result)}


def load():
    return json.loads(gzip.decompress(STORE.read_bytes()).decode("utf-8"))


def main():
    if pd.__version__ != "2.2.3":
        raise SystemExit(f"store the frames of the pinned pandas 2.2.3, not of pandas {pd.__version__}")
    import pytest

    stored = {}
    for name in RUNS:
        with pytest.MonkeyPatch.context() as monkeypatch:
            stored[name] = outcome_record(run(name, "engine", monkeypatch))
    text = json.dumps(stored, ensure_ascii=False, separators=(",", ":"))
    # mtime 0: the same frames give the same bytes
    STORE.write_bytes(gzip.compress(text.encode("utf-8"), compresslevel=9, mtime=0))
    print(f"{STORE}: {STORE.stat().st_size} bytes")


if __name__ == "__main__":
    logging.basicConfig(level=logging.WARNING)
    main()
