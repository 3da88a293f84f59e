"""Fixtures shared by the market data tests."""
import pytest

from tarnic.data.stock import symbol


def clear_list_memos():
    for name in symbol.__all__:
        getattr(symbol, name).cache_clear()


@pytest.fixture
def lists(svc):
    """The service, with the memos of the stock and index lists emptied before and after: the
    lists (and the market of every code) come from this service, and none outlives the test."""
    clear_list_memos()
    yield svc
    clear_list_memos()
