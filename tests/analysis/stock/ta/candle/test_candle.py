"""Heikin-Ashi candles: signature, help text, result against pandas_ta (appending style)."""
import pandas as pd
import pandas_ta as ta
import pytest

from tests.support.indicator_signatures import (DF_LINE, EXAMPLE_HEADING, INPLACE_APPENDS, REQUIRED, RETURN_LINE,
                                          assert_module_layout, assert_signature, indicator_doc)
from tarnic.analysis.stock.ta.candle import _ha
from tarnic.analysis.stock.ta.candle._ha import ha

HA_COLUMNS = ["HA_open", "HA_high", "HA_low", "HA_close"]

# pandas_ta's ha assigns row by row through chained indexing; pandas warns once per row.
pytestmark = pytest.mark.filterwarnings("ignore::FutureWarning", "ignore::pandas.errors.SettingWithCopyWarning")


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
def test_appends_the_pandas_ta_candles(inplace, price_frame):
    before = price_frame.copy(deep=True)
    out = ha(price_frame, inplace=inplace)
    assert out is not price_frame
    assert list(out.columns) == [*before.columns, *HA_COLUMNS]
    direct = ta.ha(before["OPEN"], before["HIGH"], before["LOW"], before["CLOSE"])
    pd.testing.assert_frame_equal(out, pd.concat([before, direct], axis=1))
    pd.testing.assert_frame_equal(price_frame, before)
    # on its own result: both sets of columns, the old ones first
    again = ha(out)
    assert list(again.columns) == [*before.columns, *HA_COLUMNS, *HA_COLUMNS]


def direct_ha(df):
    """pandas_ta's candles of the frame's rows in order, on the frame's index."""
    renumbered = df.reset_index(drop=True)
    out = ta.ha(renumbered["OPEN"], renumbered["HIGH"], renumbered["LOW"], renumbered["CLOSE"])
    return out.set_axis(df.index)


@pytest.mark.parametrize("rows", [
    lambda d: d.iloc[100:],  # labels from 100: pandas_ta alone fails with KeyError 0
    lambda d: d.iloc[::-1],  # labels out of order: pandas_ta alone steps through them by label
    lambda d: d.iloc[::3],
    lambda d: d.set_index("DATE"),
], ids=["sliced", "reversed", "every-third", "dated"])
def test_candles_follow_the_rows_in_frame_order(rows, price_frame):
    df = rows(price_frame)
    out = ha(df)
    pd.testing.assert_frame_equal(out, pd.concat([df, direct_ha(df)], axis=1))


def test_series_go_to_pandas_ta_in_list_order(price_frame, recording_ta):
    fake = recording_ta(_ha)
    default = ha.__defaults__[0]
    ha(price_frame, ["CLOSE", "LOW", "HIGH"])
    ha(price_frame)
    assert [[s.name for s in args] for _, args, _ in fake.calls] == [["CLOSE", "LOW", "HIGH"],
                                                                    ["OPEN", "HIGH", "LOW", "CLOSE"]]
    assert all(kwargs == {} for _, _, kwargs in fake.calls)
    assert ha.__defaults__[0] is default and default == ["OPEN", "HIGH", "LOW", "CLOSE"]


@pytest.mark.parametrize("inplace", [False, True])
def test_first_missing_name_raises_before_pandas_ta(inplace, price_frame, recording_ta):
    fake = recording_ta(_ha)
    before = price_frame.copy(deep=True)
    with pytest.raises(KeyError, match="NOPE1"):
        ha(price_frame, ["OPEN", "NOPE1", "NOPE2", "CLOSE"], inplace=inplace)
    assert fake.calls == []
    pd.testing.assert_frame_equal(price_frame, before)


def test_other_lists_are_pandas_ta_s_to_judge(price_frame):
    with pytest.raises(TypeError, match="ha\\(\\) missing"):
        ha(price_frame, ["OPEN", "HIGH"])
