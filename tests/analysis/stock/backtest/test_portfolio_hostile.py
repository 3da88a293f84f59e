"""The portfolio module on hostile inputs: calendars, order frames, price frames and result frames
whose lists are held and changed by their own code while the run goes on, or whose len() and
columns disagree. Each run raises a Python error or completes; none reads past what it checked."""
import logging
import sys
import types
import warnings

import numpy as np
import pandas as pd
import pytest

from tests.support import backtest_random as br
from tests.support import portfolio_random as pr

TABLE = {
    "005930": [("2023-01-02", 70_000, 2), ("2023-01-03", 71_000, 2), ("2023-01-05", 69_000, 5),
               ("2023-01-06", 70_500, 2), ("2023-01-09", 72_000, 2), ("2023-01-10", 68_000, 5)],
    "000660": [("2023-01-02", 100_000, 2), ("2023-01-03", 101_000, 2), ("2023-01-05", 99_000, 5),
               ("2023-01-09", 103_000, 2), ("2023-01-10", 98_000, 5)],
}


@pytest.fixture
def port(monkeypatch):
    port = pr.Implementation("engine")
    port.install(monkeypatch, br.PriceSource(pr.rows_price_frames(TABLE)))
    return port


@pytest.fixture
def quiet():
    logger = logging.getLogger(__name__)
    logger.propagate = False
    if not logger.handlers:
        logger.addHandler(logging.NullHandler())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield logger


def orders(*rows):
    return pd.DataFrame({"DATE": [r[0] for r in rows], "SYMBOL": [r[1] for r in rows],
                         "ORDER": np.array([r[2] for r in rows], dtype=np.int64)})


def no_orders(date, dict_df_result, dict_df_position, logger):
    return None


def from_native(depth=1):
    """Whether the caller `depth` frames up was called by native code (not by pandas itself)."""
    return "pandas" not in sys._getframe(depth + 1).f_code.co_filename


# ---- calendars whose tolist() is shared with other code ----

def shared_calendar(monkeypatch, port, shared, unit="ns", tolist=None):
    """The run's calendar as a Series whose tolist() refills and returns `shared` (or gives what
    `tolist` gives)."""
    class Dates(pd.Series):
        def tolist(self):
            if tolist:
                return tolist()
            shared[:] = pd.Series(self).tolist()
            return shared

    real = port.module.daily_stock

    def calendar(symbol, start, end):
        return types.SimpleNamespace(DATE=Dates(real(symbol, start, end)["DATE"].astype(f"datetime64[{unit}]")))

    monkeypatch.setattr(port.module, "daily_stock", calendar)


def clearing_update(monkeypatch, port, shared):
    """A day update in place of the module's own that empties `shared` after each day."""
    own = port.module.backtest_update_stock_port_daily

    def update(**kwargs):
        out = own(**kwargs)
        shared.clear()
        return out

    monkeypatch.setattr(port.module, "backtest_update_stock_port_daily", update)


def growing_function(shared, seen):
    def fn(date, dict_df_result, dict_df_position, logger):
        seen.append(date)
        shared.extend([pd.Timestamp("2023-01-10")] * 1000)
        return None
    return fn


@pytest.mark.parametrize("case", ["empty", "grown-by-the-order-function", "emptied-by-the-day-update",
                                  "emptied-by-the-day-update-us"])
def test_a_calendar_list_held_by_other_code(port, quiet, monkeypatch, case):
    shared, seen = [], []
    if case == "empty":
        shared_calendar(monkeypatch, port, shared, tolist=lambda: [])
        with pytest.raises(ValueError, match=r"^calendar of 6 dates gave 0 timestamps$"):
            port.backtest_stock_port_daily(no_orders, "2023-01-02", "2023-01-10", logger=quiet)
        return
    if case == "grown-by-the-order-function":
        shared_calendar(monkeypatch, port, shared)
        port.backtest_stock_port_daily(growing_function(shared, seen), "2023-01-02", "2023-01-10", logger=quiet)
        assert [d.isoformat() for d in seen] == [r[0] for r in TABLE["005930"]]
        return
    shared_calendar(monkeypatch, port, shared, unit="us" if case.endswith("-us") else "ns")
    clearing_update(monkeypatch, port, shared)
    results = port.backtest_stock_port_daily(orders(("2023-01-02", "005930", 1)), "2023-01-02", "2023-01-10",
                                             init_cash=10**7, logger=quiet)
    assert results["005930"]["POSITION"].tolist() == [1] * 6


# ---- frames whose len() and columns disagree ----

class LyingOrders(pd.DataFrame):
    """Seen from native code, every second len() says 100000 rows."""

    @property
    def _constructor(self):
        return LyingOrders

    def __len__(self):
        n = super().__len__()
        if not from_native():
            return n
        calls = self.attrs.setdefault("calls", [])
        calls.append(n)
        return n if len(calls) % 2 else 100_000


class ShortColumn(pd.DataFrame):
    """Seen from native code, the column attrs["short"] is one value short, and so is one len():
    the one asked right after that column was taken or, where attrs["len_call"] is set, the
    native len() of that number."""

    @property
    def _constructor(self):
        return ShortColumn

    def __len__(self):
        n = super().__len__()
        if not from_native():
            return n
        calls = self.attrs["calls"] = self.attrs.get("calls", 0) + 1
        just_taken = self.attrs.pop("taken", False)
        return n - 1 if calls == self.attrs.get("len_call", -1) or just_taken else n

    def __getitem__(self, key):
        values = super().__getitem__(key)
        if not from_native():
            return values
        is_short = isinstance(key, str) and key == self.attrs["short"]
        self.attrs["taken"] = is_short and "len_call" not in self.attrs
        return pd.Series(values.to_numpy()[:-1], name=key) if is_short else values


def short(frame, column, len_call=None):
    frame = ShortColumn(frame)
    frame.attrs["short"] = column
    if len_call is not None:
        frame.attrs["len_call"] = len_call
    return frame


ROWS_DISAGREE = r"^column '\w+' holds \d+ values where the frame has \d+ rows$"


def two_days(port, quiet):
    r, p = port.backtest_update_stock_port_daily([("005930", 3), ("000660", 1)], "2023-01-03", None, None,
                                                 init_cash=10**7, logger=quiet)
    return port.backtest_update_stock_port_daily([("005930", 1)], "2023-01-05", r, p, init_cash=10**7,
                                                 logger=quiet)


def test_an_order_frame_whose_len_lies(port, quiet):
    frame = LyingOrders(orders(("2023-01-02", "005930", 1), ("2023-01-03", "005930", -1)))
    with pytest.raises(ValueError, match=ROWS_DISAGREE):
        port.backtest_stock_port_daily(frame, "2023-01-02", "2023-01-10", logger=quiet)


FILL_DATES = [np.datetime64(d) for d in ("2023-01-02", "2023-01-03", "2023-01-05", "2023-01-06")]


# A money column is taken before the rows are counted: the len() right after it is short. AVG_PRICE
# is taken after: the len() of that number in the run is short.
AVG_PRICE_LEN_CALL = {"interpolate_df_result": 3, "day-update-of-a-halted-stock": 6}


@pytest.mark.parametrize("column", ["AVG_PRICE", "CASH", "PROFIT"])
@pytest.mark.parametrize("through", ["interpolate_df_result", "day-update-of-a-halted-stock"])
def test_a_result_frame_of_another_layout_with_a_short_column(port, quiet, through, column):
    len_call = AVG_PRICE_LEN_CALL[through] if column == "AVG_PRICE" else None
    r, p = two_days(port, quiet)
    if through == "interpolate_df_result":
        frame = short(r["005930"].assign(EXTRA=1), column, len_call)
        with pytest.raises(ValueError, match=ROWS_DISAGREE):
            port.interpolate_df_result(frame, p["005930"], FILL_DATES)
    else:
        # 000660 does not trade on the 6th: its frame is filled to the day as it was given
        frame = short(r["000660"].assign(EXTRA=1), column, len_call)
        with pytest.raises(ValueError, match=ROWS_DISAGREE):
            port.backtest_update_stock_port_daily([], "2023-01-06", {**r, "000660": frame}, p, init_cash=10**7,
                                                  logger=quiet)


# ---- a price column whose object list its values can reach ----

def test_a_price_column_emptied_by_its_own_values(port, quiet, monkeypatch):
    shared = []

    class Close:
        def __init__(self, v):
            self.v = v

        def __int__(self):
            shared.clear()
            return self.v

    class Values:
        def __init__(self, items):
            self.items = items

        def tolist(self):
            shared[:] = self.items
            return shared

    class Col(pd.Series):
        @property
        def _constructor(self):
            return Col

        def to_numpy(self, *args, **kwargs):
            if kwargs.get("dtype") is object and self.dtype == object:
                return Values(list(pd.Series(self).to_numpy(dtype=object)))
            return pd.Series(self).to_numpy(*args, **kwargs)

    class Prices(pd.DataFrame):
        @property
        def _constructor(self):
            return Prices

        @property
        def _constructor_sliced(self):
            return Col

    real = port.module.daily_stock

    def daily(symbol, start, end):
        frame = Prices(real(symbol, start, end))
        frame["CLOSE"] = pd.Series([Close(int(c)) for c in frame["CLOSE"]], dtype=object)
        return frame

    # the portfolio's own price requests (filling); the single-stock steps keep the plain source
    monkeypatch.setattr(port.module, "daily_stock", daily)
    results = port.backtest_stock_port_daily(orders(("2023-01-02", "000660", 1)), "2023-01-02", "2023-01-10",
                                             init_cash=10**7, logger=quiet)
    # 000660 does not trade on the 6th: its close of the 5th values the holding then
    held = results["000660"].set_index("DATE")
    assert held.loc["2023-01-06", "PRICE"] == 99_000
