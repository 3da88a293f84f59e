import pytest

# Nothing imported here makes a frame: this file is imported before the options of the test run
# are set (tests/conftest.py); the backtest modules and the reference models make frames when
# they are imported.
from tests.support import backtest_random as br
from tests.support import portfolio_random as pr


@pytest.fixture
def log(request):
    """A logger of the test's own that records every line in `log.lines`."""
    logger, handler = br.capturing_logger(f"{request.module.__name__}.{request.node.name}")
    logger.lines = handler.lines
    yield logger
    logger.handlers[:] = []


@pytest.fixture
def source(monkeypatch):
    """The hand-made stock (HAND_ROWS) as the only listed code of the native backtest."""
    from tarnic.analysis.stock.backtest import solvane

    return br.install_hand_stock(monkeypatch, solvane)


@pytest.fixture(params=pr.IMPLEMENTATIONS)
def port(request):
    """The portfolio functions of one implementation: the reference model or the native module."""
    return pr.Implementation(request.param)


@pytest.fixture(params=pr.STORES)
def store(request, port, monkeypatch):
    """The store on which the full runs of `port` keep their days: "books" (the run's own) or
    "dictionaries" (a wrapper in place of the day update). Both give the same outcome, but for the
    closing day of a run, which a day update in place of the module's own only passes on as
    trade_close."""
    pr.keep_days_on(monkeypatch, port.module, request.param)
    return request.param
