"""Frames an order function is handed day after day, grown from the day before's where nothing
else held them, are what frames built anew that day would be: each array under a column has the
day's length, and the flags numpy works out for such a view of the ledger (contiguity, which
changes with the length against the ledger's room); arrays user code made read-only on one day
are as writeable the next day as they were before it (frames on the ledger without copy-on-write
are written through, frozen with it), and an attribute it put on the extension arrays under DATE
or SYMBOL is gone.

These look at pandas' internals (the blocks under a frame), where the growth works.
"""
import os
import weakref

import numpy as np
import pytest

from tests.support import backtest_random as br
from tests.support import portfolio_random as pr

SYMBOLS = [pr.CALENDAR_SYMBOL, "000660"]
SETTINGS = dict(init_cash=10**9, allow_loan=False, broker_fee_percent=0.015, exchange_fee_percent=0.0036396,
                trade_tax_percent=0.18, slippage_tick=1, use_notadj=False, close_on_end=False)


def arrays_under(frame):
    """The ndarrays under the frame's blocks: a block's values, or those its extension array
    stands on."""
    out = []
    for block in frame._mgr.blocks:
        values = block.values
        out.append(values if isinstance(values, np.ndarray) else getattr(values, "_ndarray", None))
    return out


def as_numpy_makes_it(array):
    """A view of the same memory, shape and strides whose flags numpy works out anew."""
    return np.lib.stride_tricks.as_strided(array, array.shape, array.strides, writeable=False)


# the random prices close one day at the upper limit; the warning that day is not what this is about
@pytest.mark.filterwarnings("ignore::tarnic.types.TarnicUpperLimit")
@pytest.mark.parametrize("locked_on", [None, 4, 17], ids=["untouched", "locked early", "locked late"])
def test_frames_shown_daily_are_as_new(monkeypatch, locked_on):
    rng = np.random.default_rng(4711)
    frames = pr.price_frames(rng, SYMBOLS, n_days=40)
    calendar = frames[pr.CALENDAR_SYMBOL]["DATE"]
    days = [d.date() for d in calendar]
    # Orders every day, so that every stock's rows grow daily: the calendar stock's each day (its
    # SYMBOL as text), the other's now and then (stepped days among carried ones, plain objects).
    plan = {day: [(SYMBOLS[0], 1)] for day in days}
    for k in (0, 9, 10, 25):
        plan[days[k]].append((SYMBOLS[1], 2))
    problems = []
    writeable = {}  # of the arrays under each stock's frame, the day before the lock

    # Weak references to the arrays under each stock's int64 columns the day before, and the days
    # on which the same array came back grown (the frames' own views taking the day's length).
    ints_before = {}
    grown_in_place = dict.fromkeys(SYMBOLS, 0)

    def trade_func(date, dict_df_result, dict_df_position, logger):
        k = days.index(date)
        for code, frame in dict_df_result.items():
            arrays = arrays_under(frame)
            if code in grown_in_place:
                ints = next(a for a in arrays if a is not None and a.dtype == np.int64)
                if code in ints_before and ints_before[code]() is ints:
                    grown_in_place[code] += 1
                ints_before[code] = weakref.ref(ints)
            for array in arrays:
                if array is None:
                    continue
                fresh = as_numpy_makes_it(array)
                seen = (array.shape[-1], array.flags.c_contiguous, array.flags.f_contiguous)
                wanted = (len(frame), fresh.flags.c_contiguous, fresh.flags.f_contiguous)
                if seen != wanted:
                    problems.append((date, code, array.dtype, seen, wanted))
            if locked_on is None:
                continue
            # SYMBOL aside: of another kind on stepped days than on carried ones.
            flags = [a.flags.writeable for a in arrays if a is not None and a.dtype != object]
            if k == locked_on - 1:
                writeable[code] = flags
            elif k > locked_on and code in writeable and flags != writeable[code]:
                problems.append((date, code, "writeable", flags, writeable[code]))
            extension = [b.values for b in frame._mgr.blocks if not isinstance(b.values, np.ndarray)]
            if k > locked_on and any("marker" in vars(values) for values in extension):
                problems.append((date, code, "an attribute kept"))
            if k == locked_on:
                for array in arrays:
                    if array is not None and array.dtype != object:
                        array.setflags(write=False)
                for values in extension:
                    values.marker = date
        return list(plan.get(date, []))

    impl = pr.Implementation("engine")
    impl.install(monkeypatch, br.PriceSource(frames))
    result = impl.backtest_stock_port_daily(trade_func, **SETTINGS, start_date=days[0], end_date=days[-1],
                                            return_position=True)
    assert problems == []
    assert len(result[0][SYMBOLS[0]]) == len(days)
    if locked_on is None and os.environ.get("TARNIC_FRAME_BUILDER") != "public":
        # Nothing held the frames: the stock traded daily and the one carried mostly grew in place
        # (frames of the public constructors alone are made anew each day).
        assert all(count > len(days) // 2 for count in grown_in_place.values()), grown_in_place
