"""Synthetic prices, stand-ins for the functions the backtest imports, and random orders for backtest
tests.

The engine tests run the native backtest and the reference model of
`tests.support.reference_backtest` on the same synthetic stock and the same
random orders and compare every frame, warning and log line.
"""

from __future__ import annotations

import datetime as dt
import logging
import warnings

import numpy as np
import pandas as pd

SYMBOL = "005930"
# The text dtype of the frames made here and of those the backtests hand back: pandas' "string"
# as pandas 2 makes it by default, named in full (pandas 3 takes pyarrow for it where installed).
STRING = pd.StringDtype("python")
PRICE_COLUMNS = ["DATE", "SYMBOL", "OPEN", "HIGH", "LOW", "CLOSE", "VOLUME", "CLOSE_NOTADJ", "CHG_TYPE"]
UPPER_LIMIT_CODES = (1, 6)
LOWER_LIMIT_CODES = (4, 8)

_KOREA = dt.timezone(dt.timedelta(hours=9))


# ---------------------------------------------------------------------------
# Stand-ins for the package functions the backtest imports
# ---------------------------------------------------------------------------


def fake_ticksize(price, up=True):
    """KRX price tick; `up=False` gives the tick of the band just below."""
    p = price if up else price - 1
    if p < 2_000:
        return 1
    if p < 5_000:
        return 5
    if p < 20_000:
        return 10
    if p < 50_000:
        return 50
    if p < 200_000:
        return 100
    if p < 500_000:
        return 500
    return 1_000


def fake_date2dt(value):
    """A calendar date from a date text, date, datetime or timestamp; today in Korea for None."""
    if value is None:
        return dt.datetime.now(_KOREA).date()
    if isinstance(value, (pd.Timestamp, dt.datetime)):
        return dt.date(value.year, value.month, value.day)
    if isinstance(value, dt.date):
        return dt.date(value.year, value.month, value.day)
    if isinstance(value, np.datetime64):
        return pd.Timestamp(value).date()
    if isinstance(value, str):
        digits = value.strip().replace("-", "").replace(".", "").replace("/", "")
        return dt.datetime.strptime(digits, "%Y%m%d").date()
    raise TypeError("날짜로 바꿀 수 없는 값: %r" % (value,))


class PriceSource:
    """`daily_stock` over fixed frames, recording every request."""

    def __init__(self, frames, extra_symbols=()):
        self.frames = dict(frames)
        self.symbols = frozenset(self.frames) | frozenset(extra_symbols)
        self.calls = []

    def daily_stock(self, symbol, start, end):
        self.calls.append((symbol, start, end))
        frame = self.frames.get(symbol)
        if frame is None:
            return pd.DataFrame({c: pd.Series(dtype=_price_dtype(c)) for c in PRICE_COLUMNS})
        # frames are in date order: slice instead of masking, as replays ask every day
        dates = frame["DATE"].to_numpy()
        lo = np.searchsorted(dates, pd.Timestamp(fake_date2dt(start)).to_datetime64(), side="left")
        hi = np.searchsorted(dates, pd.Timestamp(fake_date2dt(end)).to_datetime64(), side="right")
        return frame.iloc[lo:hi].reset_index(drop=True)

    def get_stock_symbols(self):
        return self.symbols


def _price_dtype(column):
    if column == "DATE":
        return "datetime64[ns]"
    if column == "SYMBOL":
        return STRING
    return "int64"


def install_fakes(monkeypatch, module, source):
    """Point the names `module` imports at the stand-ins and at `source`."""
    monkeypatch.setattr(module, "daily_stock", source.daily_stock)
    monkeypatch.setattr(module, "_get_stock_symbols", source.get_stock_symbols)
    monkeypatch.setattr(module, "_date2dt", fake_date2dt)
    monkeypatch.setattr(module, "ticksize", fake_ticksize)


# ---------------------------------------------------------------------------
# Synthetic daily prices
# ---------------------------------------------------------------------------


def snap_to_tick(price):
    """The largest tick-aligned price at or below `price` (at least 1)."""
    price = max(int(price), 1)
    return price - price % fake_ticksize(price)


def make_price_frame(
    rng,
    n_days=250,
    symbol=SYMBOL,
    start="2015-01-02",
    start_price=50_000,
    limit_rate=0.06,
    holiday_rate=0.02,
    volatility=0.02,
):
    """A daily price frame shaped like `daily_stock`'s answer.

    Weekdays are trading days except a random few (holidays), closes are
    tick-aligned random walks, a share of the days are upper- or lower-limit
    days (codes 1/6 and 4/8), and the unadjusted close differs from the
    adjusted one before a split-like break in the middle of the range.
    """
    weekdays = pd.bdate_range(start, periods=int(n_days * (1 + 2 * holiday_rate)) + 10)
    holidays = rng.random(len(weekdays)) < holiday_rate
    holidays[0] = False
    days = weekdays[~holidays][:n_days]
    closes = []
    codes = []
    price = snap_to_tick(start_price)
    for _ in range(len(days)):
        u = rng.random()
        if u < limit_rate / 2:
            price = snap_to_tick(price * 1.3)
            code = int(rng.choice(UPPER_LIMIT_CODES))
        elif u < limit_rate:
            price = snap_to_tick(price / 1.3)
            code = int(rng.choice(LOWER_LIMIT_CODES))
        else:
            new_price = snap_to_tick(price * np.exp(rng.normal(0.0, volatility)))
            code = 2 if new_price > price else 5 if new_price < price else 3
            price = new_price
        price = max(price, 100)
        closes.append(price)
        codes.append(code)
    close = np.array(closes, dtype=np.int64)
    split_at = len(days) // 2
    notadj = close.copy()
    notadj[:split_at] = [snap_to_tick(p * 2) for p in close[:split_at]]
    spread = np.array([fake_ticksize(p) for p in close], dtype=np.int64)
    return pd.DataFrame(
        {
            "DATE": pd.DatetimeIndex(days).as_unit("ns"),
            "SYMBOL": pd.array([symbol] * len(days), dtype=STRING),
            "OPEN": close,
            "HIGH": close + spread,
            "LOW": np.maximum(close - spread, 1),
            "CLOSE": close,
            "VOLUME": rng.integers(1_000, 1_000_000, len(days)).astype(np.int64),
            "CLOSE_NOTADJ": notadj,
            "CHG_TYPE": np.array(codes, dtype=np.int64),
        }
    )


# ---------------------------------------------------------------------------
# Random orders and settings
# ---------------------------------------------------------------------------


def _random_quantity(rng, max_qty, held=None):
    u = rng.random()
    if u < 0.45:
        return int(rng.integers(1, max_qty + 1))
    if u < 0.85:
        return -int(rng.integers(1, (held or max_qty) + 1))
    # a sell that may well exceed the holding
    return -int(rng.integers(1, 3 * max_qty + 1))


def random_orders(rng, df_price, n, max_qty=100, zero_rate=0.1, limit_share=0.3):
    """An order frame (`DATE`, `ORDER`) of `n` distinct trading days of `df_price`.

    About `limit_share` of the dates are limit days when there are any, some
    orders are 0, sells are often larger than any holding could be, and the
    rows come in random order.
    """
    dates = df_price["DATE"].to_numpy()
    n = min(n, len(dates))
    limit = df_price["CHG_TYPE"].isin(UPPER_LIMIT_CODES + LOWER_LIMIT_CODES).to_numpy()
    limit_idx = np.flatnonzero(limit)
    n_limit = min(len(limit_idx), int(round(n * limit_share)))
    chosen = set(rng.choice(limit_idx, n_limit, replace=False).tolist()) if n_limit else set()
    others = np.setdiff1d(np.arange(len(dates)), np.fromiter(chosen, dtype=np.int64, count=len(chosen)))
    chosen.update(rng.choice(others, n - len(chosen), replace=False).tolist())
    idx = np.array(sorted(chosen), dtype=np.int64)
    orders = [0 if rng.random() < zero_rate else _random_quantity(rng, max_qty) for _ in idx]
    frame = pd.DataFrame({"DATE": dates[idx], "ORDER": np.array(orders, dtype=np.int64)})
    return frame.iloc[rng.permutation(len(frame))].reset_index(drop=True)


def random_order_func(seed, max_qty=100, order_rate=0.3):
    """A fresh order function drawing from its own generator seeded with `seed`.

    Two functions made with the same seed return the same orders as long as
    they are shown the same frames, so one can drive the engine and the other
    the model.  Sells look at the holding so that partial and whole sells are
    common, and some exceed it.
    """
    rng = np.random.default_rng(seed)

    def trade_func(symbol, date, df_result, df_position, logger):
        if rng.random() >= order_rate:
            return 0
        held = int(df_position["QTY"].sum()) if len(df_position) else 0
        return _random_quantity(rng, max_qty, held)

    return trade_func


def random_settings(rng, df_price, max_qty=100):
    """Keyword arguments of a full run: cash, costs, slippage and the flags.

    The starting cash covers a few buys of `max_qty` shares, so that without
    loans some buys are refused.
    """
    typical = int(df_price["CLOSE"].median())
    return {
        "init_cash": int(typical * max_qty * rng.uniform(0.5, 6.0)),
        "close_on_end": bool(rng.random() < 0.5),
        "allow_loan": bool(rng.random() < 0.3),
        "broker_fee_percent": float(rng.choice([0.0, 0.015, 0.1, 0.25, 1.0])),
        "exchange_fee_percent": float(rng.choice([0.0, 0.0036396, 0.003])),
        "trade_tax_percent": float(rng.choice([0.0, 0.18, 0.23, 0.3])),
        "slippage_tick": int(rng.choice([0, 0, 1, 2, 5, 3])),
        "use_notadj": bool(rng.random() < 0.3),
    }


class ListHandler(logging.Handler):
    """Keeps (level name, message) of every record."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.lines = []

    def emit(self, record):
        self.lines.append((record.levelname, record.getMessage()))


def capturing_logger(name):
    """A logger of its own with a `ListHandler`, not propagating to the root."""
    logger = logging.getLogger(name)
    logger.handlers[:] = []
    handler = ListHandler()
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    logger.propagate = False
    return logger, handler


def observe(name, call, level=logging.DEBUG, on_warning=None):
    """(outcome, warnings, log lines) of `call(logger)` with the logger at `level` (and the
    handler `on_warning` beside the capturing one); an exception is the outcome."""
    logger, handler = capturing_logger(name)
    logger.setLevel(level)
    if on_warning is not None:
        logger.addHandler(on_warning)
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                outcome = call(logger)
            except Exception as error:  # the same failure is expected from both
                outcome = (type(error), str(error))
        return outcome, [(str(w.message), w.category) for w in caught], list(handler.lines)
    finally:
        logger.handlers[:] = []


# A hand-made stock of (date text, close, CHG_TYPE) rows: Mon 2 .. Tue 10 January 2023;
# Wednesday the 4th is a holiday.
HAND_ROWS = [
    ("2023-01-02", 70_000, 2),
    ("2023-01-03", 71_000, 1),  # upper limit
    ("2023-01-05", 69_000, 4),  # lower limit
    ("2023-01-06", 70_500, 5),
    ("2023-01-09", 72_000, 6),  # upper limit
    ("2023-01-10", 68_000, 8),  # lower limit
]


def install_hand_stock(monkeypatch, module):
    """Makes the stock of HAND_ROWS, as SYMBOL, the only listed code that `module` sees;
    returns its PriceSource."""
    source = PriceSource({SYMBOL: rows_price_frame(HAND_ROWS)})
    install_fakes(monkeypatch, module, source)
    return source


def rows_price_frame(rows, symbol=SYMBOL):
    """A price frame of hand-written (date text, close, CHG_TYPE) rows: open, high and low at the
    close, volume 1000, the unadjusted close twice the close."""
    close = np.array([r[1] for r in rows], dtype=np.int64)
    return pd.DataFrame(
        {
            "DATE": pd.to_datetime([r[0] for r in rows]).as_unit("ns"),
            "SYMBOL": pd.array([symbol] * len(rows), dtype=STRING),
            "OPEN": close, "HIGH": close, "LOW": close, "CLOSE": close,
            "VOLUME": np.full(len(rows), 1000, dtype=np.int64),
            "CLOSE_NOTADJ": close * 2,
            "CHG_TYPE": np.array([r[2] for r in rows], dtype=np.int64),
        }
    )


def rows_position_frame(rows, symbol):
    """A position frame of hand-written (date text, qty, trade price, fee) parcels, oldest first,
    labelled as the backtests label theirs (an object Index on every pandas)."""
    frame = pd.DataFrame(
        {
            "DATE": pd.to_datetime([r[0] for r in rows]).as_unit("ns"),
            "SYMBOL": pd.array([symbol] * len(rows), dtype=STRING),
            "QTY": np.array([r[1] for r in rows], dtype=np.int64),
            "TRADE_PRICE": np.array([r[2] for r in rows], dtype=np.int64),
            "HIST_VALUE": np.array([r[1] * r[2] for r in rows], dtype=np.int64),
            "FEE": np.array([r[3] for r in rows], dtype=np.int64),
            "NOT_DELETE": np.ones(len(rows), dtype=bool),
        }
    )
    frame.columns = frame.columns.astype(object)
    return frame


def frame_class_with_columns(**methods):
    """A DataFrame subclass whose columns are Series with `methods` put in place (a `tolist` that
    gives no list, say): frames that are not what they claim."""

    class OddSeries(pd.Series):
        @property
        def _constructor(self):
            return OddSeries

    for name, method in methods.items():
        setattr(OddSeries, name, method)

    class OddFrame(pd.DataFrame):
        _constructor_sliced = OddSeries

        @property
        def _constructor(self):
            return OddFrame

    return OddFrame
