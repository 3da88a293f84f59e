"""Helpers for the argument tests of the indicator functions."""
import pytest


class Unusable:
    """A df that fails on any use: argument errors must come before the frame is touched."""

    def __getattr__(self, name):
        raise AssertionError(f"frame used: {name}")


def raises(text, f, *args, **kwargs):
    """f(*args, **kwargs) raises TypeError with exactly `text`."""
    with pytest.raises(TypeError) as info:
        f(*args, **kwargs)
    assert str(info.value) == text
