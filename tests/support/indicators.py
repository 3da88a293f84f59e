"""What the indicator tests share: a daily price frame, a pandas_ta stand-in that records its
calls, and the help-text layout of the indicator functions."""
import inspect

import numpy as np
import pandas
import pandas as pd
import pandas_ta
import pytest


def make_price_frame(rows=250, seed=7):
    """A daily price frame shaped like daily_stock's: DATE datetime64[ns], int64 prices and
    volume, RangeIndex."""
    rng = np.random.default_rng(seed)
    close = 70_000 + np.cumsum(rng.integers(-900, 901, rows))
    open_ = close + rng.integers(-400, 401, rows)
    high = np.maximum(open_, close) + rng.integers(0, 600, rows)
    low = np.minimum(open_, close) - rng.integers(0, 600, rows)
    volume = rng.integers(100_000, 5_000_000, rows)
    volume[[17, 123]] = 0  # halted days
    return pd.DataFrame({
        "DATE": pd.bdate_range("2023-01-02", periods=rows).astype("datetime64[ns]"),
        "SYMBOL": pd.array(["005930"] * rows, dtype="string"),
        "OPEN": open_.astype("int64"),
        "HIGH": high.astype("int64"),
        "LOW": low.astype("int64"),
        "CLOSE": close.astype("int64"),
        "VOLUME": volume.astype("int64"),
    })


_FRAME = make_price_frame()


@pytest.fixture
def price_frame():
    return _FRAME.copy(deep=True)


class RecordingTa:
    """Stands in for pandas_ta: records every call and returns a float Series named "OUT" on
    the index of the first Series it was given."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)

        def indicator(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            series = [a for a in args if isinstance(a, pd.Series)]
            index = series[0].index if series else pd.RangeIndex(0)
            return pd.Series(1.5, index=index, name="OUT")

        return indicator


@pytest.fixture
def recording_ta(monkeypatch):
    """Returns a function that patches a module's `ta` with a RecordingTa and returns it."""

    def patch(module):
        fake = RecordingTa()
        monkeypatch.setattr(module, "ta", fake)
        return fake

    return patch


class Unusable:
    """A df that fails on any use: argument errors must come before the frame is touched."""

    def __getattr__(self, name):
        raise AssertionError(f"frame used: {name}")


def indicator_doc(lines):
    """__doc__ of an indicator function made of these help lines (4-space indent, blank lines
    empty, a final indent)."""
    return "\n" + "".join(("    " + line if line else "") + "\n" for line in lines) + "    "


INPLACE_WRITES = [
    ":param bool inplace: True면 계산 결과 컬럼을 입력 데이터프레임에 직접 추가. 디폴트 False",
    "  False면 입력 데이터프레임의 복사본에 추가하여 반환",
]
INPLACE_APPENDS = [
    ":param bool inplace: True면 입력 데이터프레임을 복사하지 않고 그대로 읽음. 디폴트 False",
    "  False면 복사본을 읽음. 결과는 항상 새 데이터프레임으로 반환되며 입력 데이터프레임은 바뀌지 않음",
]
INPLACE_CROSSING = [
    ":param bool inplace: True면 교차 컬럼들을 입력 데이터프레임에 직접 추가. 디폴트 False",
    "  False면 입력 데이터프레임의 복사본에 추가하여 반환",
]
DF_LINE = ":param pd.DataFrame df: 가격 데이터를 포함한 pandas 데이터프레임"
COLUMN_CLOSE_LINE = ':param str column: 입력 컬럼의 이름 문자열. 디폴트 "CLOSE"'
RETURN_LINE = ":return pd.DataFrame: 계산된 데이터 컬럼이 포함된 pandas 데이터프레임"
EXAMPLE_HEADING = ["", "", "##### 예제 코드", ""]
EXAMPLE_DAILY_2022 = [">>> import tarnic as tn", '>>> df = tn.daily_stock("005930", "20220101", "20221231")']


REQUIRED = object()  # the default of a required parameter in signature tables


def signature_rows(fn):
    """(name, annotation, default or REQUIRED) of each parameter."""
    return [(p.name, p.annotation, REQUIRED if p.default is inspect.Parameter.empty else p.default)
            for p in inspect.signature(fn).parameters.values()]


def assert_signature(fn, module, expected):
    """Parameters as `expected` [(name, annotation, default or REQUIRED)], all positional-or-
    keyword, "pd.DataFrame" returned, __defaults__ and the annotations dict to match, and the
    function named as its module's."""
    sig = inspect.signature(fn)
    assert signature_rows(fn) == expected
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())
    assert sig.return_annotation == "pd.DataFrame"
    assert fn.__annotations__ == {**{n: a for n, a, _ in expected}, "return": "pd.DataFrame"}
    assert fn.__defaults__ == tuple(d for _, _, d in expected if d is not REQUIRED)
    assert (fn.__module__, fn.__name__, fn.__qualname__) == (module.__name__, fn.__name__, fn.__name__)


def assert_module_layout(module, name, imports=("pd", "ta"), doc_name=None):
    """Module docstring, __all__, the names its body binds in order, and a star import."""
    assert module.__doc__ == f"{doc_name or name} 지표\n\n"
    assert module.__all__ == [name]
    assert [k for k in vars(module) if not k.startswith("__")] == [*imports, name]
    assert module.pd is pandas
    if "ta" in imports:
        assert module.ta is pandas_ta
    namespace = {}
    exec(f"from {module.__name__} import *", namespace)
    assert set(namespace) - {"__builtins__"} == {name}
