"""Constants shared by the tests."""
import importlib.util
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# The folder the tests import tarnic from (src, or a build's own package tree): child
# interpreters get it as their PYTHONPATH so that they load the same extension modules.
PACKAGE_PATH = Path(importlib.util.find_spec("tarnic").submodule_search_locations[0]).parent
TEST_CUST_ID = "test-cust"
TEST_AUTH_KEY = "test-key-0123456789"
