"""The volume functions are reachable from the family package, the ta package and the root."""
import importlib

import pytest

import tarnic

NAMES = ["kvo", "mfi", "adosc", "pvi", "nvi", "eom", "vp", "cmf", "efi", "pvr", "ad", "pvt", "obv", "pvol"]


@pytest.mark.parametrize("package", ["tarnic.analysis.stock.ta", "tarnic.analysis.stock.ta.volume"])
def test_star_import_binds_every_function(package):
    namespace = {}
    exec(f"from {package} import *", namespace)
    for name in NAMES:
        module = importlib.import_module(f"tarnic.analysis.stock.ta.volume._{name}")
        assert namespace[name] is getattr(module, name)
    assert set(NAMES) <= set(importlib.import_module(package).__all__)


@pytest.mark.parametrize("name", NAMES)
def test_root_exports(name):
    module = importlib.import_module(f"tarnic.analysis.stock.ta.volume._{name}")
    assert getattr(tarnic, name) is getattr(module, name) and name in tarnic.__all__
