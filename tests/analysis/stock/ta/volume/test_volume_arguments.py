"""Argument errors of the volume indicator functions: how many positional arguments each takes
and which parameters it checks, in which order. The texts themselves are the engine's."""
import importlib

import pytest

from tests.support.indicator_args import Unusable, raises

# name -> (default column list, checked int parameters in order); the number of parameters is
# these plus df, columns and inplace.
FUNCTIONS = {
    "ad": (["HIGH", "LOW", "CLOSE", "VOLUME", "OPEN"], []),
    "adosc": (["HIGH", "LOW", "CLOSE", "VOLUME", "OPEN"], ["fast", "slow"]),
    "cmf": (["HIGH", "LOW", "CLOSE", "VOLUME", "OPEN"], ["length"]),
    "vp": (["CLOSE", "VOLUME"], ["width"]),
    "obv": (["CLOSE", "VOLUME"], []),
    "pvol": (["CLOSE", "VOLUME"], []),
    "pvr": (["CLOSE", "VOLUME"], []),
    "pvt": (["CLOSE", "VOLUME"], []),
    "pvi": (["CLOSE", "VOLUME"], ["length", "initial"]),
    "nvi": (["CLOSE", "VOLUME"], ["length", "initial"]),
    "efi": (["CLOSE", "VOLUME"], ["length", "drift"]),
    "eom": (["HIGH", "LOW", "CLOSE", "VOLUME"], ["length", "divisor"]),
    "kvo": (["HIGH", "LOW", "CLOSE", "VOLUME"], ["fast", "long", "length_sig"]),
    "mfi": (["HIGH", "LOW", "CLOSE", "VOLUME"], ["length", "drift"]),
}


def fn(name):
    return getattr(importlib.import_module(f"tarnic.analysis.stock.ta.volume._{name}"), name)


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_positional_count(name):
    f, (columns, ints) = fn(name), FUNCTIONS[name]
    most = len(ints) + 3
    raises(f"{name}() takes at least 1 positional argument (0 given)", f)
    raises(f"{name}() takes at least 1 positional argument (0 given)", f, columns=columns)
    raises(f"{name}() takes at most {most} positional arguments ({most + 1} given)",
           f, Unusable(), columns, *[1] * len(ints), False, False)
    raises(f"{name}() got an unexpected keyword argument 'offset'", f, Unusable(), offset=0)


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_checks_in_parameter_order(name):
    f, (columns, ints) = fn(name), FUNCTIONS[name]
    bad = {p: True for p in ints}
    raises("Argument 'columns' has incorrect type (expected list, got tuple)", f, Unusable(), tuple(columns), **bad)
    if not ints:
        raises("Argument 'columns' has incorrect type (expected list, got NoneType)", f, Unusable(), None)
        return
    raises(f"Argument '{ints[0]}' has incorrect type (expected int, got bool)", f, Unusable(), **bad)
    for param in ints:
        for value, type_name in [(13.0, "float"), (None, "NoneType")]:
            raises(f"Argument '{param}' has incorrect type (expected int, got {type_name})",
                   f, Unusable(), **{param: value})
