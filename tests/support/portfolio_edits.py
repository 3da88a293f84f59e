"""A grammar of edits that an order function makes to the portfolio state it is shown.

An order function receives the state's two dictionaries themselves and may change them, their
frames, or keep any of them to change later. `editing` wraps an order function with such edits,
drawn from its own generator: two functions made with the same seed make the same edits as long
as they are shown the same state, so that runs of the day update on the engine's books, of the
day update on the dictionaries and of the reference model can be compared.

With pandas' copy-on-write on, the grammar also writes single values of any row of a frame
(through .loc, .iloc, .at, or its column's values, which copy-on-write gives read-only). Without
it such a write lands in the engine's books, and the total there keeps its own sums of the rows
where the dictionaries' total is summed again from the frames: the grammar leaves those out.
"""

from __future__ import annotations

import numpy as np
import pandas as pd

TOTAL = "TOTAL"
SUMMED = ["POSITION", "FEE", "TRADE_TAX", "SLIPPAGE", "CASHFLOW", "CASH", "HIST_VALUE", "STOCK_VALUE",
          "TOTAL_VALUE", "REAL_PROFIT", "UNREAL_PROFIT", "PROFIT"]


def _pick(rng, items):
    items = list(items)
    return items[int(rng.integers(len(items)))] if items else None


def _codes(results):
    return [code for code in results if code != TOTAL]


def _a_frame(rng, results, positions, total=True):
    """A frame of the state: a stock's result frame, the total or a position frame."""
    choices = [("r", code) for code in results if total or code != TOTAL] + [("p", code) for code in positions]
    kind, code = _pick(rng, choices) or (None, None)
    if kind is None:
        return None
    frame = (results if kind == "r" else positions)[code]
    return frame if isinstance(frame, pd.DataFrame) else None


def _row(rng, frame, where):
    """The label of the first, last or a middle row."""
    n = len(frame)
    if where == "first":
        return frame.index[0]
    if where == "last":
        return frame.index[-1]
    return frame.index[int(rng.integers(1, n - 1))] if n > 2 else frame.index[-1]


# ---- dictionaries ----

def pop(rng, results, positions, kept):
    d = results if rng.random() < 0.6 else positions
    key = _pick(rng, d)
    if key is not None:
        d.pop(key)


def clear(rng, results, positions, kept):
    which = int(rng.integers(3))
    if which != 1:
        results.clear()
    if which != 0:
        positions.clear()


def insert(rng, results, positions, kept):
    """A code the state lacks gets a copy of another's frames, or a stock's position frame comes
    back after it was popped."""
    codes = _codes(results)
    missing = [code for code in codes if code not in positions]
    if missing and rng.random() < 0.5:
        lots = _pick(rng, [v for v in positions.values() if isinstance(v, pd.DataFrame)])
        if lots is not None:
            positions[_pick(rng, missing)] = lots.iloc[:0].copy()
        return
    source = _pick(rng, codes)
    if source is None:
        return
    new = _pick(rng, [c for c in ("000660", "035720", "012450", "086520", "263750") if c not in results])
    if new is not None:
        results[new] = results[source].copy() if hasattr(results[source], "copy") else results[source]
        if source in positions and rng.random() < 0.7:
            positions[new] = positions[source]


def swap(rng, results, positions, kept):
    d = results if rng.random() < 0.7 else positions
    keys = list(d)
    if len(keys) >= 2:
        i, j = rng.choice(len(keys), 2, replace=False)
        a, b = keys[int(i)], keys[int(j)]
        d[a], d[b] = d[b], d[a]


def replace_with_copy(rng, results, positions, kept):
    d = results if rng.random() < 0.6 else positions
    key = _pick(rng, d)
    if key is not None and isinstance(d[key], pd.DataFrame):
        d[key] = d[key].copy()


def reorder(rng, results, positions, kept):
    d = results if rng.random() < 0.6 else positions
    items = list(d.items())
    d.clear()
    d.update(reversed(items) if rng.random() < 0.5 else [items[int(k)] for k in rng.permutation(len(items))])


def other_type(rng, results, positions, kept):
    d = results if rng.random() < 0.5 else positions
    key = _pick(rng, d)
    if key is not None:
        d[key] = [None, d[key].to_dict("list") if isinstance(d[key], pd.DataFrame) else 0, "frame"][int(rng.integers(3))]


# ---- rows ----

def drop_row(rng, results, positions, kept):
    frame = _a_frame(rng, results, positions)
    if frame is not None and len(frame):
        frame.drop(index=_row(rng, frame, _pick(rng, ["first", "last", "middle"])), inplace=True)


def sort_rows(rng, results, positions, kept):
    frame = _a_frame(rng, results, positions)
    if frame is not None and len(frame) > 1:
        frame.sort_values("DATE", ascending=False, inplace=True, kind="stable")


def add_row(rng, results, positions, kept):
    frame = _a_frame(rng, results, positions)
    if frame is not None and len(frame):
        frame.loc[frame.index.max() + 1] = frame.iloc[-1]


def reset_index(rng, results, positions, kept):
    frame = _a_frame(rng, results, positions)
    if frame is None or not len(frame):
        return
    if rng.random() < 0.5:
        frame.drop(index=_row(rng, frame, "middle"), inplace=True)
        frame.reset_index(drop=True, inplace=True)
    else:
        frame.index = frame.index + 1


# ---- columns ----

def symbol(rng, results, positions, kept):
    frame = _a_frame(rng, results, positions)
    if frame is None or not len(frame):
        return
    other = _pick(rng, ["000660", "005930", "999999"])
    if rng.random() < 0.5:
        frame["SYMBOL"] = other
    else:
        frame.loc[_row(rng, frame, _pick(rng, ["first", "last", "middle"])), "SYMBOL"] = other


def shift_dates(rng, results, positions, kept):
    frame = _a_frame(rng, results, positions)
    if frame is None or not len(frame):
        return
    step = pd.Timedelta(days=int(rng.choice([-3, -1, 1, 2])))
    if rng.random() < 0.5:
        frame["DATE"] = frame["DATE"] + step
    else:
        label = _row(rng, frame, _pick(rng, ["first", "last", "middle"]))
        frame.loc[label, "DATE"] = frame.loc[label, "DATE"] + step


def middle_date(rng, results, positions, kept):
    """A DATE written into a middle row of a stock's result frame: another day, between trading
    days or on one. Without copy-on-write it lands in the engine's books, and only the dates the
    books kept tell the frame changed."""
    frame = results.get(_pick(rng, _codes(results)))
    if not isinstance(frame, pd.DataFrame) or len(frame) < 3 or "DATE" not in frame.columns:
        return
    pos = int(rng.integers(1, len(frame) - 1))
    label, at = frame.index[pos], frame.columns.get_loc("DATE")
    date = frame.iloc[pos, at] + pd.Timedelta(days=int(rng.choice([-1, 1, 2])))
    # the column's values are read-only with copy-on-write
    how = int(rng.integers(3 if copy_on_write() else 4))
    if how == 0:
        frame.loc[label, "DATE"] = date
    elif how == 1:
        frame.iloc[pos, at] = date
    elif how == 2:
        frame.at[label, "DATE"] = date
    else:
        frame["DATE"].to_numpy()[pos] = date.to_datetime64()


def total_cash(rng, results, positions, kept):
    total = results.get(TOTAL)
    if isinstance(total, pd.DataFrame) and len(total):
        label = _row(rng, total, _pick(rng, ["first", "last", "middle"]))
        total.loc[label, _pick(rng, ["CASH", "CASHFLOW"])] += int(rng.choice([-70_000, 1, 250_000]))


def edge_row_value(rng, results, positions, kept):
    """A summed value of a stock's first or last row, which the next day reads."""
    code = _pick(rng, _codes(results))
    frame = results.get(code)
    if isinstance(frame, pd.DataFrame) and len(frame):
        label = _row(rng, frame, _pick(rng, ["first", "last"]))
        column = _pick(rng, SUMMED + ["AVG_PRICE", "HIGHWATERMARK"])
        if rng.random() < 0.5:
            frame.loc[label, column] += 1_000
        else:
            frame.at[label, column] = frame.at[label, column] - 7


def _write_value(rng, frame, column, step):
    """Adds `step` to the value of `column` in a row of `frame`, by one of the ways a user writes
    a single value."""
    pos = int(rng.integers(len(frame)))
    label, at = frame.index[pos], frame.columns.get_loc(column)
    how = int(rng.integers(4))
    if how == 0:
        frame.loc[label, column] += step
    elif how == 1:
        frame.iloc[pos, at] += step
    elif how == 2:
        frame.at[label, column] = frame.at[label, column] + step
    else:
        frame[column].to_numpy()[pos] += step


def row_value(rng, results, positions, kept):
    """A value of any row of a stock's result frame that the next day or the total reads."""
    frame = results.get(_pick(rng, _codes(results)))
    if not isinstance(frame, pd.DataFrame) or not len(frame):
        return
    column = _pick(rng, [c for c in SUMMED + ["HIGHWATERMARK", "AVG_PRICE"] if c in frame.columns])
    if column is not None:
        _write_value(rng, frame, column, 1_000)


def lot_value(rng, results, positions, kept):
    """A value of any lot of a position frame."""
    lots = positions.get(_pick(rng, positions))
    if not isinstance(lots, pd.DataFrame) or not len(lots):
        return
    column = _pick(rng, [c for c in ("QTY", "TRADE_PRICE", "HIST_VALUE", "FEE") if c in lots.columns])
    if column is not None:
        _write_value(rng, lots, column, 1)


def dtype(rng, results, positions, kept):
    # Result frames and the total: a position frame of float quantities is kept in whole shares by
    # the engine's single-stock update, whose day lines then differ from the model's (40 for 40.0).
    frame = _a_frame(rng, results, {})
    if frame is None:
        return
    columns = [c for c in frame.columns if frame[c].dtype == np.int64]
    column = _pick(rng, columns)
    if column is not None:
        frame[column] = frame[column].astype("float64")


def attrs_or_flags(rng, results, positions, kept):
    # The total: a stock frame's attrs and flags go on into the model's single-stock update's
    # copies, not into the frames the engine's makes.
    frame = results.get(TOTAL)
    if not isinstance(frame, pd.DataFrame):
        return
    if rng.random() < 0.5:
        frame.attrs["note"] = "seen"
    else:
        frame.flags.allows_duplicate_labels = False


# ---- position frames ----

def lot_qty(rng, results, positions, kept):
    lots = positions.get(_pick(rng, positions))
    if isinstance(lots, pd.DataFrame) and len(lots):
        lots.loc[lots.index[int(rng.integers(len(lots)))], "QTY"] += int(rng.choice([-1, 1, 5]))


def clear_lots(rng, results, positions, kept):
    code = _pick(rng, positions)
    if code is None:
        return
    if rng.random() < 0.5:
        positions.pop(code)
    else:
        lots = positions[code]
        if isinstance(lots, pd.DataFrame) and len(lots):
            lots.drop(index=lots.index, inplace=True)


def lots_columns(rng, results, positions, kept):
    """A column of a position frame (often a sold-out one, empty) added, dropped or renamed."""
    empty = [code for code, lots in positions.items() if isinstance(lots, pd.DataFrame) and not len(lots)]
    code = _pick(rng, empty) if empty and rng.random() < 0.7 else _pick(rng, positions)
    lots = positions.get(code)
    if not isinstance(lots, pd.DataFrame):
        return
    how = int(rng.integers(3))
    if how == 0:
        lots["NOTE"] = 0
    elif how == 1:
        lots.drop(columns=_pick(rng, lots.columns), inplace=True)
    else:
        lots.rename(columns={_pick(rng, lots.columns): "RENAMED"}, inplace=True)


# ---- keeping for later ----

def keep(rng, results, positions, kept):
    """Keeps a dictionary, a frame, a column or its values, to change them on a later day."""
    which = int(rng.integers(5))
    if which == 0:
        kept.append(results)
    elif which == 1:
        kept.append(positions)
    else:
        frame = _a_frame(rng, results, positions)
        if frame is None or not len(frame):
            return
        column = _pick(rng, [c for c in ("QTY", "CASH", "FEE") if c in frame.columns])
        if which == 2 or column is None:
            kept.append(frame)
        elif which == 3:
            kept.append(frame[column])
        else:
            kept.append(frame[column].to_numpy())


def change_kept(rng, results, positions, kept):
    """Changes something kept on an earlier day (the state may have moved on from it)."""
    if not kept:
        return
    thing = kept[int(rng.integers(len(kept)))]
    if isinstance(thing, dict):
        if thing and rng.random() < 0.5:
            thing.pop(_pick(rng, thing))
        else:
            frame = _pick(rng, [v for v in thing.values() if isinstance(v, pd.DataFrame) and len(v)])
            if frame is not None:
                frame.drop(index=frame.index[-1], inplace=True)
    elif isinstance(thing, pd.DataFrame):
        if len(thing):
            column = "QTY" if "QTY" in thing.columns else "CASH"
            thing.loc[thing.index[-1], column] += 3
    elif isinstance(thing, pd.Series):
        if len(thing):
            thing.iloc[-1] += 3
    elif len(thing):
        thing[-1] += 3


# ---- the functions a day calls ----

MONEY = ["FEE", "TRADE_TAX", "SLIPPAGE", "CASHFLOW", "CASH"]


def floating_money(update):
    """A stand-in for the single-stock one-day update `update` that hands back its result frame
    with float money columns: a frame of another layout, which the day on the dictionaries fills
    and sums through pandas as it comes."""
    def stand_in(*args, **kwargs):
        df_result, df_position = update(*args, **kwargs)
        df_result = df_result.copy()
        for column in MONEY:
            df_result[column] = df_result[column].astype("float64")
        return df_result, df_position

    return stand_in


def one_day_of_floats(rng, results, positions, kept, stand_in):
    """From this day, a stand-in of the single-stock one-day update that hands back float money
    columns (`stand_in` puts it in place for the run)."""
    stand_in()


EDITS = {f.__name__: f for f in (
    pop, clear, insert, swap, replace_with_copy, reorder, other_type,
    drop_row, sort_rows, add_row, reset_index,
    symbol, shift_dates, middle_date, total_cash, edge_row_value, dtype, attrs_or_flags,
    lot_qty, clear_lots, lots_columns,
    keep, change_kept,
)}
# Written to any row: only with copy-on-write (see the module's text).
ROW_EDITS = {f.__name__: f for f in (row_value, lot_value)}
# Given a way to put it in place for the run.
STAND_IN_EDITS = {f.__name__: f for f in (one_day_of_floats,)}
# Keeping comes often, so that kept things are there to be changed.
WEIGHTS = {name: (4.0 if name in ("keep", "change_kept") else 1.0)
           for name in {**EDITS, **ROW_EDITS, **STAND_IN_EDITS}}


def copy_on_write():
    """Whether pandas' copy-on-write is on: always from pandas 3, else as its option says."""
    if int(pd.__version__.split(".")[0]) >= 3:
        return True
    return pd.get_option("mode.copy_on_write") is True


def grammar(stand_in=False):
    """The edits of the grammar, as pandas' mode allows them; with `stand_in`, a stand-in of the
    single-stock one-day update too."""
    edits = {**EDITS, **ROW_EDITS} if copy_on_write() else dict(EDITS)
    return {**edits, **STAND_IN_EDITS} if stand_in else edits


def plan(rng, n_days, n_edits, stand_in=False):
    """{call number: [edit names]}: `n_edits` edits on random calls after the first."""
    names = list(grammar(stand_in))
    p = np.array([WEIGHTS[n] for n in names])
    days = rng.integers(2, max(3, n_days), n_edits)
    out = {}
    for day, k in zip(days, rng.choice(len(names), n_edits, p=p / p.sum())):
        out.setdefault(int(day), []).append(names[int(k)])
    return out


def editing(seed, inner, n_days, n_edits, stand_in=None):
    """`inner` behind edits of the state it is shown: the planned edits of the call come first,
    then `inner` decides on what they left. With `stand_in`, a function that puts a stand-in of
    the single-stock one-day update in place (`floating_money`), the edits include it."""
    rng = np.random.default_rng(seed)
    edits = plan(rng, n_days, n_edits, stand_in is not None)
    kept = []
    count = [0]

    edit_functions = grammar(stand_in is not None)

    def trade_func(date, dict_df_result, dict_df_position, logger):
        count[0] += 1
        for name in edits.get(count[0], ()):
            if name in STAND_IN_EDITS:
                edit_functions[name](rng, dict_df_result, dict_df_position, kept, stand_in)
            else:
                edit_functions[name](rng, dict_df_result, dict_df_position, kept)
        return inner(date, dict_df_result, dict_df_position, logger)

    # Whether no edit was made yet: until then the state is as the run handed it out.
    trade_func.unedited = lambda: count[0] < min(edits, default=n_days + 1)
    return trade_func
