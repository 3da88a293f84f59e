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


def extension_for_tests(name):
    """The test-only extension module `name`, which the checkout's builds (in place, and with the
    sanitizers) put beside the package. A wheel has none: where the package is installed into the
    interpreter's environment the calling test module is skipped; anywhere else a missing module
    is an error, not a skip."""
    try:
        return importlib.import_module(name)
    except ImportError:
        installed = {Path(sysconfig.get_paths()[key]).resolve() for key in ("purelib", "platlib")}
        if PACKAGE_PATH.resolve() not in installed:
            raise
        pytest.skip(f"{name} is test-only: an installed package has none", allow_module_level=True)
