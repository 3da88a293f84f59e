import importlib

import pytest

from tests.support.indicators import RecordingTa

MA_PACKAGE = "tarnic.analysis.stock.ta.moving_average"


def ma_module(name):
    return importlib.import_module(f"{MA_PACKAGE}._{name}")


@pytest.fixture
def recording_ta(monkeypatch):
    """Returns a function that patches a module's `ta` with a RecordingTa and returns it."""

    def patch(module):
        fake = RecordingTa()
        monkeypatch.setattr(module, "ta", fake)
        return fake

    return patch
