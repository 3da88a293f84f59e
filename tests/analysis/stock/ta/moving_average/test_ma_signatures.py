"""Signatures, module layout and help texts of the moving-average indicator functions."""
import importlib
import re
import typing

import pandas
import pandas_ta
import pytest

from tests.support.indicator_signatures import (COLUMNS_LINE, DF_LINE, EXAMPLE_HEADING, EXAMPLE_LOAD_DEFAULT,
                                                INPLACE_APPENDS, REQUIRED, RETURN_LINE, assert_module_layout,
                                                assert_signature, indicator_doc)

OFFSET = ("offset", "int", 0)

# name -> (default column list, parameters between columns and inplace)
APPENDING = {
    "kama": (["CLOSE"], [("fast", "int", 2), ("slow", "int", 30), ("drift", "int", 1), OFFSET]),
    "jma": (["CLOSE"], [("length", "int", 7), OFFSET]),
    "swma": (["CLOSE"], [("asc", "bool", True), OFFSET]),
    "alma": (["CLOSE"], [OFFSET]),
    "hma": (["CLOSE"], [OFFSET]),
    "linreg": (["CLOSE"], [OFFSET]),
    "ma": (["CLOSE"], [OFFSET]),
    "vwap": (["HIGH", "LOW", "CLOSE", "VOLUME"], [OFFSET]),
    "vwma": (["CLOSE", "VOLUME"], [OFFSET]),
    "wcp": (["HIGH", "LOW", "CLOSE"], [OFFSET]),
    "hwma": (["CLOSE", "CLOSE"], []),
    "midprice": ([], []),
    "hlc3": ([], []),
    "ohlc4": ([], []),
    "midpoint": ([], []),
    "hl2": ([], []),
}

OFFSET_LINE = ":param int offset: How many periods to offset the result,"
# name -> (title, description, lines of the own parameters)
HELP = {
    "kama": ("Kaufman's Adaptive Moving Average (KAMA)",
             "An exponential moving average whose smoothing follows the market's efficiency ratio.",
             [":param int fast: Fast MA period,", ":param int slow: Slow MA period,",
              ":param int drift: The difference period,", OFFSET_LINE]),
    "jma": ("Jurik Moving Average (JMA)",
            "A smooth moving average with little lag that adapts to the volatility of prices.",
            [":param int length: Period of calculation,", ":param int offset: How many lengths to offset the result,"]),
    "swma": ("Symmetric Weighted Moving Average (SWMA)",
             "Symmetric Weighted Moving Average where weights are based on a symmetric",
             [":param bool asc: Recent values weigh more,", OFFSET_LINE]),
    "alma": ("Arnaud Legoux Moving Average (ALMA)",
             "The ALMA moving average uses the curve of the Normal (Gauss) distribution, which", [OFFSET_LINE]),
    "hma": ("Hull Moving Average (HMA)",
            "The Hull Exponential Moving Average attempts to reduce or remove lag in moving", [OFFSET_LINE]),
    "linreg": ("Linear Regression Moving Average (linreg)",
               "Linear Regression Moving Average (LINREG). This is a simplified version of a", [OFFSET_LINE]),
    "ma": ("Exponential Moving Average (EMA)",
           'The ma utility of kind "ema" (exponential moving average) over the first column of columns.',
           [OFFSET_LINE]),
    "vwap": ("Volume Weighted Average Price (VWAP)",
             "The Volume Weighted Average Price that measures the average typical price", [OFFSET_LINE]),
    "vwma": ("Volume Weighted Moving Average (VWMA)", "Volume Weighted Moving Average.", [OFFSET_LINE]),
    "wcp": ("Weighted Closing Price (WCP)",
            "Weighted Closing Price is the weighted price given: high, low", [OFFSET_LINE]),
    "hwma": ("HWMA (Holt-Winter Moving Average)",
             "Indicator HWMA (Holt-Winter Moving Average) is a three-parameter moving average", []),
    "midprice": ("Indicator: Midprice", "설명", []),
    "hlc3": ("Indicator: HLC3", "설명", []),
    "ohlc4": ("Indicator: OHLC4", "설명", []),
    "midpoint": ("Indicator: Midpoint", "설명", []),
    "hl2": ("Indicator: HL2", "설명", []),
}

SMA_DOC = (
    "\n"
    "    단순이동평균(SMA: Simple Moving Average) 계산 함수\n"
    "\n"
    "    :param pd.DataFrame df: 가격 데이터를 포함한 데이터프레임\n"
    "    :param int length: 단순평균 기간을 나타내는 양의 정수. 디폴트 10\n"
    '    :param str column: 데이터프레임의 가격 컬럼의 이름. 디폴트 "CLOSE"\n'
    '    :param Optional[str] out_column: 결과 컬럼명 문자열. None이면 f"SMA_{length}"\n'
    "    :param bool inplace: True면 계산 결과를 입력 데이터프레임에 추가. 디폴트 False\n"
    "    :return pd.DataFrame: 출력 데이터프레임\n"
    "    "
)


def module(name):
    return importlib.import_module(f"tarnic.analysis.stock.ta.moving_average._{name}")


def template_doc(title, description, params):
    return indicator_doc([title, "", description, "", DF_LINE, COLUMNS_LINE, *params, *INPLACE_APPENDS, RETURN_LINE,
                          *EXAMPLE_HEADING, *EXAMPLE_LOAD_DEFAULT])


@pytest.mark.parametrize("name", sorted(APPENDING))
def test_appending_signature(name):
    default_columns, own = APPENDING[name]
    assert_signature(getattr(module(name), name), module(name), [
        ("df", "pd.DataFrame", REQUIRED), ("columns", "list[str]", default_columns), *own, ("inplace", "bool", False)])


def test_sma_signature():
    m = module("sma")
    assert_signature(m.sma, m, [("df", "pd.DataFrame", REQUIRED), ("length", "int", 10), ("column", "str", "CLOSE"),
                                ("out_column", "Optional[str]", None), ("inplace", "bool", False)])


@pytest.mark.parametrize("name", sorted(APPENDING))
def test_appending_module_layout(name):
    assert_module_layout(module(name), name)


def test_sma_module_layout():
    # sma alone has no __all__: a star import takes every name its body binds
    m = module("sma")
    assert m.__doc__ == "sma 지표\n\n"
    assert not hasattr(m, "__all__")
    assert [k for k in vars(m) if not k.startswith("__")] == ["Optional", "pd", "ta", "sma"]
    namespace = {}
    exec(f"from {m.__name__} import *", namespace)
    assert {k for k in namespace if k != "__builtins__"} == {"Optional", "pd", "ta", "sma"}
    assert namespace["Optional"] is typing.Optional and namespace["pd"] is pandas and namespace["ta"] is pandas_ta


@pytest.mark.parametrize("name", sorted(HELP))
def test_help_text(name):
    assert getattr(module(name), name).__doc__ == template_doc(*HELP[name])


def test_sma_help_text():
    assert module("sma").sma.__doc__ == SMA_DOC


def test_help_shows_signature_and_text():
    fn = module("kama").kama
    text = __import__("pydoc").render_doc(fn, renderer=__import__("pydoc").plaintext)
    # Python 3.13's pydoc puts one parameter per line: compare without layout.
    def squash(t):
        return re.sub(r"\s+", "", t).replace(",)", ")")

    assert squash("kama(df: 'pd.DataFrame', columns: 'list[str]' = ['CLOSE'], fast: 'int' = 2, slow: 'int' = 30, "
                  "drift: 'int' = 1, offset: 'int' = 0, inplace: 'bool' = False) -> 'pd.DataFrame'") in squash(text)
    assert "    Kaufman's Adaptive Moving Average (KAMA)\n" in text
