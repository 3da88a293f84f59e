"""Prices in pandas' nullable dtypes (Int64, Float64) or in pyarrow's: every indicator function
gives what it gives on the same prices in their numpy dtype (pandas_ta is written for those: on
the others it fails inside pandas or computes other values); a price column that holds a missing
value is refused with a ValueError naming the column and its dtype. The crossing functions call
no pandas_ta and read such columns, missing values included, by their own rule
(utility/test_crossing.py)."""
import re

import numpy as np
import pandas as pd
import pytest

import tarnic.analysis.stock.ta as package
from tests.support import pandas2_values
from tests.support.indicators import make_price_frame

PRICES = ["OPEN", "HIGH", "LOW", "CLOSE", "VOLUME"]
CROSSING = {"cross", "cross_value"}
# Every function with its defaults (and the arguments it requires).
DEFAULT_CALLS = {call: kwargs for call, (name, kwargs, _) in pandas2_values.calls().items() if call == name}


def _arrow(type_name):
    pa = pytest.importorskip("pyarrow")
    return pd.ArrowDtype(getattr(pa, type_name)())


# name -> (the dtype, made when a test asks for it; its numpy equivalent)
DTYPES = {
    "Int64": (lambda: pd.Int64Dtype(), "int64"),
    "Float64": (lambda: pd.Float64Dtype(), "float64"),
    "int64[pyarrow]": (lambda: _arrow("int64"), "int64"),
    "double[pyarrow]": (lambda: _arrow("float64"), "float64"),
}

_PRICE_FRAME = make_price_frame()


def frames(kind):
    """The price frame with its prices in the dtype `kind`, and the same in its numpy equivalent."""
    make_dtype, numpy_dtype = DTYPES[kind]
    dtype = make_dtype()
    plain = _PRICE_FRAME.astype({c: numpy_dtype for c in PRICES})
    return plain.astype({c: dtype for c in PRICES}), plain, dtype


def outcome(name, frame):
    try:
        return getattr(package, name)(frame.copy(), **DEFAULT_CALLS[name])
    except Exception as error:  # an error is an outcome too
        return f"{type(error).__name__}: {error}"


@pytest.mark.parametrize("kind", DTYPES)
@pytest.mark.parametrize("name", sorted(DEFAULT_CALLS))
def test_prices_give_the_values_of_their_numpy_dtype(name, kind):
    frame, plain, _ = frames(kind)
    out, expected = outcome(name, frame), outcome(name, plain)
    if isinstance(expected, str) or isinstance(out, str):
        assert out == expected
        return
    columns = len(frame.columns)
    # the caller's columns come back as they were, in their own dtypes
    pd.testing.assert_frame_equal(out.iloc[:, :columns], frame)
    pd.testing.assert_frame_equal(out.iloc[:, columns:], expected.iloc[:, columns:], check_exact=True)
    assert out.columns.dtype == expected.columns.dtype


@pytest.mark.parametrize("kind", DTYPES)
@pytest.mark.parametrize("name", sorted(set(DEFAULT_CALLS) - CROSSING))
def test_a_missing_price_is_refused_naming_its_column_and_dtype(name, kind):
    frame, _, dtype = frames(kind)
    frame.loc[[3, 200], PRICES] = None
    before = frame.copy()
    with pytest.raises(ValueError) as info:
        getattr(package, name)(frame, **DEFAULT_CALLS[name])
    pattern = (rf"column '(OPEN|HIGH|LOW|CLOSE|VOLUME)' of dtype {re.escape(str(dtype))} holds missing values: "
               "the indicators take a column of this dtype only without them")
    assert re.fullmatch(pattern, str(info.value))
    pd.testing.assert_frame_equal(frame, before)


@pytest.mark.parametrize("kind", DTYPES)
def test_only_the_columns_read_are_refused(kind):
    frame, plain, dtype = frames(kind)
    frame.loc[5, "CLOSE"] = None
    plain = plain.astype({"CLOSE": "float64"})
    plain.loc[5, "CLOSE"] = np.nan
    # a column that the call reads
    for call in (lambda f: package.macd(f), lambda f: package.adx(f), lambda f: package.sma(f, column="CLOSE")):
        with pytest.raises(ValueError, match=f"^column 'CLOSE' of dtype {re.escape(str(dtype))} holds missing values"):
            call(frame)
    # columns it does not read
    columns = len(frame.columns)
    for call in (lambda f: package.ao(f), lambda f: package.sma(f, column="OPEN"), lambda f: package.cross(f, "CLOSE", "OPEN")):
        pd.testing.assert_frame_equal(call(frame).iloc[:, columns:], call(plain).iloc[:, columns:], check_exact=True)

