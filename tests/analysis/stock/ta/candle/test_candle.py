"""Heikin-Ashi candles: signature, help text, result against the candles' own recurrence
(appending style)."""
import warnings

import numpy as np
import pandas as pd
import pandas_ta as ta
import pytest

from tests.support.indicator_signatures import (DF_LINE, EXAMPLE_HEADING, INPLACE_APPENDS, REQUIRED, RETURN_LINE,
                                          assert_module_layout, assert_signature, indicator_doc)
from tests.support.indicators import assert_frame_equal, pandas_ta_is_the_reference
from tarnic.analysis.stock.ta.candle import _ha
from tarnic.analysis.stock.ta.candle._ha import ha

HA_COLUMNS = ["HA_open", "HA_high", "HA_low", "HA_close"]


def heikin_ashi(df):
    """pandas_ta's candles of the frame's rows in frame order, step by step in plain Python with
    the same float operations (int prices summed exactly, as int64 sums them), on the frame's
    index: the reference on every pandas and mode."""
    o, h, l, c = (df[k].tolist() for k in ["OPEN", "HIGH", "LOW", "CLOSE"])
    close = [0.25 * (a + b + x + y) for a, b, x, y in zip(o, h, l, c)]
    opens = [0.5 * (o[0] + c[0])]
    for i in range(1, len(df)):
        opens.append(0.5 * (opens[i - 1] + close[i - 1]))
    high = [np.nanmax([a, b, x]) for a, b, x in zip(opens, h, close)]
    low = [np.nanmin([a, b, x]) for a, b, x in zip(opens, l, close)]
    return pd.DataFrame({"HA_open": opens, "HA_high": high, "HA_low": low, "HA_close": close},
                        index=df.index, dtype="float64")


def test_signature_layout_and_help():
    assert_signature(ha, _ha, [("df", "pd.DataFrame", REQUIRED),
                               ("columns", "list[str]", ["OPEN", "HIGH", "LOW", "CLOSE"]), ("inplace", "bool", False)])
    assert type(ha.__defaults__[0]) is list
    assert_module_layout(_ha, "ha")
    assert ha.__doc__ == indicator_doc([
        "Heikin Ashi Candles (HA)", "", "The Heikin-Ashi technique averages price data to create a Japanese", "",
        DF_LINE, ":param list[str] columns: 입력 컬럼들의 이름 문자열 리스트.", *INPLACE_APPENDS, RETURN_LINE,
        *EXAMPLE_HEADING, ">>> from tarnic.data import daily_stock", ">>> from tarnic.analysis.stock.ta import *",
        '>>> df = daily_stock("005930")'])


@pytest.mark.parametrize("inplace", [False, True])
def test_appends_the_candles(inplace, price_frame):
    before = price_frame.copy(deep=True)
    out = ha(price_frame, inplace=inplace)
    assert out is not price_frame
    assert list(out.columns) == [*before.columns, *HA_COLUMNS]
    assert_frame_equal(out, pd.concat([before, heikin_ashi(before)], axis=1), check_exact=True)
    # the open runs on from row to row (copy-on-write drops pandas_ta's own writes of it)
    assert out["HA_open"].nunique() > 200
    if pandas_ta_is_the_reference():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # pandas_ta's chained assignment warns once per row
            direct = ta.ha(before["OPEN"], before["HIGH"], before["LOW"], before["CLOSE"])
        assert_frame_equal(out, pd.concat([before, direct], axis=1), check_exact=True)
    assert_frame_equal(price_frame, before)
    # on its own result: both sets of columns, the old ones first
    again = ha(out)
    assert list(again.columns) == [*before.columns, *HA_COLUMNS, *HA_COLUMNS]


@pytest.mark.parametrize("rows", [
    lambda d: d.iloc[100:],  # labels from 100: pandas_ta alone fails with KeyError 0
    lambda d: d.iloc[::-1],  # labels out of order: pandas_ta alone steps through them by label
    lambda d: d.iloc[::3],
    lambda d: d.set_index("DATE"),
    lambda d: d.astype({c: "float64" for c in ["OPEN", "HIGH", "LOW", "CLOSE"]}).assign(
        CLOSE=lambda f: f["CLOSE"].where(f.index % 40 != 7)),  # a missing close: NaN from there on
], ids=["sliced", "reversed", "every-third", "dated", "missing-close"])
def test_candles_follow_the_rows_in_frame_order(rows, price_frame):
    df = rows(price_frame)
    out = ha(df)
    assert_frame_equal(out, pd.concat([df, heikin_ashi(df)], axis=1), check_exact=True)


def test_series_go_to_the_candles_in_list_order(price_frame):
    swapped = ha(price_frame, ["CLOSE", "HIGH", "LOW", "OPEN"])
    renamed = price_frame.rename(columns={"OPEN": "CLOSE", "CLOSE": "OPEN"})
    assert_frame_equal(swapped[HA_COLUMNS], heikin_ashi(renamed), check_exact=True)
    assert ha.__defaults__[0] == ["OPEN", "HIGH", "LOW", "CLOSE"]


@pytest.mark.parametrize("inplace", [False, True])
def test_first_missing_name_raises_before_pandas_ta(inplace, price_frame, recording_ta):
    fake = recording_ta(_ha)
    before = price_frame.copy(deep=True)
    with pytest.raises(KeyError, match="NOPE1"):
        ha(price_frame, ["OPEN", "NOPE1", "NOPE2", "CLOSE"], inplace=inplace)
    assert fake.calls == []
    assert_frame_equal(price_frame, before)


@pytest.mark.parametrize("columns, message", [
    (["OPEN", "HIGH"], "ha() missing 2 required positional arguments: 'low' and 'close'"),
    ([], "ha() missing 4 required positional arguments: 'open_', 'high', 'low', and 'close'"),
    (["OPEN", "HIGH", "LOW", "CLOSE", "VOLUME", "OPEN"], "ha() takes from 4 to 5 positional arguments but 6 were given"),
])
def test_other_lists_fail_as_pandas_ta_fails(columns, message, price_frame):
    for call in (lambda: ha(price_frame, columns), lambda: ta.ha(*[price_frame[c] for c in columns])):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message
    # a fifth Series lands in pandas_ta's offset, which ignores it
    assert_frame_equal(ha(price_frame, ["OPEN", "HIGH", "LOW", "CLOSE", "VOLUME"]), ha(price_frame))
