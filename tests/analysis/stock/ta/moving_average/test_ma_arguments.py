"""The exact-type argument check of the moving-average indicator functions: texts and order."""
import importlib

import numpy as np
import pytest

from tests.support.indicator_args import Unusable, raises

# name -> number of parameters (df and inplace included); every one checks `columns` first.
APPENDING = {
    "kama": 7, "jma": 5, "swma": 5, "alma": 4, "hma": 4, "linreg": 4, "ma": 4, "vwap": 4, "vwma": 4, "wcp": 4,
    "hwma": 3, "midprice": 3, "hlc3": 3, "ohlc4": 3, "midpoint": 3, "hl2": 3,
}
# Checked int parameters in declared order.
INT_PARAMS = {"kama": ["fast", "slow", "drift", "offset"], "jma": ["length", "offset"], "swma": ["offset"],
              **{n: ["offset"] for n in ["alma", "hma", "linreg", "ma", "vwap", "vwma", "wcp"]}}


class ListSubclass(list):
    pass


def fn(name):
    return getattr(importlib.import_module(f"tarnic.analysis.stock.ta.moving_average._{name}"), name)


@pytest.mark.parametrize("name", sorted(APPENDING))
def test_positional_count_and_keywords(name):
    f, n = fn(name), APPENDING[name]
    df = Unusable()
    raises(f"{name}() takes at least 1 positional argument (0 given)", f)
    raises(f"{name}() takes at least 1 positional argument (0 given)", f, columns=["CLOSE"])
    raises(f"{name}() takes at most {n} positional arguments ({n + 1} given)", f, df, ["CLOSE"], *[0] * (n - 1))
    raises(f"{name}() got an unexpected keyword argument 'bogus'", f, df, bogus=1)
    raises(f"{name}() got multiple values for keyword argument 'columns'", f, df, ["CLOSE"], columns=["OPEN"])
    raises(f"{name}() got multiple values for keyword argument 'df'", f, df, df=df)


@pytest.mark.parametrize("name", sorted(APPENDING))
@pytest.mark.parametrize("value, type_name", [
    (("CLOSE",), "tuple"), (None, "NoneType"), ("CLOSE", "str"), (ListSubclass(["CLOSE"]), "ListSubclass"),
])
def test_columns_must_be_exactly_a_list(name, value, type_name):
    raises(f"Argument 'columns' has incorrect type (expected list, got {type_name})", fn(name), Unusable(), value)


INT_CASES = [(True, "bool"), (False, "bool"), (2.0, "float"), (np.int64(3), "numpy.int64"), (None, "NoneType")]


@pytest.mark.parametrize("name, param", [(n, p) for n, ps in sorted(INT_PARAMS.items()) for p in ps])
@pytest.mark.parametrize("value, type_name", INT_CASES)
def test_int_parameters_are_exactly_int(name, param, value, type_name):
    raises(f"Argument '{param}' has incorrect type (expected int, got {type_name})",
           fn(name), Unusable(), **{param: value})


@pytest.mark.parametrize("name", sorted(INT_PARAMS))
def test_check_order(name):
    f, params = fn(name), INT_PARAMS[name]
    # columns is tested first, then the int parameters in declared order.
    raises("Argument 'columns' has incorrect type (expected list, got tuple)",
           f, Unusable(), ("CLOSE",), **{p: True for p in params})
    raises(f"Argument '{params[0]}' has incorrect type (expected int, got bool)",
           f, Unusable(), **{p: True for p in params})
    # Parsing errors come before type tests.
    raises(f"{name}() got an unexpected keyword argument 'bogus'",
           f, Unusable(), ("CLOSE",), **{params[-1]: True, "bogus": 10})


def test_kama_examples():
    f = fn("kama")
    raises("kama() got an unexpected keyword argument 'length'", f, Unusable(), length=10)
    raises("Argument 'fast' has incorrect type (expected int, got bool)", f, Unusable(), fast=True)
    raises("kama() got multiple values for keyword argument 'columns'", f, Unusable(), ["CLOSE"], columns=["OPEN"])


@pytest.mark.parametrize("name", ["swma", "hwma", "hl2"])
def test_unchecked_parameters_accept_anything(name, recording_ta, price_frame):
    # `inplace` (and swma's `asc`) are not type-tested; only inplace's truth value counts.
    m = importlib.import_module(f"tarnic.analysis.stock.ta.moving_average._{name}")
    recording_ta(m)
    out = getattr(m, name)(price_frame, ["CLOSE"], inplace="yes")
    assert "OUT" in out.columns


def test_inplace_truth_error_propagates(price_frame):
    class NoTruth:
        def __bool__(self):
            raise ZeroDivisionError("no truth")

    with pytest.raises(ZeroDivisionError, match="no truth"):
        fn("kama")(price_frame, inplace=NoTruth())
