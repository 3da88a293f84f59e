"""Results of the volume indicator functions against pandas_ta called directly, what reaches
pandas_ta, and the departures: kvo's window names and vp's join by row label."""
import importlib

import numpy as np
import pandas as pd
import pandas_ta as ta
import pytest

from tests.support.indicators import (COMPUTED_BY_ENGINE, assert_frame_equal, check_rows_follow_the_index_of,
                                     reference_of)

# pandas_ta's mfi writes floats into an int column and its vp splits a frame with numpy: pandas
# warns about both where the tests call them directly.
pytestmark = [
    pytest.mark.filterwarnings("ignore:Setting an item of incompatible dtype:FutureWarning"),
    pytest.mark.filterwarnings("ignore:'DataFrame.swapaxes' is deprecated:FutureWarning"),
]


def module(name):
    return importlib.import_module(f"tarnic.analysis.stock.ta.volume._{name}")


def fn(name):
    return getattr(module(name), name)


def s(d, names):
    return [d[n] for n in names.split()]


# name -> (pandas_ta called directly with the function's defaults, the appended columns)
DEFAULT_CALLS = {
    "ad": (lambda d: ta.ad(*s(d, "HIGH LOW CLOSE VOLUME OPEN")), ["ADo"]),
    "adosc": (lambda d: ta.adosc(*s(d, "HIGH LOW CLOSE VOLUME OPEN"), fast=12, slow=26), ["ADOSC_12_26"]),
    "cmf": (lambda d: ta.cmf(*s(d, "HIGH LOW CLOSE VOLUME OPEN"), length=20), ["CMF_20"]),
    "obv": (lambda d: ta.obv(*s(d, "CLOSE VOLUME")), ["OBV"]),
    "pvol": (lambda d: ta.pvol(*s(d, "CLOSE VOLUME")), ["PVOL"]),
    "pvr": (lambda d: ta.pvr(*s(d, "CLOSE VOLUME")), ["PVR"]),
    "pvt": (lambda d: ta.pvt(*s(d, "CLOSE VOLUME")), ["PVT"]),
    "pvi": (lambda d: ta.pvi(*s(d, "CLOSE VOLUME"), length=13, initial=1000), ["PVI_13"]),
    "nvi": (lambda d: ta.nvi(*s(d, "CLOSE VOLUME"), length=13, initial=1000), ["NVI_13"]),
    "efi": (lambda d: ta.efi(*s(d, "CLOSE VOLUME"), length=13, drift=1), ["EFI_13"]),
    "eom": (lambda d: ta.eom(*s(d, "HIGH LOW CLOSE VOLUME"), length=14, divisor=100000000), ["EOM_14_100000000"]),
    "kvo": (lambda d: ta.kvo(*s(d, "HIGH LOW CLOSE VOLUME"), fast=34, slow=55, signal=13),
            ["KVO_34_55_13", "KVOs_34_55_13"]),
    "mfi": (lambda d: ta.mfi(*s(d, "HIGH LOW CLOSE VOLUME"), length=14, drift=1), ["MFI_14"]),
}

VP_COLUMNS = ["low_CLOSE", "mean_CLOSE", "high_CLOSE", "pos_VOLUME", "neg_VOLUME", "total_VOLUME"]


@pytest.mark.parametrize("name", sorted(DEFAULT_CALLS))
def test_default_call_appends_pandas_ta_result(name, price_frame):
    before = price_frame.copy(deep=True)
    direct, columns = DEFAULT_CALLS[name]
    out = fn(name)(price_frame)
    assert list(out.columns) == [*before.columns, *columns]
    assert_frame_equal(out[before.columns], before)
    expected = reference_of(name, direct, before)
    if expected is not None:
        assert_frame_equal(out, pd.concat([before, expected], axis=1))
    assert out[columns].notna().all(axis=1).sum() > 150
    assert_frame_equal(price_frame, before)


@pytest.mark.parametrize("name", sorted(DEFAULT_CALLS))
def test_rows_follow_the_callers_index(name, price_frame):
    # pandas_ta's pvi and nvi line their Series up by label, seed the smallest label and total in
    # label order: on labels out of order they were computed in the wrong order.
    check_rows_follow_the_index_of(fn(name), price_frame)


# name -> (Series columns and keywords a default call hands to pandas_ta)
HANDED = {
    "ad": ("HIGH LOW CLOSE VOLUME OPEN", {}),
    "adosc": ("HIGH LOW CLOSE VOLUME OPEN", {"fast": 12, "slow": 26}),
    "cmf": ("HIGH LOW CLOSE VOLUME OPEN", {"length": 20}),
    "vp": ("CLOSE VOLUME", {"width": 10}),
    "obv": ("CLOSE VOLUME", {}), "pvol": ("CLOSE VOLUME", {}), "pvr": ("CLOSE VOLUME", {}),
    "pvt": ("CLOSE VOLUME", {}),
    "pvi": ("CLOSE VOLUME", {"length": 13, "initial": 1000}),
    "nvi": ("CLOSE VOLUME", {"length": 13, "initial": 1000}),
    "efi": ("CLOSE VOLUME", {"length": 13, "drift": 1}),
    "eom": ("HIGH LOW CLOSE VOLUME", {"length": 14, "divisor": 100000000}),
    "kvo": ("HIGH LOW CLOSE VOLUME", {"fast": 34, "slow": 55, "signal": 13}),
    "mfi": ("HIGH LOW CLOSE VOLUME", {"length": 14, "drift": 1}),
}


@pytest.mark.parametrize("name", sorted(set(HANDED) - COMPUTED_BY_ENGINE))
def test_default_call_hands_series_and_keywords(name, price_frame, recording_ta):
    fake = recording_ta(module(name))
    fn(name)(price_frame)
    columns, keywords = HANDED[name]
    [(called, args, kwargs)] = fake.calls
    assert called == name and [a.name for a in args] == columns.split()
    assert kwargs == keywords and all(type(v) is int for v in kwargs.values())


@pytest.mark.parametrize("name, args, kwargs, handed", [
    ("adosc", (), {"fast": 30, "slow": 5}, {"fast": 30, "slow": 5}),
    ("cmf", (), {"length": 0}, {"length": 0}),
    ("pvi", (["CLOSE", "VOLUME"], 20, 500), {}, {"length": 20, "initial": 500}),
    ("nvi", (), {"length": 20}, {"length": 20, "initial": 1000}),
    ("eom", (), {"divisor": 10 ** 30}, {"length": 14, "divisor": 10 ** 30}),
    ("kvo", (), {"long": 89}, {"fast": 34, "slow": 89, "signal": 13}),
    ("kvo", (["HIGH", "LOW", "CLOSE", "VOLUME"], 5, 10, 3), {}, {"fast": 5, "slow": 10, "signal": 3}),
])
def test_values_reach_pandas_ta_unchanged(name, args, kwargs, handed, price_frame, recording_ta):
    fake = recording_ta(module(name))
    fn(name)(price_frame, *args, **kwargs)
    assert handed.items() <= fake.calls[0][2].items()


@pytest.mark.parametrize("kwargs, suffix, windows", [
    ({"long": 89}, "34_89_13", {"fast": 34, "slow": 89, "signal": 13}),
    ({"fast": 10, "length_sig": 5}, "10_55_5", {"fast": 10, "slow": 55, "signal": 5}),
])
def test_kvo_computes_and_labels_its_windows(kwargs, suffix, windows, price_frame):
    # pandas_ta's kvo ignores windows given under our names: the result carries its defaults.
    ignored = ta.kvo(*s(price_frame, "HIGH LOW CLOSE VOLUME"), long=89, length_sig=5)
    assert list(ignored.columns) == ["KVO_34_55_13", "KVOs_34_55_13"]

    out = fn("kvo")(price_frame, **kwargs)
    direct = ta.kvo(*s(price_frame, "HIGH LOW CLOSE VOLUME"), **windows)
    assert list(out.columns) == [*price_frame.columns, f"KVO_{suffix}", f"KVOs_{suffix}"]
    assert_frame_equal(out[direct.columns], direct)


@pytest.mark.parametrize("name", ["ad", "adosc", "cmf"])
def test_open_is_the_fifth_series(name, price_frame):
    no_open = price_frame.drop(columns="OPEN")
    with pytest.raises(KeyError, match="OPEN"):
        fn(name)(no_open)
    four = ["HIGH", "LOW", "CLOSE", "VOLUME"]
    out = fn(name)(no_open, four)
    direct = getattr(ta, name)(*s(price_frame, " ".join(four)), **HANDED[name][1])
    assert_frame_equal(out, pd.concat([no_open, direct], axis=1))


def test_eom_divisor_is_an_int_parameter(price_frame):
    assert_frame_equal(fn("eom")(price_frame, divisor=100000000), fn("eom")(price_frame))
    with pytest.raises(TypeError, match=r"^Argument 'divisor' has incorrect type \(expected int, got float\)$"):
        fn("eom")(price_frame, divisor=1e8)


# ---- vp: a profile table joined beside the frame by row label ----

def vp_profile(df, width=10):
    """pandas_ta's profile of the frame where pandas_ta is the reference, else None."""
    return reference_of("vp", lambda: ta.vp(df["CLOSE"], df["VOLUME"], width=width))


def test_vp_profile_fills_the_first_rows(price_frame):
    before = price_frame.copy(deep=True)
    out = fn("vp")(price_frame)
    assert list(out.columns) == [*before.columns, *VP_COLUMNS]
    assert out.index.equals(before.index)
    assert_frame_equal(out[before.columns], before)
    assert out[VP_COLUMNS].iloc[:10].notna().all().all()
    profile = vp_profile(before)
    if profile is not None:
        assert_frame_equal(out[VP_COLUMNS].iloc[:10], profile, check_dtype=False)  # NaN below: floats
    assert out[VP_COLUMNS].iloc[10:].isna().all().all()
    assert_frame_equal(price_frame, before)

    out = fn("vp")(price_frame, width=4)
    assert out[VP_COLUMNS].notna().all(axis=1).sum() == 4


def test_vp_runs_are_array_split_s(price_frame):
    # 250 rows in 12 runs: the first 10 of 21 rows, the other 2 of 20, in frame order
    out = fn("vp")(price_frame, width=12)
    sizes = [21] * 10 + [20] * 2
    starts = np.cumsum([0, *sizes[:-1]])
    close, volume = price_frame["CLOSE"], price_frame["VOLUME"]
    rises = close.diff() > 0
    rises.iloc[0] = True  # pandas_ta counts the first row as a rise
    rising = volume.where(rises)
    for k, (start, size) in enumerate(zip(starts, sizes)):
        rows = slice(start, start + size)
        assert out.loc[k, "low_CLOSE"] == close.iloc[rows].min()
        assert out.loc[k, "high_CLOSE"] == close.iloc[rows].max()
        assert out.loc[k, "mean_CLOSE"] == close.iloc[rows].mean()
        assert out.loc[k, "pos_VOLUME"] == rising.iloc[rows].sum()


@pytest.mark.parametrize("columns, message", [
    (["CLOSE"], "vp() missing 1 required positional argument: 'volume'"),
    (["CLOSE", "VOLUME", "OPEN"], "vp() got multiple values for argument 'width'"),
    (["HIGH", "LOW", "CLOSE"], "mfi() missing 1 required positional argument: 'volume'"),
    (["HIGH", "LOW", "CLOSE", "VOLUME", "OPEN"], "mfi() got multiple values for argument 'length'"),
])
def test_other_lists_fail_as_pandas_ta_fails(columns, message, price_frame):
    name = message.split("(")[0]
    keywords = {"vp": {"width": 10}, "mfi": {"length": 14, "drift": 1}}[name]
    for call in (lambda: fn(name)(price_frame, columns),
                 lambda: getattr(ta, name)(*[price_frame[c] for c in columns], **keywords)):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message


@pytest.mark.parametrize("relabel", [
    lambda d: d.set_index("DATE", drop=False),
    lambda d: d.iloc[100:],
])
def test_vp_joins_by_label_on_other_row_labels(relabel, price_frame):
    df = relabel(price_frame)
    out = fn("vp")(df)
    profile = vp_profile(df)
    if profile is not None:
        assert_frame_equal(out, pd.concat([df, profile], axis=1))
    # Profile rows whose labels the frame lacks are added, empty in the frame's columns.
    added = out.index.difference(df.index)
    assert len(out) == len(df) + len(added) and len(added) > 0
    assert set(added) == set(range(10))
    assert out.loc[added, df.columns].isna().all().all()
    assert out.loc[added, VP_COLUMNS].notna().all().all()
    assert out.loc[df.index.difference(range(10)), VP_COLUMNS].isna().all().all()


def test_vp_twice_gives_each_profile_column_twice(price_frame):
    twice = fn("vp")(fn("vp")(price_frame))
    assert list(twice.columns) == [*price_frame.columns, *VP_COLUMNS, *VP_COLUMNS]
