"""Several synthetic stocks on one calendar, stand-in platform functions and random portfolio orders.

The portfolio tests run the native portfolio backtest and the reference model of
`tests.support.reference_portfolio` on the same stocks and the same random orders, and compare
every frame, warning and log line. The tests that pin the rules themselves run against either
implementation (`IMPLEMENTATIONS`), and a full run keeps its days on either store (`STORES`).
"""

from __future__ import annotations

import contextlib
import importlib
import logging

import numpy as np
import pandas as pd
import pytest

from . import backtest_random as br
from .backtest_random import observe  # the comparisons below take what it records
from .testenv import extension_for_tests_or_none

CALENDAR_SYMBOL = "005930"
IMPLEMENTATIONS = ("reference", "engine")
# Where a full run keeps its days: on the run's own books (the module's functions are its own),
# or on the dictionaries, each day handed to the day update by its name.
STORES = ("books", "dictionaries")

# The names each module looks up at call time: the portfolio's own, and those of the
# single-stock update that steps its stocks.
# The starting cash of a frame is the module's own function on both sides: the engine's books
# stand in for it only while it is in place.
PORTFOLIO_NAMES = ("daily_stock", "_get_stock_symbols", "_date2dt")
SINGLE_NAMES = PORTFOLIO_NAMES + ("ticksize",)


class Implementation:
    """The four portfolio functions of one implementation and the single-stock module that
    steps its stocks."""

    def __init__(self, name):
        self.name = name
        # Imported here, not with this file: the test configuration imports it before it sets
        # pandas' options (tests/conftest.py), and the modules make frames when imported.
        if name == "reference":
            self.module = importlib.import_module("tests.support.reference_portfolio")
            self.single = importlib.import_module("tests.support.reference_backtest")
        else:
            self.module = importlib.import_module("tarnic.analysis.stock.backtest.portfolio")
            self.single = importlib.import_module("tarnic.analysis.stock.backtest.solvane")

    def __getattr__(self, name):
        return getattr(self.module, name)

    def install(self, monkeypatch, source):
        """Point both modules' platform names at the stand-ins and at `source`."""
        fakes = {
            "daily_stock": source.daily_stock,
            "_get_stock_symbols": source.get_stock_symbols,
            "_date2dt": br.fake_date2dt,
            "ticksize": br.fake_ticksize,
        }
        for name in PORTFOLIO_NAMES:
            monkeypatch.setattr(self.module, name, fakes[name])
        for name in SINGLE_NAMES:
            monkeypatch.setattr(self.single, name, fakes[name])
        return source


# Imported before any run: once imported, it holds the record of every portfolio run and the
# switch of its untouched stretches, each for the thread of the run.
_run_hooks = extension_for_tests_or_none("_tarnic_testing_backtest")


def last_run(impl):
    """{"books": n, "dictionaries": m, "deferred": k}: where the engine's last full run on this
    thread kept its days, and the stock-days it wrote in stretches of untouched days, as the
    test-only module recorded them (taken: each record is read once). None for the reference
    model, which keeps no books, and where an installed package has no test-only module."""
    if impl.name == "reference" or _run_hooks is None:
        return None
    record = _run_hooks.take_last_run()
    assert record is not None, "the run left no record"
    return record


def days_kept(impl):
    """{"books": n, "dictionaries": m} of last_run(impl), or None as it is."""
    record = last_run(impl)
    return None if record is None else {key: record[key] for key in ("books", "dictionaries")}


# Whether the tests can turn the untouched stretches off (not on an installed package).
STRETCHES_SWITCHABLE = _run_hooks is not None


@contextlib.contextmanager
def untouched_deferred(on):
    """Order-frame runs on this thread write untouched stock-days in stretches (`on`, as they do
    unless told otherwise) or day by day. Only the test-only module can turn that off: without it
    the calling test is skipped."""
    if _run_hooks is None:
        if on:
            yield
            return
        pytest.skip("turning the untouched stretches off needs the test-only module")
    before = _run_hooks.set_defer_untouched(on)
    try:
        yield
    finally:
        _run_hooks.set_defer_untouched(before)


def assert_kept_on_books(impl):
    """The last full run of the engine kept every day it ran on its books: nothing it was shown
    was changed, so a day on the dictionaries is a fallback that the frames alone cannot show."""
    days = days_kept(impl)
    if days is not None:
        assert days["dictionaries"] == 0 and days["books"] > 0, days


def raised_closes(frames):
    """`daily_stock` over `frames` with every close 1,000 higher: a price source put in place
    while a run goes on."""
    raised = {}
    for code, frame in frames.items():
        frame = frame.copy()
        for column in ("CLOSE", "CLOSE_NOTADJ"):
            frame[column] += 1_000
        raised[code] = frame
    return br.PriceSource(raised).daily_stock


class Replacing(logging.Handler):
    """On the first warning line, `module`'s `daily_stock` becomes `replacement`: a price source
    put in place while the run goes on, at the same moment for the model and the engine."""

    def __init__(self, monkeypatch, module, replacement):
        super().__init__(logging.WARNING)
        self.monkeypatch, self.module, self.replacement = monkeypatch, module, replacement
        self.done = False

    def emit(self, record):
        if not self.done:
            self.done = True
            self.monkeypatch.setattr(self.module, "daily_stock", self.replacement)


def keep_days_on(monkeypatch, module, store):
    """Full runs of `module` keep their days on `store`. For "dictionaries" a plain wrapper takes
    the place of the module's day update, as a user may put one there: the run then calls that
    name every day with the dictionaries as they stand, and its own books are never used."""
    if store not in STORES:
        raise ValueError(store)
    if store == "dictionaries":
        update = module.backtest_update_stock_port_daily
        monkeypatch.setattr(module, "backtest_update_stock_port_daily", lambda *args, **kwargs: update(*args, **kwargs))


# ---------------------------------------------------------------------------
# Prices of several stocks
# ---------------------------------------------------------------------------


def price_frames(rng, symbols, n_days=60, halt_rate=0.0, late=(), early=(), **kwargs):
    """Price frames of `symbols` on one calendar (that of the first symbol).

    Every stock trades on every calendar day except: a share `halt_rate` of random days (trading
    halts) for the stocks after the first, the first quarter of the days for the codes in
    `late` (listed later), the last quarter for those in `early` (delisted).
    """
    base = br.make_price_frame(rng, n_days=n_days, symbol=symbols[0], **kwargs)
    frames = {symbols[0]: base}
    for symbol in symbols[1:]:
        start_price = int(rng.choice([1_500, 4_000, 9_000, 30_000, 70_000, 250_000]))
        frame = br.make_price_frame(rng, n_days=n_days, symbol=symbol, start_price=start_price, **kwargs)
        frame["DATE"] = base["DATE"].to_numpy()
        keep = rng.random(n_days) >= halt_rate
        if symbol in late:
            keep[: n_days // 4] = False
        if symbol in early:
            keep[n_days - n_days // 4:] = False
        frames[symbol] = frame[keep].reset_index(drop=True)
    return frames


def rows_price_frames(table):
    """Hand-written prices: {code: [(date text, close, CHG_TYPE), ...]}."""
    return {symbol: br.rows_price_frame(rows, symbol) for symbol, rows in table.items()}


# ---------------------------------------------------------------------------
# Random orders and settings
# ---------------------------------------------------------------------------

INVALID_CODES = ("999999", "123456")


def random_order_frame(rng, frames, n_orders, max_qty=60, oddity_rate=0.1, numpy_code_rate=0.0):
    """An order frame (`DATE`, `SYMBOL`, `ORDER`) over the stocks of `frames`.

    Orders fall on the stock's own trading days, so that an ordered stock has its price; a
    share `oddity_rate` of rows instead repeats a code on its day, names an unknown code, is 0,
    falls on a weekday without trading, or on a calendar day on which the stock does not trade
    (whose error stops the run).
    Sells are often larger than any holding, and the rows come in random order. A share
    `numpy_code_rate` of the codes are numpy's str (a subclass of str), in a SYMBOL column of
    objects.
    """
    symbols = list(frames)
    calendar = frames[symbols[0]]["DATE"]
    weekdays = pd.bdate_range(calendar.iloc[0], calendar.iloc[-1])
    holidays = weekdays[~weekdays.isin(calendar)]
    rows = []
    for _ in range(n_orders):
        symbol = symbols[int(rng.integers(len(symbols)))]
        days = frames[symbol]["DATE"]
        if len(days) == 0:
            continue
        day = days.iloc[int(rng.integers(len(days)))]
        qty = int(rng.integers(1, max_qty + 1)) * (1 if rng.random() < 0.55 else -1)
        u = rng.random()
        if u < oddity_rate / 4:
            rows.append((day, symbol, -qty))  # the same code twice on one day
        elif u < oddity_rate / 2:
            symbol = INVALID_CODES[int(rng.integers(len(INVALID_CODES)))]
        elif u < 3 * oddity_rate / 4:
            qty = 0
        elif u < 7 * oddity_rate / 8 and len(holidays):
            day = holidays[int(rng.integers(len(holidays)))]  # a weekday without trading
        elif u < oddity_rate and len(symbols) > 1:
            day = calendar.iloc[int(rng.integers(len(calendar)))]
        rows.append((day, symbol, qty))
    if numpy_code_rate:
        rows = [(day, np.str_(symbol) if rng.random() < numpy_code_rate else symbol, qty) for day, symbol, qty in rows]
    frame = pd.DataFrame(rows, columns=["DATE", "SYMBOL", "ORDER"])
    if numpy_code_rate:  # as given, where pandas would infer a column of text
        frame["SYMBOL"] = pd.Series([symbol for _, symbol, _ in rows], dtype=object)
    frame["ORDER"] = frame["ORDER"].astype(np.int64)
    return frame.iloc[rng.permutation(len(frame))].reset_index(drop=True)


def random_order_func(seed, frames, order_rate=0.4, max_qty=60, oddity_rate=0.1, numpy_code_rate=0.0):
    """A fresh order function drawing from its own generator seeded with `seed`.

    Two functions made with the same seed return the same orders as long as they are shown the
    same frames. Buys go to stocks trading on the day; sells look at the holdings of the state
    so that whole and partial sells are common; now and then an answer holds an unknown code (a
    text or a number), comes as None, as a generator or as lists instead of tuples; a share
    `numpy_code_rate` of the codes are numpy's str.
    """
    rng = np.random.default_rng(seed)
    trading = {symbol: set(frame["DATE"].dt.date) for symbol, frame in frames.items()}
    symbols = list(frames)

    def trade_func(date, dict_df_result, dict_df_position, logger):
        u = rng.random()
        if u >= order_rate:
            return None if u < order_rate + (1 - order_rate) / 2 else []
        pairs = []
        open_today = [s for s in symbols if date in trading[s]]
        for _ in range(int(rng.integers(1, 4))):
            if not open_today:
                break
            # mostly one order per code; now and then the same code again
            k = int(rng.integers(len(open_today)))
            symbol = open_today[k] if rng.random() < oddity_rate else open_today.pop(k)
            position = dict_df_position.get(symbol)
            held = int(position["QTY"].sum()) if position is not None and len(position) else 0
            if held and rng.random() < 0.45:
                qty = -int(rng.integers(1, held + 1)) if rng.random() < 0.8 else -held - 1
            else:
                qty = int(rng.integers(1, max_qty + 1))
            v = rng.random()
            if v < oddity_rate / 3:
                symbol = INVALID_CODES[0] if rng.random() < 0.7 else 424242
            elif v < 2 * oddity_rate / 3:
                qty = np.int64(qty)
            if numpy_code_rate and isinstance(symbol, str) and rng.random() < numpy_code_rate:
                symbol = np.str_(symbol)
            pairs.append([symbol, qty] if rng.random() < 0.2 else (symbol, qty))
        return iter(pairs) if rng.random() < 0.1 else pairs

    return trade_func


def random_settings(rng, frames, max_qty=60):
    """Keyword arguments of a full run: cash, costs, slippage and the flags.

    The starting cash covers a handful of buys, so that without loans some are refused by the
    shared cash; `allow_loan` is sometimes a false value other than False.
    """
    typical = int(np.median([frame["CLOSE"].median() for frame in frames.values() if len(frame)]))
    return {
        "init_cash": int(typical * max_qty * rng.uniform(1.0, 8.0)),
        "close_on_end": bool(rng.random() < 0.5),
        "allow_loan": [False, False, False, True, 0, None][int(rng.integers(6))],
        "broker_fee_percent": float(rng.choice([0.0, 0.015, 0.1, 1.0])),
        "exchange_fee_percent": float(rng.choice([0.0, 0.0036396])),
        "trade_tax_percent": float(rng.choice([0.0, 0.18, 0.3])),
        "slippage_tick": int(rng.choice([0, 0, 1, 2, 3])),
        "use_notadj": bool(rng.random() < 0.3),
    }


# ---------------------------------------------------------------------------
# Observing and comparing runs
# ---------------------------------------------------------------------------


def assert_same_value(a, b):
    if isinstance(b, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b, check_exact=True)  # flags included
        assert a.attrs == b.attrs
    elif isinstance(b, dict):
        assert type(a) is dict and list(a) == list(b)
        for key in b:
            assert_same_value(a[key], b[key])
    elif isinstance(b, logging.Logger):  # each side runs with its own logger
        assert isinstance(a, logging.Logger) and a is not b
    elif isinstance(b, (tuple, list)) and not (b and isinstance(b[0], type)):
        assert type(a) is type(b) and len(a) == len(b)
        for x, y in zip(a, b):
            assert_same_value(x, y)
    else:
        assert a == b


def assert_same(engine, model):
    """The same outcome (frames exactly, dtypes included), warnings and log lines."""
    assert_same_value(engine[0], model[0])
    assert engine[1] == model[1]
    assert engine[2] == model[2]
