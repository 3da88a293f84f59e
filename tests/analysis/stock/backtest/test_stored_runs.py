"""The frames of a fixed set of runs are those stored from pandas 2.2 (stored_runs.py tells how the
store is made again), on every pandas the package admits and whatever its options: the column
labels' Index, columns, dtypes, index (its dtype too) and values, exactly, and the statistics series
of every result frame: its index's dtype, names, dtype and each value with its type. The reference
models are held to the same frames."""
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
    assert got["index dtype"] == expected["index dtype"], where
    for name, values, stored_values in zip(expected["columns"], got["values"], expected["values"]):
        assert same_values(values, stored_values), f"{where}, column {name}"


def assert_same_statistics(got, expected, where):
    assert list(got) == list(expected), where
    if "refused" in expected:
        assert got == expected, where
        return
    assert got["index"] == expected["index"], where
    assert got["names"] == expected["names"], where
    assert got["dtype"] == expected["dtype"], where
    for name, (kind, *value), (stored_kind, *stored_value) in zip(expected["names"], got["values"],
                                                                  expected["values"]):
        assert kind == stored_kind and same_values(value, stored_value), f"{where}, {name}"


@pytest.mark.parametrize("implementation", ["engine", "reference"])
@pytest.mark.parametrize("name", list(stored_runs.RUNS))
def test_frames_are_those_of_pandas_2(stored, monkeypatch, name, implementation):
    got = stored_runs.outcome_record(stored_runs.run(name, implementation, monkeypatch))
    expected = stored[name]
    assert list(got) == list(expected)
    for part in expected:
        same = assert_same_statistics if part == "statistics" else assert_same_record
        if "columns" in expected[part] or "names" in expected[part] or "refused" in expected[part]:
            same(got[part], expected[part], f"{name}: {part}")
            continue
        assert list(got[part]) == list(expected[part]), f"{name}: the keys of {part}"
        for code in expected[part]:
            same(got[part][code], expected[part][code], f"{name}: {part}[{code}]")
