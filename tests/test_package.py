"""The package root reaches every public function by name."""
import importlib
import pkgutil
import subprocess
import sys

import pandas as pd
import pytest

import tarnic as tn
from devservice.data import LAST_DAY, trading_days
from tarnic._utils import _date2dt_startend
from tarnic.analysis.stock import ta
from tests.support.testenv import PACKAGE_PATH


# Modules of helpers, reached by their own import paths: the root exports none of their names.
HELPER_MODULES = {"tarnic.api", "tarnic.utils", "tarnic.types", "tarnic.analysis.stock.backtest.utils"}


def modules_with_exports():
    """Every module of the package as it lies on disk, but the helpers."""
    names = (info.name for info in pkgutil.walk_packages(tn.__path__, "tarnic."))
    return sorted(name for name in names if name not in HELPER_MODULES)


def declared_public_names(module):
    """What `module` itself declares public: its `__all__`, or without one the functions it
    defines under names with no leading underscore."""
    if hasattr(module, "__all__"):
        return list(module.__all__)
    return [name for name, value in vars(module).items()
            if not name.startswith("_") and callable(value) and getattr(value, "__module__", None) == module.__name__]


@pytest.mark.parametrize("module_name", modules_with_exports())
def test_root_reaches_what_each_module_declares(module_name):
    module = importlib.import_module(module_name)
    for name in declared_public_names(module):
        assert getattr(tn, name) is getattr(module, name), name
        assert name in tn.__all__ and name in dir(tn), name


def test_root_exports_nothing_the_modules_do_not_declare():
    declared = set()
    for module_name in modules_with_exports():
        declared.update(declared_public_names(importlib.import_module(module_name)))
    assert tn.__all__ == sorted(declared)


def test_unknown_name_and_cheap_import():
    with pytest.raises(AttributeError):
        tn.no_such_function  # noqa: B018
    code = "import sys, tarnic; print(sorted(m for m in sys.modules if m in ('pandas', 'pandas_ta', 'tarnic.data._core_')))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env={"PYTHONPATH": str(PACKAGE_PATH)}, timeout=60).stdout.strip()
    assert out == "[]"


def test_root_reaches_all_82_indicator_functions():
    assert len(ta.__all__) == 82 and set(ta.__all__) <= set(tn.__all__)


def test_short_help_example_runs(svc):
    """The example many indicator help texts carry: prices loaded through tarnic.data with the
    default query window, every indicator function imported."""
    examples = {name: getattr(tn, name).__doc__.split("##### 예제 코드\n", 1)[1] for name in tn.__all__
                if callable(getattr(tn, name)) and getattr(tn, name).__doc__ and
                '>>> df = daily_stock("005930")' in getattr(tn, name).__doc__}
    assert {"kama", "cti", "pvt"} <= set(examples)
    namespace = {}
    for line in next(iter(examples.values())).splitlines():
        if line.strip().startswith(">>> "):
            exec(line.strip()[4:], namespace)
    # the stock's daily bars over the default window (a year back from Korea's today), and every
    # indicator function bound by the star import
    first, last = _date2dt_startend(None, None)
    df = namespace["df"]
    assert df["DATE"].tolist() == [pd.Timestamp(d) for d in trading_days(first, min(last, LAST_DAY))]
    assert (df["SYMBOL"] == "005930").all()
    assert all(namespace[name] is getattr(tn, name) for name in ta.__all__)
