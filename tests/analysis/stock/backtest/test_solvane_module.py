"""The module body of the single-stock backtest: names, imports, defaults, signatures, help texts."""
import collections
import copy
import datetime
import inspect
import logging
import math
import os
import pathlib
import subprocess
import sys
import typing
import warnings

import numpy as np
import pandas as pd
import plotly.graph_objects
import plotly.subplots
import pytest
import urllib3

import tarnic._utils
import tarnic.data.stock.daily
import tarnic.types
import tarnic.utils
from tarnic.analysis.stock.backtest import const, log, ordwork, solvane, utils

REPORT_FUNCTIONS = ["backtest_plot_stock_daily", "backtest_stats_stock_daily"]


def test_all_names_the_public_functions():
    assert solvane.__all__ == ["backtest_stock_daily", "backtest_update_stock_daily"] + REPORT_FUNCTIONS
    assert "_backtest_update_stock_daily" not in solvane.__all__


@pytest.mark.parametrize(
    "name, value",
    [
        ("dt", datetime), ("inspect", inspect), ("logging", logging), ("math", math), ("warnings", warnings),
        ("OrderedDict", collections.OrderedDict), ("copy", copy.copy), ("Callable", typing.Callable),
        ("Optional", typing.Optional), ("Union", typing.Union), ("cast", typing.cast), ("np", np), ("pd", pd),
        ("go", plotly.graph_objects), ("_date2dt", tarnic._utils._date2dt),
        ("_get_stock_symbols", tarnic._utils._get_stock_symbols),
        ("_modify_fig_config", tarnic._utils._modify_fig_config),
        ("daily_stock", tarnic.data.stock.daily.daily_stock), ("DATE_IN", tarnic.types.DATE_IN),
        ("TarnicInvalidSymbol", tarnic.types.TarnicInvalidSymbol),
        ("TarnicNotAllowLoan", tarnic.types.TarnicNotAllowLoan),
        ("TarnicNotAllowShort", tarnic.types.TarnicNotAllowShort),
        ("TarnicUpperLimit", tarnic.types.TarnicUpperLimit), ("TarnicLowerLimit", tarnic.types.TarnicLowerLimit),
        ("ticksize", tarnic.utils.ticksize), ("is_datetime64_ns_dtype", pd.api.types.is_datetime64_ns_dtype),
        ("is_integer_dtype", pd.api.types.is_integer_dtype), ("make_subplots", plotly.subplots.make_subplots),
        ("EMPTY_DF_RESULT", const.EMPTY_DF_RESULT), ("EMPTY_DF_POSITION", const.EMPTY_DF_POSITION),
        ("DF_RESULT_INFO", const.DF_RESULT_INFO), ("DF_POSITION_INFO", const.DF_POSITION_INFO),
        ("BACKTEST_SLIPPAGE_TICK", const.BACKTEST_SLIPPAGE_TICK),
        ("handle_stock_split", ordwork.handle_stock_split), ("handle_stock_merge", ordwork.handle_stock_merge),
        ("get_logger", log.get_logger), ("calc_init_cash_from_df_result", utils.calc_init_cash_from_df_result),
        ("urllib3", urllib3),
    ],
)
def test_imported_names(name, value):
    assert getattr(solvane, name) is value


def test_urllib3_warnings_switched_off_at_import():
    # a fresh interpreter: the test runner keeps its own warning filters
    code = (
        "import warnings, urllib3\n"
        "before = [f for f in warnings.filters if f[2] is urllib3.exceptions.HTTPWarning]\n"
        "import tarnic.analysis.stock.backtest.solvane\n"
        "after = [f for f in warnings.filters if f[2] is urllib3.exceptions.HTTPWarning]\n"
        "print(len(before), [f[0] for f in after])\n"
    )
    src = pathlib.Path(solvane.__file__).resolve().parents[4]
    env = dict(os.environ, PYTHONPATH=str(src))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["0", "['ignore']"]


UPDATE_SIGNATURE = (
    "(symbol: 'str', order: 'int' = 0, date: 'DATE_IN' = None, df_result: 'Optional[pd.DataFrame]' = None, "
    "df_position: 'Optional[pd.DataFrame]' = None, init_cash: 'int' = 0, trade_close: 'bool' = False, "
    "allow_loan: 'bool' = False, broker_fee_percent: 'float' = 0.0, exchange_fee_percent: 'float' = 0.0, "
    "trade_tax_percent: 'float' = 0.0, slippage_tick: 'int' = 0, use_notadj: 'bool' = False, "
    "logger: 'Optional[logging.Logger]' = None, logname: 'Optional[str]' = None, logpath: 'Optional[str]' = None, "
    "loglevel: 'Optional[int]' = None, return_logger: 'Optional[bool]' = False) "
    "-> 'tuple[pd.DataFrame, pd.DataFrame] | tuple[pd.DataFrame, pd.DataFrame, logging.Logger]'"
)
RUN_SIGNATURE = (
    "(symbol: 'str', order: 'Union[pd.DataFrame, Callable[[str, dt.date, pd.DataFrame, pd.DataFrame, "
    "logging.Logger], int]]', start_date: 'DATE_IN' = None, end_date: 'DATE_IN' = None, init_cash: 'int' = 0, "
    "close_on_end: 'bool' = False, allow_loan: 'bool' = False, broker_fee_percent: 'float' = 0.0, "
    "exchange_fee_percent: 'float' = 0.0, trade_tax_percent: 'float' = 0.0, slippage_tick: 'int' = 0, "
    "return_position: 'bool' = False, use_notadj: 'bool' = False, logger: 'Optional[logging.Logger]' = None, "
    "logname: 'Optional[str]' = None, logpath: 'Optional[str]' = None, loglevel: 'Optional[int]' = None, "
    "return_logger: 'Optional[bool]' = False) -> 'Union[pd.DataFrame, tuple[pd.DataFrame, pd.DataFrame], "
    "tuple[pd.DataFrame, logging.Logger], tuple[pd.DataFrame, pd.DataFrame, logging.Logger]]'"
)
ONE_DAY_SIGNATURE = (
    "(date_dt: 'dt.date', symbol: 'str', order: 'int', price: 'int', df_result: 'pd.DataFrame', "
    "df_position: 'pd.DataFrame', init_cash: 'int', trade_close: 'bool', allow_loan: 'bool', "
    "broker_fee_percent: 'float', exchange_fee_percent: 'float', trade_tax_percent: 'float', "
    "slippage_tick: 'int', logger: 'logging.Logger') -> 'tuple[pd.DataFrame, pd.DataFrame]'"
)


@pytest.mark.parametrize(
    "name, signature",
    [("backtest_update_stock_daily", UPDATE_SIGNATURE), ("backtest_stock_daily", RUN_SIGNATURE),
     ("_backtest_update_stock_daily", ONE_DAY_SIGNATURE)],
)
def test_signatures(name, signature):
    func = getattr(solvane, name)
    assert str(inspect.signature(func)) == signature
    assert func.__module__ == "tarnic.analysis.stock.backtest.solvane" and func.__name__ == name


@pytest.mark.parametrize("name", ["backtest_update_stock_daily", "backtest_stock_daily"])
def test_cost_defaults_frozen_at_import(name, monkeypatch):
    func = getattr(solvane, name)
    defaults = dict(zip(func.__code__.co_varnames[-len(func.__defaults__):], func.__defaults__))
    for key in ("broker_fee_percent", "exchange_fee_percent", "trade_tax_percent"):
        assert type(defaults[key]) is float and defaults[key] == 0.0
    assert type(defaults["slippage_tick"]) is int and defaults["slippage_tick"] == 0
    assert type(defaults["init_cash"]) is int
    monkeypatch.setattr(solvane, "BACKTEST_BROKER_FEE_PERCENT", 1.0)
    monkeypatch.setattr(solvane, "BACKTEST_SLIPPAGE_TICK", 3)
    assert func.__defaults__ == tuple(defaults.values())


@pytest.mark.parametrize(
    "name, first_line",
    [("backtest_update_stock_daily", "단일 주식의 일간기준 백테스트 결과를 하루 단위로 업데이트하는 함수"),
     ("backtest_stock_daily", "단일 주식의 일간기준 백테스트 수행")],
)
def test_help_texts(name, first_line):
    doc = getattr(solvane, name).__doc__
    assert doc.startswith("\n    " + first_line + "\n") and doc.endswith("\n    ")
    assert all(line.startswith("    ") or not line for line in doc.split("\n")[1:])
    assert "##### 예제 코드" in doc and ">>> import tarnic as tn" in doc
    params = inspect.signature(getattr(solvane, name)).parameters
    for param in params:
        assert f" {param}: " in doc, param
    assert solvane._backtest_update_stock_daily.__doc__ is None
