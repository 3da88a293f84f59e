import numpy as np
import pandas as pd
import pytest

from tarnic.analysis.stock.backtest import const

RESULT_COLUMNS = [
    "DATE", "SYMBOL", "PRICE", "ORDER", "QTY", "TRADE_PRICE", "POSITION", "AVG_PRICE", "FEE",
    "TRADE_TAX", "SLIPPAGE", "CASHFLOW", "CASH", "HIST_VALUE", "STOCK_VALUE", "TOTAL_VALUE",
    "REAL_PROFIT", "UNREAL_PROFIT", "PROFIT", "HIGHWATERMARK", "DRAWDOWN",
]
POSITION_COLUMNS = ["DATE", "SYMBOL", "QTY", "TRADE_PRICE", "HIST_VALUE", "FEE", "NOT_DELETE"]

CONSTANTS = [
    "BACKTEST_BROKER_FEE_PERCENT", "BACKTEST_EXCHANGE_FEE_PERCENT", "BACKTEST_TRADE_TAX_PERCENT",
    "BACKTEST_SLIPPAGE_TICK", "DF_RESULT_INFO", "DF_POSITION_INFO", "EMPTY_DF_RESULT", "EMPTY_DF_POSITION",
]


def schema_type(name):
    if name == "DATE":
        return np.dtype("datetime64[ns]")
    if name == "SYMBOL":
        return str
    if name == "AVG_PRICE":
        return np.float64
    if name == "NOT_DELETE":
        return bool
    return np.int64


def test_cost_defaults_are_zero_of_exact_types():
    for name in ["BACKTEST_BROKER_FEE_PERCENT", "BACKTEST_EXCHANGE_FEE_PERCENT", "BACKTEST_TRADE_TAX_PERCENT"]:
        value = getattr(const, name)
        assert type(value) is float and value == 0.0
    assert type(const.BACKTEST_SLIPPAGE_TICK) is int and const.BACKTEST_SLIPPAGE_TICK == 0


@pytest.mark.parametrize(
    "info, columns",
    [(const.DF_RESULT_INFO, RESULT_COLUMNS), (const.DF_POSITION_INFO, POSITION_COLUMNS)],
)
def test_schema_is_a_list_of_name_type_pairs(info, columns):
    assert type(info) is list
    assert all(type(pair) is tuple and len(pair) == 2 for pair in info)
    assert [name for name, _ in info] == columns
    for name, typ in info:
        expected = schema_type(name)
        if isinstance(expected, np.dtype):
            assert isinstance(typ, np.dtype) and typ == expected
        else:
            assert typ is expected


@pytest.mark.parametrize(
    "frame, info",
    [("EMPTY_DF_RESULT", "DF_RESULT_INFO"), ("EMPTY_DF_POSITION", "DF_POSITION_INFO")],
)
def test_empty_frames_match_the_schema(frame, info):
    df = getattr(const, frame)
    schema = getattr(const, info)
    # SYMBOL plain text on every pandas (pandas 3 would make the text field its str dtype)
    expected = pd.DataFrame(np.zeros(0, dtype=np.dtype(schema))).astype({"SYMBOL": object})
    # and the labels an object Index (pandas 3 would make them its str dtype)
    expected.columns = expected.columns.astype(object)
    pd.testing.assert_frame_equal(df, expected)
    assert len(df) == 0
    assert list(df.columns) == [name for name, _ in schema]
    pd.testing.assert_index_equal(df.index, pd.RangeIndex(0, 0))
    for name, _ in schema:
        assert str(df[name].dtype) == {"DATE": "datetime64[ns]", "SYMBOL": "object", "AVG_PRICE": "float64",
                                       "NOT_DELETE": "bool"}.get(name, "int64")


def test_schema_builds_zero_filled_frames_of_any_length():
    df = pd.DataFrame(np.zeros(3, dtype=np.dtype(const.DF_RESULT_INFO)))
    assert list(df.columns) == RESULT_COLUMNS and len(df) == 3
    assert (df["DATE"] == pd.Timestamp("1970-01-01")).all()
    assert (df["SYMBOL"] == "").all()
    assert (df["CASH"] == 0).all()


def test_star_import_binds_numpy_pandas_and_the_constants():
    assert not hasattr(const, "__all__")
    assert const.__doc__ is None
    namespace = {}
    exec("from tarnic.analysis.stock.backtest.const import *", namespace)
    namespace.pop("__builtins__")
    assert set(namespace) == {"np", "pd", *CONSTANTS}
    assert namespace["np"] is np and namespace["pd"] is pd
    assert all(namespace[name] is getattr(const, name) for name in CONSTANTS)
    public = [name for name in vars(const) if not name.startswith("_")]
    assert public == ["np", "pd", *CONSTANTS]


def test_reference_model_uses_the_schemas_of_const():
    from tests.support import reference_common as common

    assert common.DF_RESULT_INFO == const.DF_RESULT_INFO
    assert common.DF_POSITION_INFO == const.DF_POSITION_INFO
    assert common.RESULT_COLUMNS == RESULT_COLUMNS and common.POSITION_COLUMNS == POSITION_COLUMNS
