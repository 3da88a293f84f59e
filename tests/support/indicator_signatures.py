"""Signature, module-layout and help-text checks shared by the indicator tests, with the help
lines that many indicator functions have in common."""
import inspect
import typing

import pandas
import pandas_ta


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
COLUMNS_LINE = ":param list[str] columns: 입력 컬럼들의 이름 문자열 리스트."
COLUMN_CLOSE_LINE = ':param str column: 입력 컬럼의 이름 문자열. 디폴트 "CLOSE"'
RETURN_LINE = ":return pd.DataFrame: 계산된 데이터 컬럼이 포함된 pandas 데이터프레임"
EXAMPLE_HEADING = ["", "", "##### 예제 코드", ""]
EXAMPLE_LOAD_YEAR = [">>> import tarnic as tn", '>>> df = tn.daily_stock("005930", "20220101", "20221231")']
EXAMPLE_LOAD_DEFAULT = [">>> from tarnic.data import daily_stock", ">>> from tarnic.analysis.stock.ta import *",
                        '>>> df = daily_stock("005930")']


REQUIRED = object()  # the default of a required parameter in signature tables


def signature_rows(fn):
    """(name, annotation, default or REQUIRED) of each parameter."""
    return [(p.name, p.annotation, REQUIRED if p.default is inspect.Parameter.empty else p.default)
            for p in inspect.signature(fn).parameters.values()]


def assert_signature(fn, module, expected):
    """Parameters as `expected` [(name, annotation, default or REQUIRED)], all positional-or-
    keyword, "pd.DataFrame" returned, __defaults__ (values and types) and the annotations dict to
    match, and the function named as its module's."""
    sig = inspect.signature(fn)
    assert signature_rows(fn) == expected
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())
    assert sig.return_annotation == "pd.DataFrame"
    assert fn.__annotations__ == {**{n: a for n, a, _ in expected}, "return": "pd.DataFrame"}
    defaults = tuple(d for _, _, d in expected if d is not REQUIRED)
    # Equal is not enough: 0 == 0.0 == False.
    assert fn.__defaults__ == defaults
    assert [type(d) for d in fn.__defaults__] == [type(d) for d in defaults]
    assert (fn.__module__, fn.__name__, fn.__qualname__) == (module.__name__, fn.__name__, fn.__name__)


def assert_module_layout(module, name, imports=("pd", "ta"), doc_name=None):
    """Module docstring, __all__, the names its body binds in order (__all__ first, then
    `imports`: typing's names, pandas as pd, pandas_ta as ta), and a star import."""
    assert module.__doc__ == f"{doc_name or name} 지표\n\n"
    assert module.__all__ == [name]
    assert [k for k in vars(module) if k == "__all__" or not k.startswith("__")] == ["__all__", *imports, name]
    assert module.pd is pandas
    if "ta" in imports:
        assert module.ta is pandas_ta
    for typing_name in imports:
        if typing_name not in ("pd", "ta"):
            assert getattr(module, typing_name) is getattr(typing, typing_name)
    namespace = {}
    exec(f"from {module.__name__} import *", namespace)
    assert set(namespace) - {"__builtins__"} == {name} and namespace[name] is getattr(module, name)
