"""Writes to a shown frame that bypass pandas' copy-on-write: through a column's `.array`, through
its values made writeable again (`to_numpy()`, `np.asarray`, `.values`), or through `.loc` with
copy-on-write switched off for the moment (pandas 2).

With copy-on-write on, the engine tells an untouched frame by what it stands on; such writes
would not show there. A position frame is compared with the books instead: the write counts as the
same write through `.loc` counts. A result frame's history is not read again every day: its arrays
are read-only, and such a write fails where the order function makes it (or, where the frame is
read back anyway, counts as through `.loc`). Every case runs on the portfolio's two stores and on
the single-stock run with its own one-day update and with a wrapper in its place.
"""
import numpy as np
import pandas as pd
import pytest

from tests.support import backtest_random as br
from tests.support import portfolio_random as pr

PANDAS_2 = pd.__version__.startswith("2.")
READ_ONLY = ("assignment destination is read-only", "cannot set WRITEABLE flag to True of this array")


@pytest.fixture(autouse=True)
def copy_on_write():
    """Copy-on-write on, as pandas 3 always has it."""
    if not PANDAS_2:
        yield
        return
    before = pd.get_option("mode.copy_on_write")
    pd.set_option("mode.copy_on_write", True)
    try:
        yield
    finally:
        pd.set_option("mode.copy_on_write", before)


def _made_writeable(values):
    values.setflags(write=True)
    return values


def _with_copy_on_write_off(frame, column, pos, value):
    pd.set_option("mode.copy_on_write", False)
    try:
        frame.loc[frame.index[pos], column] = value
    finally:
        pd.set_option("mode.copy_on_write", True)


# Each sets row `pos` of `column` in `frame` to `value`.
ROUTES = {
    "loc": lambda frame, column, pos, value: frame.loc.__setitem__((frame.index[pos], column), value),
    "array": lambda frame, column, pos, value: frame[column].array.__setitem__(pos, value),
    "to_numpy": lambda frame, column, pos, value: _made_writeable(frame[column].to_numpy()).__setitem__(pos, value),
    "asarray": lambda frame, column, pos, value: _made_writeable(np.asarray(frame[column])).__setitem__(pos, value),
    "values": lambda frame, column, pos, value: _made_writeable(frame[column].values).__setitem__(pos, value),
    "copy_on_write_off": _with_copy_on_write_off,
}
BYPASSING = [pytest.param(name, marks=pytest.mark.skipif(name == "copy_on_write_off" and not PANDAS_2,
                                                         reason="pandas 3 has no such mode"))
             for name in ROUTES if name != "loc"]


def _write(route, frame, column, pos, value):
    ROUTES[route](frame, column, pos, value)


# ---- a portfolio ----

A, B = "005930", "000660"
PORTFOLIO_PRICES = {
    A: [("2023-01-02", 70_000, 2), ("2023-01-03", 71_000, 2), ("2023-01-05", 69_000, 2),
        ("2023-01-06", 70_500, 2), ("2023-01-09", 72_000, 2), ("2023-01-10", 68_000, 2)],
    B: [("2023-01-02", 100_000, 2), ("2023-01-03", 101_000, 2), ("2023-01-05", 99_000, 2),
        ("2023-01-06", 97_000, 2), ("2023-01-09", 103_000, 2), ("2023-01-10", 98_000, 2)],
}
WRITE_DAY = "2023-01-06"


def portfolio_run(port, edit):
    """Buys A on the first three days and B on the second, sells 4 of A on the fifth;
    `edit(results, positions)` on WRITE_DAY, before the orders."""

    def trade_func(date, dict_df_result, dict_df_position, logger):
        day = str(date)
        if day == WRITE_DAY and edit is not None:
            edit(dict_df_result, dict_df_position)
        return {"2023-01-02": [(A, 5)], "2023-01-03": [(A, 7), (B, 2)], "2023-01-05": [(A, 5)],
                "2023-01-09": [(A, -4)]}.get(day, [])

    def run(logger):
        return port.backtest_stock_port_daily(trade_func, "2023-01-02", "2023-01-10", init_cash=10_000_000,
                                              return_position=True, logger=logger)

    return pr.observe(f"{port.name}-bypassed", run)


@pytest.fixture
def portfolio(monkeypatch):
    def install(port):
        port.install(monkeypatch, pr.br.PriceSource(pr.rows_price_frames(PORTFOLIO_PRICES)))
        return port
    return install


def lot_to_zero(route):
    def edit(results, positions):
        _write(route, positions[A], "QTY", 1, 0)
    return edit


@pytest.mark.parametrize("route", BYPASSING)
def test_a_lot_written_on_the_side_counts_as_written_through_loc(portfolio, port, store, route):
    portfolio(port)
    untouched = portfolio_run(port, None)
    through_loc = portfolio_run(port, lot_to_zero("loc"))
    # the write matters: a run that lost it would end as the untouched one
    assert through_loc[0][0][A]["POSITION"].tolist() != untouched[0][0][A]["POSITION"].tolist()
    pr.assert_same(portfolio_run(port, lot_to_zero(route)), through_loc)


RESULT_WRITES = {
    "an earlier CASH": ("CASH", 1, 5),
    "an earlier POSITION": ("POSITION", 1, 0),
    "the last POSITION": ("POSITION", -1, 0),
    "a middle SYMBOL": ("SYMBOL", 1, B),
    "a middle DATE": ("DATE", 1, pd.Timestamp("2023-01-04")),
}
# pandas' string array cannot stand on read-only texts (it asks for them writeable whenever it is
# made, a slice too): on the run's books, a stock's SYMBOL written through its `.array`, or while
# copy-on-write is off, is neither refused nor seen. (The dictionaries' day update sees it.)
SYMBOL_GAP = pytest.mark.xfail(strict=True, reason="a stock's SYMBOL written past copy-on-write goes unseen")


def _result_edit(route, key, column, pos, value):
    def edit(results, positions):
        frame = results[key]
        if column == "DATE" and route in ("to_numpy", "asarray", "values"):
            # the values of a datetime column are numpy's datetime64
            _write(route, frame, column, pos % len(frame), np.datetime64(value.to_datetime64(), "ns"))
        else:
            _write(route, frame, column, pos % len(frame), value)
    return edit


def _attempted(edit):
    """`edit`, and the list of what it raised."""
    raised = []

    def attempt(*args):
        try:
            edit(*args)
        except Exception as error:
            raised.append(error)
            raise
    return attempt, raised


def assert_refused_or_seen(route, run, edit, through_loc):
    """The write fails where it is made, or the run ends as with the same write through `.loc`."""
    # with read-only history, a write through .loc still copies and counts
    assert not (isinstance(through_loc[0][0], type) and through_loc[0][1] in READ_ONLY)
    attempt, raised = _attempted(edit)
    outcome = run(attempt)
    if not raised:
        pr.assert_same(outcome, through_loc)
        return
    assert outcome[0] == (type(raised[0]), str(raised[0]))
    if route != "copy_on_write_off":
        assert outcome[0] == (ValueError, outcome[0][1]) and outcome[0][1] in READ_ONLY
    # pandas 2, its copy-on-write off for the moment, fails in its own words on a read-only
    # datetime array (it tries another dtype, then asserts)


@pytest.mark.parametrize("store", pr.STORES)
@pytest.mark.parametrize("key", [A, "TOTAL"])
@pytest.mark.parametrize("what", list(RESULT_WRITES))
@pytest.mark.parametrize("route", BYPASSING)
def test_a_result_written_on_the_side_is_refused_or_seen(request, portfolio, monkeypatch, store, key, what, route):
    if key == "TOTAL" and what == "a middle SYMBOL":
        pytest.skip("the total's SYMBOL is no stock's code")
    if what == "a middle SYMBOL" and route in ("array", "copy_on_write_off") and store == "books":
        request.applymarker(SYMBOL_GAP)
    if what == "a middle SYMBOL" and route == "values":
        pytest.skip("the values of a text column are its `.array`")
    port = portfolio(pr.Implementation("engine"))
    pr.keep_days_on(monkeypatch, port.module, store)
    through_loc = portfolio_run(port, _result_edit("loc", key, *RESULT_WRITES[what]))
    assert_refused_or_seen(route, lambda edit: portfolio_run(port, edit),
                           _result_edit(route, key, *RESULT_WRITES[what]), through_loc)


@pytest.mark.parametrize("store", pr.STORES)
def test_a_result_written_through_loc_still_counts(portfolio, monkeypatch, store):
    """Read-only history arrays leave the writes that copy-on-write sees as they were."""
    port = portfolio(pr.Implementation("engine"))
    pr.keep_days_on(monkeypatch, port.module, store)
    untouched = portfolio_run(port, None)
    written = portfolio_run(port, _result_edit("loc", A, "POSITION", 1, 1_000))
    assert not written[0][0]["TOTAL"].equals(untouched[0][0]["TOTAL"])


def test_a_column_kept_from_an_earlier_day_can_still_be_written(portfolio, port, store):
    """A Series the order function kept is its own once its frame is gone: writing to it changes
    nothing of the run, and is no error."""
    portfolio(port)
    kept = []

    def edit(results, positions):
        kept.append(results[A]["CASH"])
        kept.append(positions[A]["QTY"])

    def run(late_write):
        def trade_func(date, dict_df_result, dict_df_position, logger):
            day = str(date)
            if day == "2023-01-05":
                edit(dict_df_result, dict_df_position)
            if day == "2023-01-09" and late_write:
                for series in kept:
                    series.iloc[0] += 3
            return {"2023-01-02": [(A, 5)], "2023-01-03": [(A, 7)], "2023-01-06": [(A, 2)]}.get(day, [])

        return pr.observe("kept", lambda logger: port.backtest_stock_port_daily(
            trade_func, "2023-01-02", "2023-01-10", init_cash=10_000_000, return_position=True, logger=logger))

    quiet = run(False)
    kept.clear()
    pr.assert_same(run(True), quiet)


# ---- a single stock ----

SINGLE_ROWS = [("2023-01-02", 70_000, 2), ("2023-01-03", 71_000, 2), ("2023-01-05", 69_000, 2),
               ("2023-01-06", 70_500, 2), ("2023-01-09", 72_000, 2), ("2023-01-10", 68_000, 2)]
SINGLE_ORDERS = {"2023-01-02": 5, "2023-01-03": 7, "2023-01-05": 5, "2023-01-09": -4}


@pytest.fixture(params=["own", "wrapped"])
def single(request, monkeypatch):
    """The single-stock module stepping its days with its own one-day update, or with a plain
    wrapper in place of it (the run then hands frames to it and takes them back)."""
    from tarnic.analysis.stock.backtest import solvane

    br.install_fakes(monkeypatch, solvane, br.PriceSource({br.SYMBOL: br.rows_price_frame(SINGLE_ROWS)}))
    if request.param == "wrapped":
        update = solvane.backtest_update_stock_daily
        monkeypatch.setattr(solvane, "backtest_update_stock_daily", lambda *a, **k: update(*a, **k))
    return solvane


def single_run(solvane, edit):
    def func(symbol, date, df_result, df_position, logger):
        day = str(date)
        if day == WRITE_DAY and edit is not None:
            edit(df_result, df_position)
        return SINGLE_ORDERS.get(day, 0)

    return pr.observe("single-bypassed", lambda logger: solvane.backtest_stock_daily(
        br.SYMBOL, func, "2023-01-02", "2023-01-10", init_cash=10_000_000, return_position=True, logger=logger))


@pytest.mark.parametrize("route", BYPASSING)
def test_single_stock_lot_written_on_the_side_counts_as_written_through_loc(single, route):
    untouched = single_run(single, None)
    through_loc = single_run(single, lambda r, p: _write("loc", p, "QTY", 1, 0))
    assert through_loc[0][0]["POSITION"].tolist() != untouched[0][0]["POSITION"].tolist()
    pr.assert_same(single_run(single, lambda r, p: _write(route, p, "QTY", 1, 0)), through_loc)


@pytest.mark.parametrize("what", list(RESULT_WRITES))
@pytest.mark.parametrize("route", BYPASSING)
def test_single_stock_result_written_on_the_side_is_refused_or_seen(single, what, route):
    if what == "a middle SYMBOL" and route == "values":
        pytest.skip("the values of a text column are its `.array`")

    def edit(route):
        write = _result_edit(route, br.SYMBOL, *RESULT_WRITES[what])
        return lambda r, p: write({br.SYMBOL: r}, p)

    assert_refused_or_seen(route, lambda e: single_run(single, e), edit(route), single_run(single, edit("loc")))



# The day update on the dictionaries makes the total anew every day, its SYMBOL's objects left
# writeable through `.array`; nothing reads the total's codes back.
TOTAL_SYMBOL_GAP = pytest.mark.xfail(strict=True, reason="the dictionaries' total SYMBOL takes a write through .array")


@pytest.mark.parametrize("store", pr.STORES)
@pytest.mark.parametrize("route", ["array", "to_numpy", "asarray", "values"])
def test_the_totals_codes_written_on_the_side_are_refused(request, portfolio, monkeypatch, store, route):
    """The total's SYMBOL holds plain objects, a block's own values: read-only as its numbers are,
    on every day the frame is shown (one grown from the day before's too)."""
    if route == "array" and store != "books":
        request.applymarker(TOTAL_SYMBOL_GAP)
    port = portfolio(pr.Implementation("engine"))
    pr.keep_days_on(monkeypatch, port.module, store)
    attempt, raised = _attempted(_result_edit(route, "TOTAL", "SYMBOL", 1, "x"))
    outcome = portfolio_run(port, attempt)
    assert raised and outcome[0] == (ValueError, str(raised[0])) and outcome[0][1] in READ_ONLY
