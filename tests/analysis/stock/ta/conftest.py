import pytest

# The shared indicator checks assert in a support module: rewritten, their failures show values.
pytest.register_assert_rewrite("tests.support.indicators")

from tests.support.indicators import RecordingTa, make_price_frame  # noqa: E402

_FRAME = make_price_frame()


@pytest.fixture
def price_frame():
    return _FRAME.copy(deep=True)


@pytest.fixture
def recording_ta(monkeypatch):
    """Returns a function that patches a module's `ta` with a RecordingTa and returns it."""

    def patch(module):
        fake = RecordingTa()
        monkeypatch.setattr(module, "ta", fake)
        return fake

    return patch
