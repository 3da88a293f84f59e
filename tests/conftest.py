"""Shared fixtures: a running development service that every market data request of the
tests goes to."""
import os

import pytest

from tests.support.testenv import TEST_AUTH_KEY, TEST_CUST_ID

_config = None  # the session's, for the terminal writer


def pytest_addoption(parser):
    parser.addoption("--copy-on-write", action="store_true",
                     help="run with pandas' copy-on-write mode on, as a user may set it")
    parser.addoption("--infer-string", action="store_true",
                     help="run with pandas' future.infer_string on (text inferred as the str dtype, "
                          "as pandas 3 does), as a user of pandas 2.3 may set it")


def pytest_configure(config):
    global _config
    _config = config
    # Set before the test files are imported, but after the conftest files of the paths given:
    # those import nothing that makes a frame at import (the backtest constants would be made
    # under the options of before).
    if config.getoption("--copy-on-write"):
        import pandas as pd

        pd.set_option("mode.copy_on_write", True)
    if config.getoption("--infer-string"):
        import pandas as pd

        pd.set_option("future.infer_string", True)


_EXIT_TESTS = "tests/data/test_clean_exit.py::"
_exit_tests_announced = False


def pytest_runtest_logstart(nodeid, location):
    # At full count the exit tests run hundreds of interpreters for several minutes, during which
    # nothing else is printed: a line says so as the first of them starts (in the process that
    # prints, the controller under xdist).
    global _exit_tests_announced
    if _exit_tests_announced or not nodeid.startswith(_EXIT_TESTS) or os.environ.get("TARNIC_EXIT_RUNS") == "few":
        return
    _exit_tests_announced = True
    reporter = _config.pluginmanager.get_plugin("terminalreporter") if _config is not None else None
    if reporter is not None:
        reporter.write_line("the exit tests have begun: several minutes of hundreds of interpreters, "
                            "printing nothing until they end")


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
