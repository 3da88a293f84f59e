"""The family packages and the ta package re-export the statistics, performance, utility and
candle functions (the package root is checked for every name in tests/test_package.py)."""
import importlib

import pytest

import tarnic as tn

FAMILIES = {
    "statistics": ["quantile", "median", "variance", "stdev", "kurtosis", "skew", "zscore", "entropy", "mad"],
    "performance": ["percent_return", "log_return", "drawdown"],
    "utility": ["cross", "cross_value", "above", "below", "above_value", "below_value"],
    "candle": ["ha"],
}


@pytest.mark.parametrize("family", sorted(FAMILIES))
def test_family_and_ta_packages_export_each_function(family):
    names = FAMILIES[family]
    package = importlib.import_module(f"tarnic.analysis.stock.ta.{family}")
    assert package.__all__ == names
    ta_package = importlib.import_module("tarnic.analysis.stock.ta")
    for namespace_of in (package.__name__, ta_package.__name__):
        namespace = {}
        exec(f"from {namespace_of} import *", namespace)
        for name in names:
            function = getattr(importlib.import_module(f"{package.__name__}._{name}"), name)
            assert namespace[name] is function
            assert getattr(tn, name) is function
    assert set(names) <= set(ta_package.__all__)
