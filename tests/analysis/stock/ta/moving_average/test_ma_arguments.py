"""The parameters the moving-average functions take unchecked (which parameters are checked, and
how, is tested for every indicator in ../test_declared_checks.py)."""
import importlib

import pytest


def fn(name):
    return getattr(importlib.import_module(f"tarnic.analysis.stock.ta.moving_average._{name}"), name)


@pytest.mark.parametrize("name, unchecked", [
    ("swma", {"asc": "yes", "inplace": "yes"}),
    ("hwma", {"inplace": "yes"}),
    ("hl2", {"inplace": "yes"}),
])
def test_unchecked_parameters_accept_anything(name, unchecked, recording_ta, price_frame):
    # `inplace` (and swma's `asc`) are not type-tested; only inplace's truth value counts, and asc
    # goes to pandas_ta as it is.
    m = importlib.import_module(f"tarnic.analysis.stock.ta.moving_average._{name}")
    fake = recording_ta(m)
    out = getattr(m, name)(price_frame, ["CLOSE"], **unchecked)
    assert list(out.columns) == [*price_frame.columns, "OUT"]
    [(_, _, keywords)] = fake.calls
    assert keywords.get("asc") is unchecked.get("asc")


def test_inplace_truth_error_propagates(price_frame):
    class NoTruth:
        def __bool__(self):
            raise ZeroDivisionError("no truth")

    with pytest.raises(ZeroDivisionError, match="no truth"):
        fn("kama")(price_frame, inplace=NoTruth())
