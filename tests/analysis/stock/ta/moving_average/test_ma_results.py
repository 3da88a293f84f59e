"""Results of the appending-style moving-average functions against pandas_ta called directly."""
import importlib

import pandas as pd
import pandas_ta as ta
import pytest
from tests.support.indicators import assert_frame_equal


def module(name):
    return importlib.import_module(f"tarnic.analysis.stock.ta.moving_average._{name}")


def fn(name):
    return getattr(module(name), name)


def on_dates(df, *columns):
    """The columns as Series indexed by the DATE column."""
    dates = pd.DatetimeIndex(df["DATE"])
    return [df[c].set_axis(dates) for c in columns]


# name -> (direct pandas_ta call on the frame with the function's defaults, appended column)
DEFAULT_CALLS = {
    "kama": (lambda d: ta.kama(d["CLOSE"], fast=2, slow=30, drift=1, offset=0), "KAMA_10_2_30"),
    "jma": (lambda d: ta.jma(d["CLOSE"].astype("float64"), length=7, offset=0), "JMA_7_0"),
    "swma": (lambda d: ta.swma(d["CLOSE"], asc=True, offset=0), "SWMA_10"),
    "alma": (lambda d: ta.alma(d["CLOSE"], offset=0), "ALMA_10_6.0_0.85"),
    "hma": (lambda d: ta.hma(d["CLOSE"], offset=0), "HMA_10"),
    "linreg": (lambda d: ta.linreg(d["CLOSE"], offset=0), "LR_14"),
    "ma": (lambda d: ta.ma("ema", d["CLOSE"], offset=0), "EMA_10"),
    "vwap": (lambda d: ta.vwap(*on_dates(d, "HIGH", "LOW", "CLOSE", "VOLUME"), offset=0).set_axis(d.index),
             "VWAP_D"),
    "vwma": (lambda d: ta.vwma(d["CLOSE"], d["VOLUME"], offset=0), "VWMA_10"),
    "wcp": (lambda d: ta.wcp(d["HIGH"], d["LOW"], d["CLOSE"], offset=0), "WCP"),
    "hwma": (lambda d: ta.hwma(d["CLOSE"]), "HWMA_0.2_0.1_0.1"),
}

# The five members with an empty default list, called with the columns a caller names.
NAMED_CALLS = {
    "hl2": (["HIGH", "LOW"], "HL2"),
    "midprice": (["HIGH", "LOW"], "MIDPRICE_2"),
    "hlc3": (["HIGH", "LOW", "CLOSE"], "HLC3"),
    "ohlc4": (["OPEN", "HIGH", "LOW", "CLOSE"], "OHLC4"),
    "midpoint": (["CLOSE"], "MIDPOINT_2"),
}

ALL_APPENDING = sorted([*DEFAULT_CALLS, *NAMED_CALLS])


def call_with_columns(name, df, **kwargs):
    if name in NAMED_CALLS:
        return fn(name)(df, list(NAMED_CALLS[name][0]), **kwargs)
    return fn(name)(df, **kwargs)


@pytest.mark.parametrize("name", sorted(DEFAULT_CALLS))
def test_default_call_appends_pandas_ta_result(name, price_frame):
    before = price_frame.copy(deep=True)
    direct, column = DEFAULT_CALLS[name]
    out = fn(name)(price_frame)
    assert list(out.columns) == [*before.columns, column]
    assert_frame_equal(out, pd.concat([before, direct(before)], axis=1))
    assert out[column].notna().sum() > 200
    assert_frame_equal(price_frame, before)


@pytest.mark.parametrize("name", sorted(NAMED_CALLS))
def test_named_columns_call_appends_pandas_ta_result(name, price_frame):
    columns, column = NAMED_CALLS[name]
    before = price_frame.copy(deep=True)
    out = fn(name)(price_frame, list(columns))
    direct = getattr(ta, name)(*[before[c] for c in columns])
    assert list(out.columns) == [*before.columns, column]
    assert_frame_equal(out, pd.concat([before, direct], axis=1))
    assert_frame_equal(price_frame, before)


@pytest.mark.parametrize("name", ALL_APPENDING)
def test_inplace_still_returns_a_new_frame(name, price_frame):
    before = price_frame.copy(deep=True)
    out = call_with_columns(name, price_frame, inplace=True)
    assert out is not price_frame
    assert_frame_equal(out, call_with_columns(name, before))
    assert_frame_equal(price_frame, before)


@pytest.mark.parametrize("name", ALL_APPENDING)
def test_keeps_the_callers_index(name, price_frame):
    # Labels that are neither 0..n-1 nor in order: the result must line up with the rows.
    df = price_frame.set_axis(pd.Index(range(1000, 1000 - 3 * len(price_frame), -3)))
    out = call_with_columns(name, df)
    assert out.index.equals(df.index)
    plain = call_with_columns(name, price_frame)
    assert out.iloc[:, -1].to_numpy().tolist() == pytest.approx(plain.iloc[:, -1].to_numpy().tolist(), nan_ok=True)


def test_working_frame_copy(price_frame, recording_ta):
    copies = []

    class CountingFrame(pd.DataFrame):
        def copy(self, *args, **kwargs):
            copies.append((args, kwargs))
            return super().copy(*args, **kwargs)

    df = CountingFrame(price_frame)
    recording_ta(module("kama"))
    fn("kama")(df)
    assert copies == [((), {})]
    fn("kama")(df, inplace=True)
    fn("kama")(df, inplace=1)
    assert copies == [((), {})]


# name -> positional Series columns and keywords handed to pandas_ta by a default call
HANDED = {
    "kama": (["CLOSE"], {"fast": 2, "slow": 30, "drift": 1, "offset": 0}),
    "jma": (["CLOSE"], {"length": 7, "offset": 0}),
    "swma": (["CLOSE"], {"asc": True, "offset": 0}),
    "alma": (["CLOSE"], {"offset": 0}),
    "hma": (["CLOSE"], {"offset": 0}),
    "linreg": (["CLOSE"], {"offset": 0}),
    "vwma": (["CLOSE", "VOLUME"], {"offset": 0}),
    "wcp": (["HIGH", "LOW", "CLOSE"], {"offset": 0}),
    "hwma": (["CLOSE"], {}),
    "midprice": ([], {}), "hlc3": ([], {}), "ohlc4": ([], {}), "midpoint": ([], {}), "hl2": ([], {}),
}


@pytest.mark.parametrize("name", sorted(HANDED))
def test_pandas_ta_is_reached_through_module_ta(name, price_frame, recording_ta):
    fake = recording_ta(module(name))
    out = fn(name)(price_frame)
    columns, keywords = HANDED[name]
    [(called, args, kwargs)] = fake.calls
    assert called == name and kwargs == keywords
    assert [a.name for a in args] == columns
    for a in args:
        pd.testing.assert_series_equal(a, price_frame[a.name], check_dtype=name != "jma")
    assert list(out.columns) == [*price_frame.columns, "OUT"]


@pytest.mark.parametrize("name, kwargs", [
    ("kama", {"fast": 0, "slow": -5, "drift": 7, "offset": -3}),
    ("jma", {"length": -1, "offset": 5}),
    ("swma", {"asc": "text", "offset": 0}),
    ("swma", {"asc": None, "offset": 2}),
    ("wcp", {"offset": -2}),
])
def test_values_reach_pandas_ta_unchanged(name, kwargs, price_frame, recording_ta):
    fake = recording_ta(module(name))
    fn(name)(price_frame, **kwargs)
    handed = fake.calls[0][2]
    assert handed == kwargs and all(handed[k] is v for k, v in kwargs.items())


def test_column_list_order_and_repeats_feed_pandas_ta(price_frame, recording_ta):
    fake = recording_ta(module("hlc3"))
    fn("hlc3")(price_frame, ["CLOSE", "LOW", "CLOSE", "VOLUME"])
    assert [a.name for a in fake.calls[0][1]] == ["CLOSE", "LOW", "CLOSE", "VOLUME"]
    default = fn("vwap").__defaults__[0]
    fn("vwap")(price_frame, ["HIGH", "LOW", "CLOSE", "OPEN"])
    assert fn("vwap").__defaults__[0] is default


@pytest.mark.parametrize("inplace", [False, True])
def test_missing_column_raises_before_pandas_ta(inplace, price_frame, recording_ta):
    fake = recording_ta(module("wcp"))
    before = price_frame.copy(deep=True)
    with pytest.raises(KeyError, match="NOPE"):
        fn("wcp")(price_frame, ["HIGH", "NOPE", "CLOSE"], inplace=inplace)
    assert fake.calls == []
    assert_frame_equal(price_frame, before)


def test_vwap_without_volume_fails_on_the_column(price_frame):
    df = price_frame.rename(columns={"VOLUME": "VOL"})
    with pytest.raises(KeyError, match="VOLUME"):
        fn("vwap")(df)
    out = fn("vwap")(df, ["HIGH", "LOW", "CLOSE", "VOL"])
    pd.testing.assert_series_equal(out["VWAP_D"], fn("vwap")(price_frame)["VWAP_D"])


@pytest.mark.parametrize("name", sorted(NAMED_CALLS))
def test_empty_default_list_lets_pandas_ta_error_through(name, price_frame):
    before = price_frame.copy(deep=True)
    with pytest.raises(TypeError, match=rf"^{name}\(\) missing \d required positional argument"):
        fn(name)(price_frame)
    assert fn(name).__defaults__[0] == []
    assert_frame_equal(price_frame, before)


def test_empty_list_passes_no_series(price_frame):
    with pytest.raises(TypeError, match=r"kama\(\) missing 1 required positional argument: 'close'"):
        fn("kama")(price_frame, [])


def test_applying_twice_duplicates_columns(price_frame):
    once = fn("hl2")(price_frame, ["HIGH", "LOW"])
    twice = fn("hl2")(once, ["HIGH", "LOW"])
    assert list(twice.columns) == [*price_frame.columns, "HL2", "HL2"]
    again = fn("kama")(fn("kama")(price_frame))
    assert list(again.columns).count("KAMA_10_2_30") == 2


def test_default_list_is_never_changed(price_frame):
    for name in ALL_APPENDING:
        f = fn(name)
        default = f.__defaults__[0]
        snapshot = list(default)
        try:
            f(price_frame)
            f(price_frame, inplace=True)
        except TypeError:
            pass  # the empty default lists
        assert f.__defaults__[0] is default and default == snapshot


# ---- departures from a plain pass-through ----

def test_ma_is_the_ema_of_the_first_listed_column(price_frame, recording_ta):
    out = fn("ma")(price_frame, offset=2)
    expected = ta.ema(price_frame["CLOSE"], length=10).shift(2)
    pd.testing.assert_series_equal(out["EMA_10"], expected, check_names=False)
    out = fn("ma")(price_frame, ["OPEN", "CLOSE"])
    pd.testing.assert_series_equal(out["EMA_10"], ta.ema(price_frame["OPEN"], length=10), check_names=False)
    assert list(out.columns) == [*price_frame.columns, "EMA_10"]

    fake = recording_ta(module("ma"))
    fn("ma")(price_frame, ["HIGH", "LOW"], -1)
    [(called, args, kwargs)] = fake.calls
    assert (called, args[0], kwargs) == ("ma", "ema", {"offset": -1})
    assert len(args) == 2 and args[1].name == "HIGH"


def test_ma_with_no_column_fails_instead_of_returning_the_frame(price_frame, recording_ta):
    fake = recording_ta(module("ma"))
    with pytest.raises(IndexError):
        fn("ma")(price_frame, [])
    assert fake.calls == []


def test_jma_gets_float_copies_of_integer_prices(price_frame, recording_ta):
    with pytest.raises(ValueError):
        ta.jma(price_frame["CLOSE"])  # why the copies are needed
    before = price_frame.copy(deep=True)
    out = fn("jma")(price_frame, inplace=True)
    assert out["JMA_7_0"].dtype == "float64" and out["JMA_7_0"].iloc[10:].notna().all()
    assert_frame_equal(price_frame, before)

    fake = recording_ta(module("jma"))
    fn("jma")(price_frame, ["OPEN"])
    [series] = fake.calls[0][1]
    assert series.dtype == "float64" and series.name == "OPEN"
    assert (series == price_frame["OPEN"]).all()


def test_vwap_uses_dates_and_lines_up_with_the_rows(price_frame):
    out = fn("vwap")(price_frame)
    # Daily bars with the daily anchor: the typical price, NaN on days without volume.
    hlc3 = (price_frame["HIGH"] + price_frame["LOW"] + price_frame["CLOSE"]) / 3
    zero = price_frame["VOLUME"] == 0
    pd.testing.assert_series_equal(out["VWAP_D"][~zero], hlc3[~zero], check_names=False)
    assert out["VWAP_D"][zero].isna().all()

    # A frame indexed by its dates is handed over as it is.
    dated = price_frame.set_index("DATE", drop=False)
    pd.testing.assert_series_equal(fn("vwap")(dated)["VWAP_D"], out["VWAP_D"].set_axis(dated.index))

    # Rows in another order keep their own values.
    shuffled = price_frame.sample(frac=1.0, random_state=3)
    pd.testing.assert_series_equal(fn("vwap")(shuffled)["VWAP_D"].sort_index(), out["VWAP_D"])


def test_vwap_without_dates_lets_pandas_ta_error_through(price_frame, capsys):
    with pytest.raises(AttributeError, match="to_period"):
        fn("vwap")(price_frame.drop(columns="DATE"))


def test_hwma_hands_pandas_ta_the_first_series_only(price_frame, recording_ta):
    assert fn("hwma").__defaults__[0] == ["CLOSE", "CLOSE"]
    with pytest.raises(ValueError):
        ta.hwma(price_frame["CLOSE"], price_frame["CLOSE"])  # why only the first is handed over
    assert_frame_equal(fn("hwma")(price_frame), fn("hwma")(price_frame, ["CLOSE"]))

    fake = recording_ta(module("hwma"))
    fn("hwma")(price_frame, ["OPEN", "CLOSE"])
    [(_, args, kwargs)] = fake.calls
    assert [a.name for a in args] == ["OPEN"] and kwargs == {}


def test_hwma_with_no_column_lets_pandas_ta_error_through(price_frame):
    with pytest.raises(TypeError, match=r"hwma\(\) missing 1 required positional argument: 'close'"):
        fn("hwma")(price_frame, [])
