"""The frames of a fixed set of runs are those stored from pandas 2.2 (stored_runs.py tells how the
store is made again), on every pandas the package admits and whatever its options: the column
labels' Index, columns, dtypes, index and values, exactly. The reference models are held to the same frames."""
import math

import pytest

from tests.analysis.stock.backtest import stored_runs


@pytest.fixture(scope="module")
def stored():
    return stored_runs.load()


def same_values(got, expected):
    """Column values alike, a float NaN standing for itself."""
    return len(got) == len(expected) and all(
        a == b or (isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b))
        for a, b in zip(got, expected))


def assert_same_record(got, expected, where):
    assert got["labels"] == expected["labels"], where
    assert got["columns"] == expected["columns"], where
    assert got["dtypes"] == expected["dtypes"], where
    assert got["index"] == expected["index"], where
    for name, values, stored_values in zip(expected["columns"], got["values"], expected["values"]):
        assert same_values(values, stored_values), f"{where}, column {name}"


@pytest.mark.parametrize("implementation", ["engine", "reference"])
@pytest.mark.parametrize("name", list(stored_runs.RUNS))
def test_frames_are_those_of_pandas_2(stored, monkeypatch, name, implementation):
    got = stored_runs.outcome_record(stored_runs.run(name, implementation, monkeypatch))
    expected = stored[name]
    assert list(got) == list(expected)
    for part in expected:
        if "columns" in expected[part]:
            assert_same_record(got[part], expected[part], f"{name}: {part}")
            continue
        assert list(got[part]) == list(expected[part]), f"{name}: the keys of {part}"
        for code in expected[part]:
            assert_same_record(got[part][code], expected[part][code], f"{name}: {part}[{code}]")
