"""What pandas_ta warns about (pandas it uses that is deprecated, numpy's divisions by zero inside
its formulas) is not the caller's to act on: with warnings made errors, as a test suite's
`filterwarnings = error` makes them, every indicator gives its result, and the caller's warning
filters are as they were after each call, also after one that failed."""
import os
import subprocess
import sys
import warnings

import pandas as pd
import pandas_ta
import pytest

import tarnic.analysis.stock.ta as package
from tarnic.analysis.stock.ta import _SOURCES
from tests.support import pandas2_values

# A fresh interpreter: pandas_ta is imported with the first function's module, here while
# warnings are errors (on pandas 3.1 its import reads a deprecated Timestamp attribute).
FIRST_CALL = """
import warnings
import pandas as pd
import tarnic.analysis.stock.ta as package
assert "pandas_ta" not in __import__("sys").modules
warnings.resetwarnings()
warnings.simplefilter("error")
frame = pd.DataFrame({"OPEN": [5, 6, 7] * 20, "HIGH": [8, 9, 9] * 20, "LOW": [4, 5, 5] * 20,
                      "CLOSE": [6, 7, 6] * 20, "VOLUME": [100, 0, 300] * 20})
for name in ("sma", "macd"):
    print(name, list(getattr(package, name)(frame).columns[5:]))
"""


def test_the_first_call_imports_pandas_ta_with_warnings_made_errors():
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    out = subprocess.run([sys.executable, "-c", FIRST_CALL], capture_output=True, text=True, env=env)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["sma ['SMA_10']", "macd ['MACD_12_26_9', 'MACDh_12_26_9', 'MACDs_12_26_9']"]


# Calls whose pandas_ta computation warns on the halted frame (a zero range: log10(0), 0/0),
# on pandas 2 and 3 alike.
WARNING_CALLS = ["chop", "chop 5", "cti"]


@pytest.mark.parametrize("call", WARNING_CALLS)
def test_computations_that_warn_give_their_values_with_warnings_made_errors(call):
    name, kwargs, _ = pandas2_values.calls()[call]
    frame = pandas2_values.FRAMES["halted"]()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = getattr(package, name)(frame, **kwargs)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = getattr(package, name)(frame, **kwargs)
    pd.testing.assert_frame_equal(out, expected, check_exact=True)


class WarningTa:
    """pandas_ta whose every function warns before it computes."""

    def __getattr__(self, name):
        function = getattr(pandas_ta, name)
        if not callable(function):
            return function

        def warning(*args, **kwargs):
            warnings.warn(f"pandas_ta.{name} warns", DeprecationWarning)
            return function(*args, **kwargs)

        return warning


def _outcome(name, frame):
    try:
        return getattr(package, name)(frame.copy(), **pandas2_values.calls()[name][1])
    except Exception as error:  # an error is an outcome too
        return f"{type(error).__name__}: {error}"


# Every function that calls pandas_ta, those that carry out pandas_ta's computation in the
# engine included: these call pandas_ta's helpers (sma, ema, hlc3, ...).
CALLING_PANDAS_TA = [name for name in sorted(package.__all__) if name not in ("cross", "cross_value")]


@pytest.mark.parametrize("name", CALLING_PANDAS_TA)
def test_no_warning_of_a_pandas_ta_function_reaches_the_caller(name, monkeypatch):
    frame = pandas2_values.FRAMES["daily"]()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = _outcome(name, frame)
    getattr(package, name)
    monkeypatch.setattr(sys.modules[_SOURCES[name]], "ta", WarningTa())
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = _outcome(name, frame)
    if isinstance(expected, str) or isinstance(out, str):
        assert out == expected
    else:
        pd.testing.assert_frame_equal(out, expected, check_exact=True)


def test_the_caller_s_filters_are_kept():
    frame = pandas2_values.FRAMES["daily"]()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", message="x", category=UserWarning, module="m")
        before = list(warnings.filters)
        package.sma(frame)
        assert warnings.filters == before
        # pandas_ta's vwap needs dates (the index's or a DATE column's): it raises, and its
        # error goes out unchanged
        with pytest.raises(AttributeError, match="'RangeIndex' object has no attribute 'to_period'"):
            package.vwap(frame.drop(columns="DATE"))
        assert warnings.filters == before
        # an error of the engine's own checks, before pandas_ta is called
        with pytest.raises(KeyError):
            package.sma(frame, column="NOPE")
        assert warnings.filters == before
