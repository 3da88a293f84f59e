"""Shared fixtures: a running development service that every market data request of the
tests goes to."""
import os

import pytest

from tests.support.testenv import TEST_AUTH_KEY, TEST_CUST_ID


def pytest_addoption(parser):
    parser.addoption("--copy-on-write", action="store_true",
                     help="run with pandas' copy-on-write mode on, as a user may set it")
    parser.addoption("--infer-string", action="store_true",
                     help="run with pandas' future.infer_string on (text inferred as the str dtype, "
                          "as pandas 3 does), as a user of pandas 2.3 may set it")


def pytest_configure(config):
    # Set before the test files are imported, but after the conftest files of the paths given:
    # those import nothing that makes a frame at import (the backtest constants would be made
    # under the options of before).
    if config.getoption("--copy-on-write"):
        import pandas as pd

        pd.set_option("mode.copy_on_write", True)
    if config.getoption("--infer-string"):
        import pandas as pd

        pd.set_option("future.infer_string", True)


@pytest.fixture(scope="session")
def service():
    """A development service on loopback; requests of tarnic go to it with its credentials."""
    from devservice import DevService

    import tarnic.data._core_ as core

    saved_env = {k: os.environ.get(k) for k in ("TARNIC_CUST_ID", "TARNIC_AUTH_KEY")}
    os.environ["TARNIC_CUST_ID"] = TEST_CUST_ID
    os.environ["TARNIC_AUTH_KEY"] = TEST_AUTH_KEY
    saved_url = core.API_URL
    with DevService(TEST_CUST_ID, TEST_AUTH_KEY) as svc:
        core.API_URL = svc.base_url
        try:
            yield svc
        finally:
            core.API_URL = saved_url
            for key, value in saved_env.items():
                if value is None:
                    os.environ.pop(key, None)
                else:
                    os.environ[key] = value


@pytest.fixture
def svc(service):
    """The development service with no programmed answers and fresh request counts."""
    service.reset()
    yield service
    service.reset()
