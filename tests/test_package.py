"""The package root reaches every public function by name."""
import importlib
import subprocess
import sys

import pytest

import tarnic as tn
from tests.support.testenv import PACKAGE_PATH


@pytest.mark.parametrize("name", sorted(tn._EXPORTS))
def test_root_reaches_the_module_function(name):
    module = importlib.import_module(tn._EXPORTS[name])
    assert getattr(tn, name) is getattr(module, name)
    assert name in dir(tn)


def test_unknown_name_and_cheap_import():
    with pytest.raises(AttributeError):
        tn.no_such_function  # noqa: B018
    code = "import sys, tarnic; print(sorted(m for m in sys.modules if m in ('pandas', 'pandas_ta', 'tarnic.data._core_')))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env={"PYTHONPATH": str(PACKAGE_PATH)}, timeout=60).stdout.strip()
    assert out == "[]"
