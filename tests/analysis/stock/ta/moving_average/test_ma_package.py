"""The ta packages re-export every moving-average function."""
import importlib
import os
import subprocess
import sys

import pytest

NAMES = ["kama", "jma", "swma", "sma", "alma", "hma", "linreg", "ma", "vwap", "vwma", "wcp", "hwma",
         "midprice", "hlc3", "ohlc4", "midpoint", "hl2"]


@pytest.mark.parametrize("package", ["tarnic.analysis.stock.ta", "tarnic.analysis.stock.ta.moving_average"])
def test_star_import_binds_every_function(package):
    namespace = {}
    exec(f"from {package} import *", namespace)
    for name in NAMES:
        module = importlib.import_module(f"tarnic.analysis.stock.ta.moving_average._{name}")
        assert namespace[name] is getattr(module, name)
    assert set(NAMES) <= set(importlib.import_module(package).__all__)


def test_attribute_access_and_unknown_names():
    import tarnic.analysis.stock.ta as ta_package

    assert ta_package.hl2.__module__ == "tarnic.analysis.stock.ta.moving_average._hl2"
    assert "kama" in dir(ta_package)
    with pytest.raises(AttributeError, match="no_such_indicator"):
        ta_package.no_such_indicator


def test_importing_the_package_loads_no_indicator_module():
    code = ("import sys, tarnic.analysis.stock.ta; "
            "print(sorted(m for m in sys.modules if m == 'pandas_ta' or m.endswith('._kama')))")
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, env=env)
    assert out.stdout.strip() == "[]"
