"""Every indicator function gives pandas_ta's values as pandas 2 computes them without
copy-on-write, on whatever pandas runs the tests, and without pandas' warnings: the outcomes of a
table of calls against those stored from the reference environment (tests/support/
pandas2_values.py says how the file is made)."""
import pytest

from tests.support import pandas2_values as reference

EXPECTED = reference.load()
CASES = sorted(EXPECTED)
FRAMES = {name: build() for name, build in reference.FRAMES.items()}


@pytest.mark.parametrize("call, frame", CASES, ids=[f"{call} @ {frame}" for call, frame in CASES])
def test_values_are_those_of_pandas_2(call, frame):
    result, pandas_warnings = reference.outcome(call, FRAMES[frame])
    assert result == EXPECTED[(call, frame)]
    assert pandas_warnings == []


def test_every_call_of_the_table_has_its_stored_outcome():
    table = reference.calls()
    assert {(call, frame) for call, (_, _, frames) in table.items() for frame in frames} == set(EXPECTED)


@pytest.mark.parametrize("kind", sorted(reference.SAME_AS))
def test_frames_built_the_pandas_3_way_give_the_same_values(kind):
    build, like = reference.SAME_AS[kind]
    frame = build()
    for call, (_, _, frames) in sorted(reference.calls().items()):
        if like in frames:
            result, pandas_warnings = reference.outcome(call, frame)
            assert (call, result, pandas_warnings) == (call, EXPECTED[(call, like)], [])
