import pytest

from tests.support.indicators import make_price_frame

_FRAME = make_price_frame()


@pytest.fixture
def price_frame():
    return _FRAME.copy(deep=True)
