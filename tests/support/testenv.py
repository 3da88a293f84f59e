"""Constants and helpers shared by the tests."""
import importlib
import importlib.util
import sysconfig
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
# The folder the tests import tarnic from (src, or a build's own package tree): child
# interpreters get it as their PYTHONPATH so that they load the same extension modules.
PACKAGE_PATH = Path(importlib.util.find_spec("tarnic").submodule_search_locations[0]).parent
TEST_CUST_ID = "test-cust"
TEST_AUTH_KEY = "test-key-0123456789"


def extension_for_tests_or_none(name):
    """The test-only extension module `name`, which the checkout's builds (in place, and with the
    sanitizers) put beside the package; None where the package is installed into the
    interpreter's environment (a wheel has none). Anywhere else a missing module is an error."""
    try:
        return importlib.import_module(name)
    except ImportError:
        installed = {Path(sysconfig.get_paths()[key]).resolve() for key in ("purelib", "platlib")}
        if PACKAGE_PATH.resolve() not in installed:
            raise
        return None


def extension_for_tests(name):
    """extension_for_tests_or_none(name); where the package is installed the calling test module is
    skipped instead."""
    module = extension_for_tests_or_none(name)
    if module is None:
        pytest.skip(f"{name} is test-only: an installed package has none", allow_module_level=True)
    return module
