"""The module body of the portfolio backtest: names, imports, defaults, signatures, help texts."""
import collections
import copy
import datetime
import functools
import inspect
import logging
import typing
import warnings

import numpy as np
import pandas as pd
import pytest

import tarnic
import tarnic._utils
import tarnic.data.stock.daily
import tarnic.types
from tarnic.analysis.stock.backtest import const, log, ordwork, portfolio, solvane, utils


def test_names_and_help_of_the_module():
    assert portfolio.__all__ == ["backtest_stock_port_daily", "backtest_update_stock_port_daily"]
    assert portfolio.__doc__ is None
    assert tarnic.backtest_stock_port_daily is portfolio.backtest_stock_port_daily
    assert tarnic.backtest_update_stock_port_daily is portfolio.backtest_update_stock_port_daily


# The module's names in the order its body binds them: the standard library, numpy and pandas,
# the package's names, the star imports of const and ordwork, the backtest modules, the functions.
IMPORTED = [
    ("dt", datetime), ("inspect", inspect), ("logging", logging), ("warnings", warnings),
    ("Counter", collections.Counter), ("copy", copy.copy), ("reduce", functools.reduce),
    ("Callable", typing.Callable), ("Optional", typing.Optional), ("Union", typing.Union), ("cast", typing.cast),
    ("Iterable", typing.Iterable), ("Any", typing.Any), ("np", np), ("pd", pd),
    ("_date2dt", tarnic._utils._date2dt), ("_get_stock_symbols", tarnic._utils._get_stock_symbols),
    ("daily_stock", tarnic.data.stock.daily.daily_stock), ("DATE_IN", tarnic.types.DATE_IN),
    ("TarnicDuplicatedSymbolInPort", tarnic.types.TarnicDuplicatedSymbolInPort),
    ("TarnicInvalidSymbol", tarnic.types.TarnicInvalidSymbol),
    ("TarnicNotAllowLoan", tarnic.types.TarnicNotAllowLoan),
    ("is_datetime64_ns_dtype", pd.api.types.is_datetime64_ns_dtype),
    ("is_integer_dtype", pd.api.types.is_integer_dtype), ("is_string_dtype", pd.api.types.is_string_dtype),
    *[(name, getattr(const, name)) for name in vars(const) if not name.startswith("_") and name not in ("np", "pd")],
    ("handle_stock_split", ordwork.handle_stock_split), ("handle_stock_merge", ordwork.handle_stock_merge),
    ("get_logger", log.get_logger), ("backtest_stock_daily", solvane.backtest_stock_daily),
    ("backtest_update_stock_daily", solvane.backtest_update_stock_daily),
    ("backtest_plot_stock_daily", solvane.backtest_plot_stock_daily),
    ("backtest_stats_stock_daily", solvane.backtest_stats_stock_daily),
    ("calc_init_cash_from_df_result", utils.calc_init_cash_from_df_result),
]


@pytest.mark.parametrize("name, value", IMPORTED)
def test_imported_names(name, value):
    assert getattr(portfolio, name) is value


def test_no_other_names_and_in_order():
    bound = [name for name in vars(portfolio) if not (name.startswith("__") and name.endswith("__"))]
    assert bound == [name for name, _ in IMPORTED] + list(SIGNATURES)


RATES = ("broker_fee_percent: 'float' = 0.0, exchange_fee_percent: 'float' = 0.0, "
         "trade_tax_percent: 'float' = 0.0, slippage_tick: 'int' = 0")
LOGGING = ("logger: 'Optional[logging.Logger]' = None, logname: 'Optional[str]' = None, "
           "logpath: 'Optional[str]' = None, loglevel: 'Optional[int]' = None, "
           "return_logger: 'Optional[bool]' = False")
STATE = "dict[str, pd.DataFrame]"
SIGNATURES = {
    "interpolate_df_result": (
        "(df_result: 'pd.DataFrame', df_position: 'pd.DataFrame', dates: 'list[DATE_IN]', *, "
        "use_notadj: 'bool' = False) -> 'pd.DataFrame'"),
    "calc_df_result_total": f"(dict_df_result: '{STATE}', init_cash: 'int') -> 'pd.DataFrame'",
    "backtest_update_stock_port_daily": (
        f"(symbols_and_orders: 'list[tuple[str, int]]', date: 'DATE_IN', "
        f"dict_df_result: 'Optional[{STATE}]' = None, dict_df_position: 'Optional[{STATE}]' = None, "
        f"init_cash: 'int' = 0, trade_close: 'bool' = False, allow_loan: 'bool' = False, {RATES}, "
        f"use_notadj: 'bool' = False, {LOGGING}) "
        f"-> 'tuple[{STATE}, {STATE}] | tuple[{STATE}, {STATE}, logging.Logger]'"),
    "backtest_stock_port_daily": (
        f"(order: 'Union[pd.DataFrame, Callable[[dt.datetime, {STATE}, {STATE}, logging.Logger], "
        f"list[tuple[str, int]]]]', start_date: 'DATE_IN' = None, end_date: 'DATE_IN' = None, "
        f"init_cash: 'int' = 0, close_on_end: 'bool' = False, allow_loan: 'bool' = False, {RATES}, "
        f"return_position: 'bool' = False, use_notadj: 'bool' = False, {LOGGING}) "
        f"-> 'Union[{STATE}, tuple[{STATE}, {STATE}], tuple[{STATE}, logging.Logger], "
        f"tuple[{STATE}, {STATE}, logging.Logger]]'"),
}


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_signatures(name):
    func = getattr(portfolio, name)
    assert str(inspect.signature(func)) == SIGNATURES[name]
    assert func.__module__ == "tarnic.analysis.stock.backtest.portfolio" and func.__name__ == name
    assert all(type(v) is str for v in func.__annotations__.values())


def test_keyword_only_parameters_of_the_filling():
    fill = portfolio.interpolate_df_result
    assert fill.__kwdefaults__ == {"use_notadj": False} and fill.__defaults__ is None


def test_functions_defined_in_order():
    names = [n for n in vars(portfolio) if callable(getattr(portfolio, n)) and n in SIGNATURES]
    assert names == list(SIGNATURES)


@pytest.mark.parametrize("name", ["backtest_update_stock_port_daily", "backtest_stock_port_daily"])
def test_cost_defaults_frozen_at_import(name, monkeypatch):
    func = getattr(portfolio, name)
    defaults = dict(zip(func.__code__.co_varnames[-len(func.__defaults__):], func.__defaults__))
    for key in ("broker_fee_percent", "exchange_fee_percent", "trade_tax_percent"):
        assert type(defaults[key]) is float and defaults[key] == 0.0
    assert type(defaults["slippage_tick"]) is int and type(defaults["init_cash"]) is int
    monkeypatch.setattr(portfolio, "BACKTEST_BROKER_FEE_PERCENT", 1.0)
    monkeypatch.setattr(portfolio, "BACKTEST_SLIPPAGE_TICK", 3)
    assert func.__defaults__ == tuple(defaults.values())


@pytest.mark.parametrize(
    "name, first_line",
    [("backtest_update_stock_port_daily", "복수 주식의 일간기준 백테스트 결과를 하루 단위로 업데이트하는 함수"),
     ("backtest_stock_port_daily", "주식 포트폴리오의 일간기준 백테스트 수행")],
)
def test_help_texts(name, first_line):
    func = getattr(portfolio, name)
    doc = func.__doc__
    assert doc.startswith("\n    " + first_line + "\n") and doc.endswith("\n    ")
    assert "##### 예제 코드" in doc and ">>> import tarnic as tn" in doc
    for param in inspect.signature(func).parameters:
        assert f" {param}: " in doc, param
    assert portfolio.interpolate_df_result.__doc__ is None and portfolio.calc_df_result_total.__doc__ is None
