import sys
from pathlib import Path

# the shared test helpers live in tests/support; make `tests.support` importable
# however pytest was started
_ROOT = str(Path(__file__).resolve().parents[4])
if _ROOT not in sys.path:
    sys.path.insert(0, _ROOT)


import pytest  # noqa: E402

from tests.support import backtest_random as br  # noqa: E402


@pytest.fixture
def log(request):
    """A logger of the test's own that records every line in `log.lines`."""
    logger, handler = br.capturing_logger(f"{request.module.__name__}.{request.node.name}")
    logger.lines = handler.lines
    yield logger
    logger.handlers[:] = []
