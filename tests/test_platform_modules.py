import datetime
import warnings
import zoneinfo

import numpy as np
import pandas as pd
import plotly.graph_objects as go
import pytest

from tarnic import _utils, types
from tarnic._utils import _date2dt, _date2dt_startend, _modify_fig_config
from tarnic.analysis.stock.backtest.utils import calc_init_cash_from_df_result
from tarnic.api import get_api
from tarnic.utils import ticksize

D = datetime.date


def korea_today():
    return (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=9)).date()


def assert_korea_today(func):
    # bracket the call so a run across midnight in Korea cannot fail spuriously
    before = korea_today()
    got = func()
    after = korea_today()
    assert type(got) is D
    assert got in (before, after)


# ---- _date2dt ----

class _DateSub(D):
    pass


@pytest.mark.parametrize(
    "value",
    [
        "20230102",
        "2023-01-02",
        "2023.01.02",
        "2023/01/02",
        " 2023-01-02 ",
        D(2023, 1, 2),
        _DateSub(2023, 1, 2),
        datetime.datetime(2023, 1, 2, 23, 59, 59),
        pd.Timestamp("2023-01-02"),
        pd.Timestamp("2023-01-02 15:30"),
        # a zoned timestamp keeps its own wall-clock date
        pd.Timestamp("2023-01-02 08:00", tz="Asia/Seoul"),
        pd.Series(pd.to_datetime(["2023-01-02"])).iloc[0],
        np.datetime64("2023-01-02"),
        np.datetime64("2023-01-02T13:45:00.000000000"),
    ],
    ids=repr,
)
def test_date2dt_forms_give_exact_date(value):
    got = _date2dt(value)
    assert type(got) is D
    assert got == D(2023, 1, 2)


def test_date2dt_result_compares_with_price_frame_dates():
    # a datetime result would raise on comparison with a date
    frame_day = pd.Timestamp("2023-01-02")
    assert _date2dt("20230102") == _date2dt(frame_day)
    assert _date2dt("20230103") > _date2dt(frame_day)


def test_date2dt_none_is_korea_today():
    assert_korea_today(lambda: _date2dt(None))


@pytest.mark.parametrize(
    "value",
    [
        "",
        "2023",
        "2023-1-2",
        "2023-01/02",
        "20230230",
        "2023-13-01",
        "abcdefgh",
        "２０２３０１０２",  # full-width digits
        20230102,
        3.5,
        True,
        pd.NaT,
        np.datetime64("NaT"),
        [2023, 1, 2],
    ],
    ids=repr,
)
def test_date2dt_bad_values_raise_valueerror(value):
    with pytest.raises(ValueError) as exc:
        _date2dt(value)
    assert repr(value)[:20] in str(exc.value)


def test_date2dt_error_truncates_long_values():
    with pytest.raises(ValueError) as exc:
        _date2dt("9" * 10_000)
    assert len(str(exc.value)) < 200


def test_korea_tz_falls_back_to_fixed_offset(monkeypatch):
    def missing(key):
        raise zoneinfo.ZoneInfoNotFoundError(key)

    monkeypatch.setattr(zoneinfo, "ZoneInfo", missing)
    tz = _utils._load_korea_tz()
    assert tz.utcoffset(datetime.datetime(2023, 7, 1)) == datetime.timedelta(hours=9)
    monkeypatch.setattr(_utils, "_KOREA_TZ", tz)
    assert_korea_today(lambda: _date2dt(None))


# ---- _date2dt_startend ----

@pytest.mark.parametrize(
    "start, end, expected",
    [
        ("20230102", "2023-06-30", (D(2023, 1, 2), D(2023, 6, 30))),
        (pd.Timestamp("2023-01-02"), D(2023, 6, 30), (D(2023, 1, 2), D(2023, 6, 30))),
        (None, "20230615", (D(2022, 6, 15), D(2023, 6, 15))),
        (None, "20240115", (D(2023, 1, 15), D(2024, 1, 15))),
        # windows over 29 February are capped at 365 days
        (None, "20240301", (D(2023, 3, 2), D(2024, 3, 1))),
        (None, "20240229", (D(2023, 3, 1), D(2024, 2, 29))),
        (None, "20250228", (D(2024, 2, 29), D(2025, 2, 28))),
    ],
)
def test_date2dt_startend(start, end, expected):
    got = _date2dt_startend(start, end)
    assert got == expected
    assert all(type(d) is D for d in got)


def test_date2dt_startend_defaults_to_last_year_in_korea():
    start, end = _date2dt_startend(None, None)
    assert_korea_today(lambda: end)
    assert type(start) is D and start == end - datetime.timedelta(days=365)


def test_date2dt_startend_bad_value_raises():
    with pytest.raises(ValueError, match="2023-99-99"):
        _date2dt_startend("2023-99-99", None)


# ---- ticksize ----

@pytest.mark.parametrize(
    "price, up_tick, down_tick",
    [
        (1, 1, 1),
        (1_999, 1, 1),
        (2_000, 5, 1),
        (2_005, 5, 5),
        (4_995, 5, 5),
        (5_000, 10, 5),
        (19_990, 10, 10),
        (20_000, 50, 10),
        (49_950, 50, 50),
        (50_000, 100, 50),
        (199_900, 100, 100),
        (200_000, 500, 100),
        (499_500, 500, 500),
        (500_000, 1_000, 500),
        (501_000, 1_000, 1_000),
        (3_000_000, 1_000, 1_000),
    ],
)
def test_ticksize_band_edges(price, up_tick, down_tick):
    assert ticksize(price) == up_tick
    assert ticksize(price, up=False) == down_tick


@pytest.mark.parametrize("price", [np.int64(5_000), np.int32(5_000), 5_000.0, np.float64(5_000.0)], ids=repr)
def test_ticksize_accepts_numpy_and_integral_floats(price):
    got = ticksize(price)
    assert got == 10 and type(got) is int
    assert type(ticksize(price, up=False)) is int


@pytest.mark.parametrize(
    "price, error",
    [
        (5_000.5, ValueError),
        (float("nan"), ValueError),
        (float("inf"), ValueError),
        (-1, ValueError),
        ("5000", TypeError),
        (None, TypeError),
        (True, TypeError),
    ],
    ids=repr,
)
def test_ticksize_rejects_bad_prices(price, error):
    with pytest.raises(error):
        ticksize(price)


# ---- get_api ----

SECRET_ID = "cust-id-value-9f2"
SECRET_KEY = "auth-key-value-7b1"


@pytest.mark.parametrize(
    "cust_id, auth_key, missing",
    [
        (None, None, ["TARNIC_CUST_ID", "TARNIC_AUTH_KEY"]),
        (SECRET_ID, None, ["TARNIC_AUTH_KEY"]),
        (None, SECRET_KEY, ["TARNIC_CUST_ID"]),
        ("", SECRET_KEY, ["TARNIC_CUST_ID"]),
        (SECRET_ID, "   ", ["TARNIC_AUTH_KEY"]),
    ],
)
def test_get_api_missing_credentials(monkeypatch, cust_id, auth_key, missing):
    for name, value in (("TARNIC_CUST_ID", cust_id), ("TARNIC_AUTH_KEY", auth_key)):
        if value is None:
            monkeypatch.delenv(name, raising=False)
        else:
            monkeypatch.setenv(name, value)
    with pytest.raises(RuntimeError) as exc:
        get_api()
    text = str(exc.value)
    assert "TARNIC_CUST_ID" in text and "TARNIC_AUTH_KEY" in text
    # the list of absent variables at the end names exactly the missing ones
    assert sorted(text.rsplit("(", 1)[1].rstrip(")").split(": ")[1].split(", ")) == sorted(missing)
    assert SECRET_ID not in text + repr(exc.value) and SECRET_KEY not in text + repr(exc.value)
    assert exc.value.__context__ is None and exc.value.__cause__ is None


def test_get_api_reads_environment_at_every_call(monkeypatch):
    monkeypatch.setenv("TARNIC_CUST_ID", SECRET_ID)
    monkeypatch.setenv("TARNIC_AUTH_KEY", SECRET_KEY)
    api_id, api_key = get_api()
    assert (api_id, api_key) == (SECRET_ID, SECRET_KEY)
    monkeypatch.setenv("TARNIC_AUTH_KEY", "rotated")
    assert get_api() == (SECRET_ID, "rotated")
    import tarnic.api as api_module

    assert SECRET_KEY not in repr(vars(api_module))


# ---- calc_init_cash_from_df_result ----

@pytest.mark.parametrize(
    "cash, cashflow, expected",
    [
        ([9_000_000, 9_500_000], [-1_000_000, 500_000], 10_000_000),
        ([10_000_000], [0], 10_000_000),
        ([11_000_000], [1_000_000], 10_000_000),
        # beyond float precision: the subtraction must stay in integers
        ([2**62 + 1], [1], 2**62),
    ],
)
def test_calc_init_cash_exact_int(cash, cashflow, expected):
    df = pd.DataFrame(
        {"DATE": pd.date_range("2023-01-02", periods=len(cash)), "CASH": cash, "CASHFLOW": cashflow},
        index=range(10, 10 + len(cash)),  # a label-based lookup would miss row 0
    ).astype({"CASH": "int64", "CASHFLOW": "int64"})
    got = calc_init_cash_from_df_result(df)
    assert got == expected and type(got) is int


# ---- warning categories ----

CATEGORIES = [
    types.TarnicInvalidSymbol,
    types.TarnicNotAllowShort,
    types.TarnicNotAllowLoan,
    types.TarnicUpperLimit,
    types.TarnicLowerLimit,
    types.TarnicDuplicatedSymbolInPort,
]


@pytest.mark.parametrize("category", CATEGORIES, ids=lambda c: c.__name__)
def test_warning_categories(category):
    assert issubclass(category, types.TarnicWarning) and issubclass(category, Warning)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        warnings.warn("메시지", category)
    assert caught[0].category is category


def test_warning_categories_are_distinct_children_of_one_base():
    assert types.__all__ == ["DATE_IN", "TarnicWarning", *[c.__name__ for c in CATEGORIES]]
    assert types.TarnicWarning.__bases__ == (Warning,)
    for category in CATEGORIES:
        assert category.__bases__ == (types.TarnicWarning,) and getattr(types, category.__name__) is category


def test_date_in_is_shared_annotation():
    assert _utils.DATE_IN is types.DATE_IN
    assert set(types.DATE_IN.__args__) == {str, datetime.date, datetime.datetime, pd.Timestamp}


# ---- _modify_fig_config ----

def test_modify_fig_config_sets_only_font_family():
    fig = go.Figure(go.Scatter(x=[1, 2], y=[3, 4], name="종가"))
    fig.update_layout(title="결과", font_size=13, height=500)
    before = fig.to_plotly_json()
    got = _modify_fig_config(fig)
    assert got is fig
    after = fig.to_plotly_json()
    family = after["layout"]["font"].pop("family")
    assert "Malgun Gothic" in family and "sans-serif" in family
    assert after == before
