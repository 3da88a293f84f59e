"""Order functions that change what they are shown: the full run on the engine's books gives what
the day update gives on the dictionaries, and what the reference model gives.

The dictionary path is the run with its day update replaced by a plain wrapper, which the run
calls with the dictionaries as they stand. Each seed draws a small portfolio, an order function
and edits of the grammar in `tests.support.portfolio_edits`; the three runs must end with the same
frames (values, dtypes, key order), warnings and log lines, or the same exception.
"""
import os
import weakref

import numpy as np
import pandas as pd
import pytest

from tests.support import portfolio_edits as pe
from tests.support import portfolio_random as pr

POOL = ["000660", "035720", "012450"]
LOTS_OF_OTHER_COLUMNS = "포지션 데이터프레임의 열은 DF_POSITION_INFO의 열과 같아야 함"
# TARNIC_EDIT_SEEDS=400 is the long form (a few minutes); every run takes the first 36.
SEEDS = range(int(os.environ.get("TARNIC_EDIT_SEEDS", 36)))


def case(seed):
    rng = np.random.default_rng(9100 + seed)
    symbols = [pr.CALENDAR_SYMBOL] + [str(s) for s in rng.choice(POOL, int(rng.integers(1, 3)), replace=False)]
    n_days = int(rng.integers(14, 28))
    frames = pr.price_frames(rng, symbols, n_days=n_days, halt_rate=float(rng.choice([0.0, 0.05])))
    settings = pr.random_settings(rng, frames)
    settings["close_on_end"] = False  # the wrapped day update closes the ordered stocks only
    days = frames[pr.CALENDAR_SYMBOL]["DATE"]
    return frames, days, settings, int(rng.integers(1, 5))


def wrapped(module):
    update = module.backtest_update_stock_port_daily
    return lambda *args, **kwargs: update(*args, **kwargs)


@pytest.mark.parametrize("seed", SEEDS)
def test_edits_of_what_the_function_is_shown(monkeypatch, seed):
    frames, days, settings, n_edits = case(seed)
    engine, model = pr.Implementation("engine"), pr.Implementation("reference")
    for impl in (engine, model):
        impl.install(monkeypatch, pr.br.PriceSource(frames))

    orders = []

    def run(impl, logger):
        with monkeypatch.context() as m:
            def stand_in():
                m.setattr(impl.single, "_backtest_update_stock_daily",
                          pe.floating_money(impl.single._backtest_update_stock_daily))

            orders.append(pe.editing(seed, pr.random_order_func(seed, frames, order_rate=0.7), len(days), n_edits,
                                     stand_in=stand_in))
            return impl.backtest_stock_port_daily(orders[-1], days.iloc[0], days.iloc[-1], **settings,
                                                  return_position=True, logger=logger)

    books = pr.observe(f"edits-{seed}-books", lambda lg: run(engine, lg))
    kept = pr.days_kept(engine)
    # The days the dictionary path runs before the first edit: the books must have held them all.
    unedited_days = [0]
    update = wrapped(engine.module)

    def counting(*args, **kwargs):
        unedited_days[0] += orders[-1].unedited()
        return update(*args, **kwargs)

    with monkeypatch.context() as m:
        m.setattr(engine.module, "backtest_update_stock_port_daily", counting)
        dictionaries = pr.observe(f"edits-{seed}-dicts", lambda lg: run(engine, lg))
    pr.assert_same(books, dictionaries)
    if kept is not None:
        assert kept["books"] >= unedited_days[0]
    modelled = pr.observe(f"edits-{seed}-model", lambda lg: run(model, lg))
    if books[0] == (ValueError, LOTS_OF_OTHER_COLUMNS):
        # the engine refuses a position frame of other columns as it reads it; the model fails
        # on it in its own way and place, or reads past a column it does not need
        return
    if isinstance(books[0][0], type):
        # a value of another type fails in either implementation, with texts of its own
        assert books[0][0] is modelled[0][0]
        books, modelled = (None,) + books[1:], (None,) + modelled[1:]
    pr.assert_same(books, modelled)


@pytest.mark.parametrize("seed", range(8))
def test_a_stand_in_for_the_single_stock_update(monkeypatch, seed):
    """A plain wrapper in place of the single-stock one-day update, which the run then calls with
    frames and takes the frames it gives back: the same run, order frame and order function."""
    frames, days, settings, _ = case(seed)
    engine = pr.Implementation("engine")
    engine.install(monkeypatch, pr.br.PriceSource(frames))
    rng = np.random.default_rng(seed)
    df_order = pr.random_order_frame(rng, frames, n_orders=12, oddity_rate=0.0)

    def runs(logger):
        return (engine.backtest_stock_port_daily(df_order, days.iloc[0], days.iloc[-1], **settings,
                                                 return_position=True, logger=logger),
                engine.backtest_stock_port_daily(pr.random_order_func(seed, frames, order_rate=0.7), days.iloc[0],
                                                 days.iloc[-1], **settings, return_position=True, logger=logger))

    own = pr.observe(f"stand-in-{seed}-own", runs)
    update = engine.single._backtest_update_stock_daily
    monkeypatch.setattr(engine.single, "_backtest_update_stock_daily", lambda *a, **k: update(*a, **k))
    stood_in = pr.observe(f"stand-in-{seed}-wrapped", runs)
    pr.assert_same(stood_in, own)


@pytest.mark.parametrize("from_call", [1, 2, 4])
def test_a_stand_in_that_hands_back_float_money(monkeypatch, from_call):
    """The order function puts a stand-in of the single-stock one-day update in place that hands
    back float money columns: from that day the run is the dictionaries', whose filling and total
    take those frames as they come (a stock first stepped then is filled before its first row),
    and it ends as the dictionary path and the model end it."""
    frames = pr.rows_price_frames({
        "005930": [("2023-01-02", 70_000, 2), ("2023-01-03", 71_000, 2), ("2023-01-05", 69_000, 5),
                   ("2023-01-06", 70_500, 2), ("2023-01-09", 72_000, 2), ("2023-01-10", 68_000, 5)],
        "000660": [("2023-01-02", 100_000, 2), ("2023-01-03", 101_000, 2), ("2023-01-05", 99_000, 5),
                   ("2023-01-09", 103_000, 2), ("2023-01-10", 98_000, 5)],
    })
    answers = {1: [("005930", 2)], 2: [("000660", 1)], 3: [("005930", -1)], 4: [("005930", 1)], 5: [("000660", 2)]}

    def run(impl, logger):
        calls = [0]
        with monkeypatch.context() as m:
            def trade_func(date, dict_df_result, dict_df_position, logger):
                calls[0] += 1
                if calls[0] == from_call:
                    m.setattr(impl.single, "_backtest_update_stock_daily",
                              pe.floating_money(impl.single._backtest_update_stock_daily))
                return answers.get(calls[0], [])

            return impl.backtest_stock_port_daily(trade_func, "2023-01-02", "2023-01-10", init_cash=10_000_000,
                                                  return_position=True, logger=logger)

    engine, model = pr.Implementation("engine"), pr.Implementation("reference")
    for impl in (engine, model):
        impl.install(monkeypatch, pr.br.PriceSource(frames))
    books = pr.observe("floats-books", lambda lg: run(engine, lg))
    # every day has orders: the days before the stand-in on the books, the rest not
    kept = pr.days_kept(engine)
    if kept is not None:
        assert kept == {"books": from_call - 1, "dictionaries": 7 - from_call}
    with monkeypatch.context() as m:
        m.setattr(engine.module, "backtest_update_stock_port_daily", wrapped(engine.module))
        dictionaries = pr.observe("floats-dicts", lambda lg: run(engine, lg))
    pr.assert_same(books, dictionaries)
    pr.assert_same(books, pr.observe("floats-model", lambda lg: run(model, lg)))
    assert books[0][0]["TOTAL"]["CASH"].dtype == "float64"


def assert_books_end_as_dictionaries(monkeypatch, engine, trade_func, start, end, name):
    """The run on the books ends as the run on the dictionaries (the one-day update wrapped)."""
    def run(logger):
        return engine.backtest_stock_port_daily(trade_func, start, end, init_cash=10_000_000,
                                                return_position=True, logger=logger)

    books = pr.observe(f"{name}-books", run)
    with monkeypatch.context() as m:
        m.setattr(engine.module, "backtest_update_stock_port_daily", wrapped(engine.module))
        dictionaries = pr.observe(f"{name}-dicts", run)
    pr.assert_same(books, dictionaries)


def test_a_value_the_books_cannot_hold_written_through_a_shown_frame(monkeypatch):
    """The books refuse a written CASHFLOW beyond int64's range and the day goes to the
    dictionaries: the run ends as the dictionary path ends it."""
    frames = pr.rows_price_frames({
        "005930": [("2023-01-02", 70_000, 2), ("2023-01-03", 71_000, 2), ("2023-01-05", 69_000, 5),
                   ("2023-01-06", 70_500, 2), ("2023-01-09", 72_000, 2), ("2023-01-10", 68_000, 5)],
        "000660": [("2023-01-02", 100_000, 2), ("2023-01-03", 101_000, 2), ("2023-01-05", 99_000, 5),
                   ("2023-01-09", 103_000, 2), ("2023-01-10", 98_000, 5)],
    })
    engine = pr.Implementation("engine")
    engine.install(monkeypatch, pr.br.PriceSource(frames))

    def trade_func(date, dict_df_result, dict_df_position, logger):
        day = str(date)
        if day == "2023-01-03":
            return [("000660", 1)]
        if day == "2023-01-05":
            dict_df_result["000660"]["CASHFLOW"].to_numpy()[0] = -2**63
        if day == "2023-01-09":
            return [("005930", 1)]
        return []

    assert_books_end_as_dictionaries(monkeypatch, engine, trade_func, "2023-01-02", "2023-01-10", "unheld")


def test_a_position_frame_put_under_a_code_without_results(monkeypatch):
    """A frame the function adds to the position dictionary after every stock's own, under a code
    the run has no results of, goes on into the next days as the dictionary path carries it."""
    frames = pr.rows_price_frames({
        "005930": [("2023-01-02", 70_000, 2), ("2023-01-03", 71_000, 2), ("2023-01-05", 69_000, 5),
                   ("2023-01-06", 70_500, 2), ("2023-01-09", 72_000, 2)],
        "000660": [("2023-01-02", 100_000, 2), ("2023-01-03", 101_000, 2), ("2023-01-05", 99_000, 5),
                   ("2023-01-06", 101_000, 2), ("2023-01-09", 103_000, 2)],
    })
    engine = pr.Implementation("engine")
    engine.install(monkeypatch, pr.br.PriceSource(frames))

    def trade_func(date, dict_df_result, dict_df_position, logger):
        day = str(date)
        if day == "2023-01-03":
            return [("000660", 2), ("005930", 1)]
        if day == "2023-01-06":
            dict_df_position["035720"] = dict_df_position["005930"].copy()
        return []

    assert_books_end_as_dictionaries(monkeypatch, engine, trade_func, "2023-01-02", "2023-01-09", "extra-lots")


# ---- the faults one by one, over the development service ----

CODES = ("005930", "000660")


def strategy(edit=None, on_call=3, history=None):
    """Buys 3 of both codes on every third call and sells half of what it is shown held on the
    next; `edit(dict_df_result, dict_df_position)` on call `on_call`. With `history`, every call's
    dictionaries are kept there, with copies of what they held then."""
    calls = [0]

    def trade_func(date, dict_df_result, dict_df_position, logger):
        calls[0] += 1
        if history is not None:
            history.append(((dict_df_result, dict_df_position),
                            ({k: v.copy() for k, v in dict_df_result.items()},
                             {k: v.copy() for k, v in dict_df_position.items()})))
        if edit is not None and calls[0] == on_call:
            edit(dict_df_result, dict_df_position)
        orders = []
        for code in CODES:
            lots = dict_df_position.get(code)
            held = int(lots["QTY"].sum()) if lots is not None and len(lots) else 0
            if calls[0] % 3 == 1:
                orders.append((code, 3))
            elif calls[0] % 3 == 2 and held:
                orders.append((code, -(held // 2 or held)))
        return orders

    return trade_func


def both_paths(monkeypatch, make_order, start="2023-01-02", end="2023-02-10", **kwargs):
    """(books, dictionaries): the observed runs of the default path and of the dictionary path."""
    from tarnic.analysis.stock.backtest import portfolio

    def run(logger):
        return portfolio.backtest_stock_port_daily(make_order(), start, end, init_cash=1_000_000,
                                                   return_position=True, logger=logger, **kwargs)

    books = pr.observe("books", run)
    with monkeypatch.context() as m:
        m.setattr(portfolio, "backtest_update_stock_port_daily", wrapped(portfolio))
        dictionaries = pr.observe("dictionaries", run)
    return books, dictionaries


def final_holding(outcome):
    results = outcome[0][0]
    return int(results["005930"]["POSITION"].iloc[-1]), int(results["TOTAL"]["CASH"].iloc[-1])


def test_kept_dictionaries_show_what_they_showed(service, monkeypatch):
    histories = []

    def make_order():
        histories.append([])
        return strategy(history=histories[-1])

    books, dictionaries = both_paths(monkeypatch, make_order)
    pr.assert_same(books, dictionaries)
    for history, (results, positions) in zip(histories, (books[0], dictionaries[0])):
        assert len(history) > 20
        for (kept, copies) in history:
            for shown, copied in zip(kept, copies):
                assert list(shown) == list(copied)
                for key in copied:
                    pd.testing.assert_frame_equal(shown[key], copied[key], check_exact=True)
        # what the run returns is the last day's, not a frame shown before
        shown = [frame for (kept, _) in history for d in kept for frame in d.values()]
        assert not any(frame is earlier for frame in results.values() for earlier in shown)


def test_a_kept_lot_keeps_its_quantity(service, monkeypatch):
    kept = []

    def make_order():
        inner = strategy()

        def trade_func(date, dict_df_result, dict_df_position, logger):
            lots = dict_df_position.get("005930")
            if lots is not None and len(lots):
                kept.append((lots, lots["QTY"].tolist()))
            return inner(date, dict_df_result, dict_df_position, logger)

        return trade_func

    books, dictionaries = both_paths(monkeypatch, make_order)
    pr.assert_same(books, dictionaries)
    assert kept and all(lots["QTY"].tolist() == qty for lots, qty in kept)


def drop_last_row(results, positions):
    frame = results["005930"]
    frame.drop(index=frame.index[-1], inplace=True)


def first_total_row(column):
    def edit(results, positions):
        total = results["TOTAL"]
        total.loc[total.index[0], column] += 100_000
    return edit


def middle_date(results, positions):
    """The second row of 005930 dated a day later, written in place: without copy-on-write into
    the run's own books."""
    frame = results["005930"]
    frame.iloc[1, frame.columns.get_loc("DATE")] += pd.Timedelta(days=1)


def swap_stocks(results, positions):
    results["005930"], results["000660"] = results["000660"], results["005930"]


def reverse_keys(d):
    items = list(d.items())
    d.clear()
    d.update(reversed(items))


@pytest.mark.parametrize("edit", [
    lambda r, p: r["005930"].drop(index=r["005930"].index[0], inplace=True),
    drop_last_row,
    lambda r, p: r.pop("005930"),
    lambda r, p: p.pop("005930"),
    lambda r, p: (r.clear(), p.clear()),
    lambda r, p: p.clear(),
    first_total_row("CASH"),
    first_total_row("CASHFLOW"),
    swap_stocks,
    lambda r, p: r["005930"].__setitem__("SYMBOL", "000660"),
    lambda r, p: r["TOTAL"].__setitem__("CASH", r["TOTAL"]["CASH"].astype("float64")),
    lambda r, p: reverse_keys(r),
    lambda r, p: reverse_keys(p),
    middle_date,
], ids=["drop first row", "drop last row", "pop a stock", "pop a lot frame", "clear both", "clear lots",
        "first total cash", "first total cashflow", "swap stocks", "another code", "float cash", "result key order",
        "position key order", "a middle date"])
@pytest.mark.parametrize("on_call", [3, 5])
def test_edits_trade_as_on_the_dictionaries(service, monkeypatch, edit, on_call):
    books, dictionaries = both_paths(monkeypatch, lambda: strategy(edit, on_call))
    pr.assert_same(books, dictionaries)


def write_earlier_row(how, key="005930", column="POSITION"):
    """Adds to the value of `column` in the second row of a frame of the state (a result frame, or
    with `key` None the lots of 005930), in one of the ways a user writes a single value."""
    def edit(results, positions):
        frame = results[key] if key else positions["005930"]
        label, at = frame.index[1], frame.columns.get_loc(column)
        if how == "loc":
            frame.loc[label, column] += 1_000
        elif how == "iloc":
            frame.iloc[1, at] += 1_000
        elif how == "at":
            frame.at[label, column] = frame.at[label, column] + 1_000
        else:
            frame[column].to_numpy()[1] += 1_000
    return edit


@pytest.mark.skipif(not pe.copy_on_write(), reason="without copy-on-write the write lands in the books, whose "
                    "total keeps its own sums (the dictionaries' total is summed again from the frames)")
@pytest.mark.parametrize("edit", [
    write_earlier_row("loc"),
    write_earlier_row("iloc", column="CASH"),
    write_earlier_row("at", column="PROFIT"),
    write_earlier_row("to_numpy"),
    write_earlier_row("loc", key="TOTAL", column="CASH"),
    write_earlier_row("iloc", key=None, column="QTY"),
], ids=["loc", "iloc", "at", "to_numpy", "total", "lots"])
def test_a_write_to_an_earlier_row(service, monkeypatch, edit):
    """With copy-on-write, a value written to an earlier row of a frame the run handed out is in
    the total of the day after, as the dictionaries sum it again from the frames."""
    books, dictionaries = both_paths(monkeypatch, lambda: strategy(edit, 5), end="2023-01-20")
    pr.assert_same(books, dictionaries)


def test_dropping_the_last_row_of_a_stock(service, monkeypatch):
    # the third call is on 2023-01-04
    books, dictionaries = both_paths(monkeypatch, lambda: strategy(drop_last_row, 3))
    pr.assert_same(books, dictionaries)
    assert final_holding(books) == final_holding(dictionaries)


def test_swapped_stocks_hold_two_codes(service, monkeypatch):
    books, dictionaries = both_paths(monkeypatch, lambda: strategy(swap_stocks, 5))
    assert books[0] == dictionaries[0] == (ValueError, "not unique symbol")


def sort_descending(results, positions):
    results["005930"].sort_values("DATE", ascending=False, inplace=True)


def shift_dates(results, positions):
    frame = results["005930"]
    frame["DATE"] = frame["DATE"] + pd.Timedelta(days=1)


def enlarge(results, positions):
    frame = results["005930"]
    frame.loc[len(frame)] = frame.iloc[-1]


@pytest.mark.parametrize("edit", [
    lambda r, p: r.pop("TOTAL"),
    lambda r, p: r["TOTAL"].drop(index=r["TOTAL"].index[-1], inplace=True),
    sort_descending,
    shift_dates,
    enlarge,
], ids=["pop the total", "drop the total's last row", "sort a stock", "shift its dates", "enlarge it"])
def test_no_system_error_from_an_edit(service, monkeypatch, edit):
    books, dictionaries = both_paths(monkeypatch, lambda: strategy(edit, 4))
    assert books[0][0] is not SystemError
    pr.assert_same(books, dictionaries)


def test_lots_out_of_date_order_are_all_held(service, monkeypatch):
    """Lots put out of date order stay the holding of the stock on the days it is only filled."""
    def make_order():
        calls = [0]

        def trade_func(date, dict_df_result, dict_df_position, logger):
            calls[0] += 1
            if calls[0] <= 3:
                return [("005930", 2)]
            if calls[0] == 4:
                dict_df_position["005930"].sort_values("DATE", ascending=False, inplace=True)
            return [("000660", 1)] if calls[0] % 2 else None

        return trade_func

    books, dictionaries = both_paths(monkeypatch, make_order, end="2023-01-20")
    pr.assert_same(books, dictionaries)
    assert set(books[0][0]["005930"]["POSITION"].iloc[3:]) == {6}


@pytest.mark.parametrize("kept_on", [2, 3, 5])
def test_a_frame_kept_after_it_was_grown(service, monkeypatch, kept_on):
    """A frame the run handed out again, grown by a day, is kept; two calls later, with no order
    in between, its row of that time is changed: on the dictionaries the kept frame is gone from
    the state by then, and so it must be on the books."""
    def make_order():
        calls, kept = [0], []

        def trade_func(date, dict_df_result, dict_df_position, logger):
            calls[0] += 1
            if calls[0] == kept_on:
                frame = dict_df_result["005930"]
                kept.append((frame, frame.index[-1], frame["QTY"].tolist()))
            if calls[0] == kept_on + 2:
                frame, label, _ = kept[0]
                frame.loc[label, "QTY"] += 3
            return None if calls[0] == kept_on + 1 else [("005930", 1)]

        return trade_func

    books, dictionaries = both_paths(monkeypatch, make_order, end="2023-01-20")
    pr.assert_same(books, dictionaries)


def test_a_lot_frame_kept_while_its_stock_rests(service, monkeypatch):
    """A position frame kept on a day its stock is not stepped is handed out again as it is; once
    the stock is stepped it has a new one, and the kept frame changed later is no longer the
    state's, as on the dictionaries."""
    def make_order():
        calls, kept = [0], []

        def trade_func(date, dict_df_result, dict_df_position, logger):
            calls[0] += 1
            if calls[0] == 2:
                kept.append(dict_df_position["005930"])
            if calls[0] == 6:
                kept[0].loc[kept[0].index[-1], "QTY"] += 3
            return {1: [("005930", 4)], 2: [("000660", 1)], 4: [("005930", -1)]}.get(calls[0], [("000660", 1)])

        return trade_func

    books, dictionaries = both_paths(monkeypatch, make_order, end="2023-01-20")
    pr.assert_same(books, dictionaries)


@pytest.mark.parametrize("change", [
    lambda frame: frame.attrs.update(note="seen"),
    lambda frame: setattr(frame.flags, "allows_duplicate_labels", False),
], ids=["attrs", "flags"])
@pytest.mark.parametrize("key", ["005930", "TOTAL"])
def test_attrs_and_flags_of_a_frame(service, monkeypatch, change, key):
    def make_order():
        calls = [0]

        def trade_func(date, dict_df_result, dict_df_position, logger):
            calls[0] += 1
            if calls[0] == 3:
                change(dict_df_result[key])
            return [("005930", 1)] if calls[0] % 2 else [("000660", 1)]

        return trade_func

    books, dictionaries = both_paths(monkeypatch, make_order, end="2023-01-20")
    pr.assert_same(books, dictionaries)


@pytest.mark.parametrize("mark", [
    lambda frame, kept: kept.append(weakref.ref(frame)),
    lambda frame, kept: frame.attrs.update(note="seen"),
    lambda frame, kept: setattr(frame.flags, "allows_duplicate_labels", False),
], ids=["weak reference", "attrs", "flags"])
@pytest.mark.parametrize("kind", ["result", "position"])
def test_a_frame_marked_after_days_handed_out_again(service, monkeypatch, mark, kind):
    """005930 is bought on the first day and left alone: its frames go on from day to day, held by
    nothing but the run (the result frame grown, the position frame handed out again). On the
    fifth day the function marks one of them, on the eighth it sells a share; what it sees of that
    stock's frames, day by day, is what the dictionaries give, and the days stay on the books."""
    seen = []

    def make_order():
        calls, kept = [0], []
        seen.append([])

        def trade_func(date, dict_df_result, dict_df_position, logger):
            calls[0] += 1
            frame = (dict_df_result if kind == "result" else dict_df_position)["005930"] if calls[0] > 1 else None
            if calls[0] == 5:
                mark(frame, kept)
            if frame is not None:
                seen[-1].append((dict(frame.attrs), frame.flags.allows_duplicate_labels, len(frame),
                                 [ref() is frame for ref in kept]))
            if calls[0] == 1:
                return [("005930", 3)]
            return [("000660", -1 if calls[0] % 2 else 1)] + ([("005930", -1)] if calls[0] == 8 else [])

        return trade_func

    from tarnic.analysis.stock.backtest import portfolio

    books, dictionaries = both_paths(monkeypatch, make_order, end="2023-01-31")
    pr.assert_same(books, dictionaries)
    assert len(seen[0]) > 10
    assert seen[0] == seen[1]
    portfolio.backtest_stock_port_daily(make_order(), "2023-01-02", "2023-01-31", init_cash=1_000_000)
    kept = pr.days_kept(pr.Implementation("engine"))
    assert kept is None or kept["dictionaries"] == 0


@pytest.mark.parametrize("keep", [
    lambda frame: frame,
    lambda frame: frame["CASH"].to_numpy(),
    lambda frame: frame["DATE"].array,
    lambda frame: frame._mgr,
], ids=["the frame", "a column's values", "its dates", "its block manager"])
@pytest.mark.parametrize("key", ["005930", "TOTAL"])
def test_what_was_kept_of_a_frame_changed_later(service, monkeypatch, keep, key):
    """Something that still reaches a frame's values is kept, the frame itself let go; two calls
    later, after days on the books, the values are written through it: on the dictionaries that
    frame is no longer the state's, and so it must be on the books."""
    def make_order():
        calls, kept = [0], []

        def trade_func(date, dict_df_result, dict_df_position, logger):
            calls[0] += 1
            if calls[0] == 3:
                kept.append(keep(dict_df_result[key]))
            if calls[0] == 5:
                held = kept.pop()
                frame = held if isinstance(held, pd.DataFrame) else None
                if frame is not None:
                    frame.loc[0, "CASH"] += 7
                    frame.loc[0, "DATE"] = pd.Timestamp("2020-01-01")
                elif hasattr(held, "blocks"):
                    for block in held.blocks:
                        if getattr(block.values, "dtype", None) == np.int64:
                            block.values[:, 0] += 7
                else:
                    held[0] = held[0] + (7 if isinstance(held, np.ndarray) else pd.Timedelta(days=1))
            return [("005930", 1)] if calls[0] % 2 else [("000660", 1)]

        return trade_func

    books, dictionaries = both_paths(monkeypatch, make_order, end="2023-01-20")
    pr.assert_same(books, dictionaries)
