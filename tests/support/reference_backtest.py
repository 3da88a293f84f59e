"""Plain-Python reference of the single-stock daily backtest.

The native module `tarnic.analysis.stock.backtest.solvane` is checked against
this file in randomized tests and timed against it in benchmarks.  It is
written for readability: one Python loop per day, pandas wherever frames are
built, and the same three functions with the same parameters as the native
ones (`_backtest_update_stock_daily`, `backtest_update_stock_daily`,
`backtest_stock_daily`).

Everything the backtest needs from the rest of the package is looked up
through a module-level name at call time, so tests can monkeypatch
`daily_stock`, `_get_stock_symbols`, `_date2dt`, `ticksize`,
`calc_init_cash_from_df_result` and `get_logger` here.  The warning
categories come from `tarnic.types` when that module can be imported, else
from local stand-ins with the same names.
"""

from __future__ import annotations

import datetime as dt
import functools
import inspect
import logging
import math
import operator
import os
import warnings
from typing import Callable, Optional, Union

import numpy as np
import pandas as pd
from pandas.api.types import is_datetime64_ns_dtype, is_integer_dtype

# ---------------------------------------------------------------------------
# Constants, built the same way as the package's constants module
# ---------------------------------------------------------------------------

BACKTEST_BROKER_FEE_PERCENT = 0.0
BACKTEST_EXCHANGE_FEE_PERCENT = 0.0
BACKTEST_TRADE_TAX_PERCENT = 0.0
BACKTEST_SLIPPAGE_TICK = 0

DF_RESULT_INFO = [
    ("DATE", np.dtype("datetime64[ns]")),
    ("SYMBOL", str),
    ("PRICE", np.int64),
    ("ORDER", np.int64),
    ("QTY", np.int64),
    ("TRADE_PRICE", np.int64),
    ("POSITION", np.int64),
    ("AVG_PRICE", np.float64),
    ("FEE", np.int64),
    ("TRADE_TAX", np.int64),
    ("SLIPPAGE", np.int64),
    ("CASHFLOW", np.int64),
    ("CASH", np.int64),
    ("HIST_VALUE", np.int64),
    ("STOCK_VALUE", np.int64),
    ("TOTAL_VALUE", np.int64),
    ("REAL_PROFIT", np.int64),
    ("UNREAL_PROFIT", np.int64),
    ("PROFIT", np.int64),
    ("HIGHWATERMARK", np.int64),
    ("DRAWDOWN", np.int64),
]

DF_POSITION_INFO = [
    ("DATE", np.dtype("datetime64[ns]")),
    ("SYMBOL", str),
    ("QTY", np.int64),
    ("TRADE_PRICE", np.int64),
    ("HIST_VALUE", np.int64),
    ("FEE", np.int64),
    ("NOT_DELETE", bool),
]

EMPTY_DF_RESULT = pd.DataFrame(np.zeros(0, dtype=np.dtype(DF_RESULT_INFO)))
EMPTY_DF_POSITION = pd.DataFrame(np.zeros(0, dtype=np.dtype(DF_POSITION_INFO)))

RESULT_COLUMNS = [name for name, _ in DF_RESULT_INFO]
POSITION_COLUMNS = [name for name, _ in DF_POSITION_INFO]

# ---------------------------------------------------------------------------
# Package functions, looked up at call time so tests can replace them
# ---------------------------------------------------------------------------


def daily_stock(symbol, start, end):
    from tarnic.data.stock.daily import daily_stock as impl

    return impl(symbol, start, end)


def _get_stock_symbols():
    from tarnic._utils import _get_stock_symbols as impl

    return impl()


def _date2dt(value):
    from tarnic._utils import _date2dt as impl

    return impl(value)


def ticksize(price, up=True):
    from tarnic.utils import ticksize as impl

    # the backtest leaves out the keyword on a buy; keep that call shape
    return impl(price) if up is True else impl(price, up=up)


def calc_init_cash_from_df_result(df_result):
    from tarnic.analysis.stock.backtest.utils import calc_init_cash_from_df_result as impl

    return impl(df_result)


def get_logger(logname=None, logpath=None, loglevel=None):
    """The backtest logger: one console handler, one handler per log file."""
    _check_exact("logname", logname, str, allow_none=True)
    _check_exact("logpath", logpath, str, allow_none=True)
    _check_exact("loglevel", loglevel, int, allow_none=True)
    name = "Tarnic" if logname is None else logname
    level = logging.INFO if loglevel is None else loglevel
    logger = logging.getLogger(name)
    logger.setLevel(level)
    console = next((h for h in logger.handlers if isinstance(h, logging.StreamHandler)), None)
    if console is None:
        console = logging.StreamHandler()
    console.setLevel(level)
    logger.addHandler(console)
    if logpath is None:
        return logger
    path = os.path.abspath(logpath)
    file_handler = next(
        (h for h in logger.handlers if isinstance(h, logging.FileHandler) and h.baseFilename == path),
        None,
    )
    if file_handler is None:
        file_handler = logging.FileHandler(logpath)
    file_handler.setLevel(level)
    logger.addHandler(file_handler)
    return logger


try:
    from tarnic.types import (
        DATE_IN,
        TarnicInvalidSymbol,
        TarnicLowerLimit,
        TarnicNotAllowLoan,
        TarnicNotAllowShort,
        TarnicUpperLimit,
    )
except ImportError:  # the package is not importable here: same names, local classes
    DATE_IN = Union[str, dt.date, dt.datetime, pd.Timestamp]

    class TarnicInvalidSymbol(Warning):
        pass

    class TarnicNotAllowShort(Warning):
        pass

    class TarnicNotAllowLoan(Warning):
        pass

    class TarnicUpperLimit(Warning):
        pass

    class TarnicLowerLimit(Warning):
        pass


# ---------------------------------------------------------------------------
# Argument handling with the texts of the native argument parser
# ---------------------------------------------------------------------------

_HEAPTYPE = 1 << 9


def _tp_name(tp):
    """The C-level type name that the native error texts print."""
    if tp.__flags__ & _HEAPTYPE:
        return tp.__name__
    module = tp.__module__
    return tp.__name__ if module == "builtins" else "%s.%s" % (module, tp.__name__)


def _check_exact(name, value, expected, allow_none=False):
    if type(value) is expected or (allow_none and value is None):
        return
    raise TypeError(
        "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
        % (name, expected.__name__, _tp_name(type(value)))
    )


def _as_double(value):
    """Conversion of a `float` parameter: real numbers only, texts refused."""
    if isinstance(value, float):
        return float.__float__(value)
    tp = type(value)
    to_float = getattr(tp, "__float__", None)
    if to_float is None:
        if getattr(tp, "__index__", None) is not None:
            return float(operator.index(value))
        raise TypeError("must be real number, not %.50s" % _tp_name(tp))
    result = to_float(value)
    if not isinstance(result, float):
        raise TypeError(
            "%.50s.__float__ returned non-float (type %.50s)" % (_tp_name(tp), _tp_name(type(result)))
        )
    return float.__float__(result)


def _raise_arg_count(fname, exact, n_min, n_max, n_found):
    if n_found < n_min:
        expected, more_or_less = n_min, "at least"
    else:
        expected, more_or_less = n_max, "at most"
    if exact:
        more_or_less = "exactly"
    raise TypeError(
        "%.200s() takes %.8s %d positional argument%.1s (%d given)"
        % (fname, more_or_less, expected, "" if expected == 1 else "s", n_found)
    )


def _native_args(func):
    """Bind arguments the way the native functions do.

    Too many positional arguments are refused first, then a missing required
    parameter, then keywords that name no parameter or repeat a positional one
    (in the caller's keyword order).
    """
    code = func.__code__
    names = code.co_varnames[: code.co_argcount]
    defaults = tuple(func.__defaults__ or ())
    n_max = len(names)
    n_min = n_max - len(defaults)
    exact = n_min == n_max
    fname = func.__name__

    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        nargs = len(args)
        if nargs > n_max:
            _raise_arg_count(fname, exact, n_min, n_max, nargs)
        if not kwargs:
            if nargs < n_min:
                _raise_arg_count(fname, exact, n_min, n_max, nargs)
            return func(*args, *defaults[nargs - n_min :])
        values = list(args)
        for i in range(nargs, n_max):
            name = names[i]
            if name in kwargs:
                values.append(kwargs[name])
            elif i < n_min:
                _raise_arg_count(fname, exact, n_min, n_max, i)
            else:
                values.append(defaults[i - n_min])
        keyword_names = names[nargs:]
        for key in kwargs:
            if key in keyword_names:
                continue
            if key in names[:nargs]:
                raise TypeError("%s() got multiple values for keyword argument '%s'" % (fname, key))
            raise TypeError("%s() got an unexpected keyword argument '%s'" % (fname, key))
        return func(*values)

    return wrapper


def _py(value):
    """A numpy scalar as the Python number of the same kind."""
    return value.item() if isinstance(value, np.generic) else value


# ---------------------------------------------------------------------------
# Frame helpers
# ---------------------------------------------------------------------------


def _append_result_row(df_result, row, dtypes):
    """`df_result` plus one last row matched by column name, cast to `dtypes`.

    Same outcome as concatenating the one-row frame with `ignore_index` and
    casting with `astype`; the common case of a frame that has exactly the
    schema's columns is done column by column to keep long replays quick.
    """
    columns = list(df_result.columns)
    column_dtypes = dict(zip(dtypes.index, dtypes))
    plain = len(columns) == len(row) and set(columns) == set(row) == set(column_dtypes)
    if plain:
        for dtype in column_dtypes.values():
            if isinstance(dtype, pd.StringDtype):
                continue
            if not isinstance(dtype, np.dtype) or dtype.kind not in "iufbMO":
                plain = False
            elif dtype.kind == "M" and dtype != np.dtype("datetime64[ns]"):
                plain = False
    if not plain:
        row_frame = pd.Series(row).to_frame().T
        return pd.concat([df_result, row_frame], ignore_index=True).astype(dtypes)
    n = len(df_result)
    data = {}
    for col, values in df_result.items():
        dtype = column_dtypes[col]
        value = row[col]
        if isinstance(dtype, pd.StringDtype):
            arr = np.empty(n + 1, dtype=object)
            arr[:n] = values.to_numpy(dtype=object)
            arr[n] = value
            data[col] = pd.array(arr, dtype=dtype)
            continue
        arr = np.empty(n + 1, dtype=dtype)
        arr[:n] = values.to_numpy()
        if dtype.kind == "M":
            value = pd.Timestamp(value).as_unit("ns").to_datetime64()
        arr[n] = value
        data[col] = arr
    return pd.DataFrame(data, copy=False)


def _with_string_symbol(df):
    if not isinstance(df["SYMBOL"].dtype, pd.StringDtype) or df["SYMBOL"].dtype.storage != pd.StringDtype().storage:
        df["SYMBOL"] = df["SYMBOL"].astype("string")
    return df


def _finish_position(df_position, dtypes):
    """Cast to `dtypes`, `SYMBOL` as "string", sorted by `DATE`, numbered 0..n-1.

    Always a new frame.  Steps that would change nothing are skipped: the
    frame is small but this runs every day.
    """
    if list(df_position.dtypes) == list(dtypes) and list(df_position.columns) == list(dtypes.index):
        df_position = df_position.copy()
    else:
        df_position = df_position.astype(dtypes)
    df_position = _with_string_symbol(df_position)
    if not df_position["DATE"].is_monotonic_increasing:
        # stable, so parcels of one date keep their order
        df_position = df_position.sort_values("DATE", kind="stable")
    index = df_position.index
    if not (isinstance(index, pd.RangeIndex) and index.start == 0 and index.step == 1):
        df_position = df_position.reset_index(drop=True)
    return df_position


# ---------------------------------------------------------------------------
# One trading day
# ---------------------------------------------------------------------------


@_native_args
def _backtest_update_stock_daily(
    date_dt: dt.date,
    symbol: str,
    order: int,
    price: int,
    df_result: pd.DataFrame,
    df_position: pd.DataFrame,
    init_cash: int,
    trade_close: bool,
    allow_loan: bool,
    broker_fee_percent: float,
    exchange_fee_percent: float,
    trade_tax_percent: float,
    slippage_tick: int,
    logger: logging.Logger,
) -> tuple[pd.DataFrame, pd.DataFrame]:
    broker_fee_percent = _as_double(broker_fee_percent)
    exchange_fee_percent = _as_double(exchange_fee_percent)
    trade_tax_percent = _as_double(trade_tax_percent)
    _check_exact("symbol", symbol, str)
    _check_exact("order", order, int)
    _check_exact("price", price, int)
    _check_exact("init_cash", init_cash, int)
    _check_exact("slippage_tick", slippage_tick, int)

    df_result_dtypes = df_result.dtypes
    df_position_dtypes = df_position.dtypes

    # holding before the day comes from the parcels
    if len(df_position) > 0:
        prev_position = _py(df_position["QTY"].sum())
        hist_sum = _py(df_position["HIST_VALUE"].sum())
        # an all-zero parcel frame values the holding at 0.0 instead of failing
        prev_avg_price = 0.0 if prev_position == 0 else float(hist_sum) / float(prev_position)
    else:
        prev_position = 0
        prev_avg_price = 0.0

    # cash and running totals come from the last result row
    has_result = len(df_result) > 0
    if has_result:
        prev_cash = _py(df_result["CASH"].iat[-1])
        prev_total_value = _py(df_result["TOTAL_VALUE"].iat[-1])
        prev_profit = _py(df_result["PROFIT"].iat[-1])
        prev_highwatermark = _py(df_result["HIGHWATERMARK"].iat[-1])
    else:
        prev_cash = init_cash
        prev_total_value = init_cash
        prev_profit = 0
        prev_highwatermark = None

    qty = order
    if trade_close:
        logger.info("정리 매매: 주문수량 무시하고 잔고 매도")
        qty = -prev_position

    position = prev_position + qty
    if position < 0:
        message = "공매도 금지 오류: 매도 수량이 현재 보유수량보다 큼"
        warnings.warn(message, TarnicNotAllowShort)
        logger.warning("[" + date_dt.strftime("%Y-%m-%d") + "] <TarnicNotAllowShort> " + message)
        qty = 0
        position = prev_position

    def calculate_cash():
        if qty > 0:
            trade_price = price + slippage_tick * ticksize(price)
        elif qty < 0:
            trade_price = price - slippage_tick * ticksize(price, up=False)
        else:
            trade_price = 0
        trade_amount = qty * trade_price
        broker_fee = int(math.ceil((abs(trade_amount) * broker_fee_percent) * 0.01))
        exchange_fee = int(math.ceil((abs(trade_amount) * exchange_fee_percent) * 0.01))
        fee = broker_fee + exchange_fee
        trade_tax = 0
        if qty < 0:
            trade_tax = int(math.ceil((abs(trade_amount) * trade_tax_percent) * 0.01))
        cashflow = -trade_amount - fee - trade_tax
        cash = prev_cash + cashflow
        return trade_price, fee, trade_tax, cashflow, cash

    trade_price, fee, trade_tax, cashflow, cash = calculate_cash()

    if cash < 0 and not allow_loan:
        message = "융자 금지 오류: 매매가능 현금 미보유"
        warnings.warn(message, TarnicNotAllowLoan)
        logger.warning("[" + date_dt.strftime("%Y-%m-%d") + "] <TarnicNotAllowLoan> " + message)
        qty = 0
        position = prev_position
        trade_price, fee, trade_tax, cashflow, cash = calculate_cash()

    date_ts = pd.Timestamp(date_dt)

    if qty == 0:
        avg_price = prev_avg_price
        real_profit = 0
        slippage = 0
    elif qty > 0:
        new_position_row = [
            date_ts,
            symbol,
            int(qty),
            int(trade_price),
            int(qty * trade_price),
            int(fee),
            True,
        ]
        # the new parcel goes first; the daily sort below puts it in date order
        df_position_new = pd.DataFrame([new_position_row], columns=df_position.columns)
        df_position = pd.concat([df_position_new, df_position])
        qty_col = df_position["QTY"].to_numpy()
        price_col = df_position["TRADE_PRICE"].to_numpy()
        avg_price = float(_py((qty_col * price_col).sum())) / float(_py(qty_col.sum()))
        real_profit = -fee
        slippage = abs((trade_price - price) * qty)
    else:
        # first in, first out: the oldest parcels are consumed first
        qty_remain = qty
        buy_value_list = []
        col_qty = df_position.columns.get_loc("QTY")
        col_hist = df_position.columns.get_loc("HIST_VALUE")
        col_fee = df_position.columns.get_loc("FEE")
        col_keep = df_position.columns.get_loc("NOT_DELETE")
        records = zip(df_position["QTY"].tolist(), df_position["TRADE_PRICE"].tolist(), df_position["FEE"].tolist())
        for k, (q_qty, q_trade_price, q_fee) in enumerate(records):
            if q_qty + qty_remain > 0:
                # partly sold: the parcel keeps the rest, its cost and fee shrink with it
                old_qty = q_qty
                cur_qty = old_qty + qty_remain
                df_position.iat[k, col_qty] = cur_qty
                df_position.iat[k, col_hist] = cur_qty * q_trade_price
                new_ratio = cur_qty / old_qty
                old_fee = q_fee
                df_position.iat[k, col_fee] = int(new_ratio * old_fee)
                buy_value_list.append(abs(qty_remain) * q_trade_price)
                break
            elif q_qty + qty_remain == 0:
                df_position.iat[k, col_keep] = False
                buy_value_list.append(abs(qty_remain) * q_trade_price)
                break
            else:
                df_position.iat[k, col_keep] = False
                qty_remain += q_qty
                buy_value_list.append(q_qty * q_trade_price)
        df_position = df_position[df_position["NOT_DELETE"].to_numpy(dtype=bool)]
        if len(df_position) > 0:
            qty_col = df_position["QTY"].to_numpy()
            price_col = df_position["TRADE_PRICE"].to_numpy()
            avg_price = float(_py((qty_col * price_col).sum())) / float(_py(qty_col.sum()))
        else:
            avg_price = 0.0
        buy_value = sum(buy_value_list)
        real_profit = cashflow - buy_value
        slippage = abs((price - trade_price) * qty)

    hist_value = int(position * avg_price)
    stock_value = position * price
    unreal_profit = stock_value - hist_value
    total_value = cash + stock_value
    value_change = total_value - prev_total_value
    if has_result:
        highwatermark = max(prev_highwatermark, total_value)
    else:
        # the first day can already stand above the starting cash
        highwatermark = max(init_cash, total_value)
    drawdown = highwatermark - total_value
    profit = prev_profit + value_change

    new_result_row = {
        "DATE": date_ts,
        "SYMBOL": symbol,
        "PRICE": price,
        "ORDER": order,
        "QTY": qty,
        "TRADE_PRICE": trade_price,
        "POSITION": position,
        "AVG_PRICE": avg_price,
        "FEE": fee,
        "TRADE_TAX": trade_tax,
        "SLIPPAGE": slippage,
        "CASHFLOW": cashflow,
        "CASH": cash,
        "HIST_VALUE": hist_value,
        "STOCK_VALUE": stock_value,
        "TOTAL_VALUE": total_value,
        "REAL_PROFIT": real_profit,
        "UNREAL_PROFIT": unreal_profit,
        "PROFIT": profit,
        "HIGHWATERMARK": highwatermark,
        "DRAWDOWN": drawdown,
    }
    df_result = _with_string_symbol(_append_result_row(df_result, new_result_row, df_result_dtypes))
    df_position = _finish_position(df_position, df_position_dtypes)

    logger.info(
        "[" + date_dt.strftime("%Y-%m-%d") + "] 종목: " + symbol
        + ", 주문전 보유수량: " + format(prev_position, "6,")
        + " 주문수량: " + format(order, "6,")
        + ", 매매수량: " + format(qty, "6,")
        + ", 주문후 보유수량: " + format(position, "6,")
    )
    return df_result, df_position


# ---------------------------------------------------------------------------
# Update up to a date
# ---------------------------------------------------------------------------


def _check_costs(broker_fee_percent, exchange_fee_percent, trade_tax_percent, slippage_tick):
    """The checks of the costs, before any work: each rate a number, not below 0 and finite; the
    slippage not below 0."""
    for rate, name in [
        (broker_fee_percent, "증권사 수수료율이"),
        (exchange_fee_percent, "유관기관 수수료율이"),
        (trade_tax_percent, "증권양도세율이"),
    ]:
        if math.isnan(rate):
            raise ValueError(name + " 숫자가 아님")
        if rate < 0:
            raise ValueError(name + " 음수")
        if math.isinf(rate):
            raise ValueError(name + " 무한대")
    if slippage_tick < 0:
        raise ValueError("슬리피지 호가단위 수가 음수")


@_native_args
def backtest_update_stock_daily(
    symbol: str,
    order: int = 0,
    date: DATE_IN = None,
    df_result: Optional[pd.DataFrame] = None,
    df_position: Optional[pd.DataFrame] = None,
    init_cash: int = 0,
    trade_close: bool = False,
    allow_loan: bool = False,
    broker_fee_percent: float = float(BACKTEST_BROKER_FEE_PERCENT),
    exchange_fee_percent: float = float(BACKTEST_EXCHANGE_FEE_PERCENT),
    trade_tax_percent: float = float(BACKTEST_TRADE_TAX_PERCENT),
    slippage_tick: int = BACKTEST_SLIPPAGE_TICK,
    use_notadj: bool = False,
    logger: Optional[logging.Logger] = None,
    logname: Optional[str] = None,
    logpath: Optional[str] = None,
    loglevel: Optional[int] = None,
    return_logger: Optional[bool] = False,
) -> tuple[pd.DataFrame, pd.DataFrame] | tuple[pd.DataFrame, pd.DataFrame, logging.Logger]:
    broker_fee_percent = _as_double(broker_fee_percent)
    exchange_fee_percent = _as_double(exchange_fee_percent)
    trade_tax_percent = _as_double(trade_tax_percent)
    _check_exact("symbol", symbol, str)
    _check_exact("order", order, int)
    _check_exact("init_cash", init_cash, int)
    _check_exact("slippage_tick", slippage_tick, int)
    _check_exact("logname", logname, str, allow_none=True)
    _check_exact("logpath", logpath, str, allow_none=True)
    _check_exact("loglevel", loglevel, int, allow_none=True)

    if logger is None:
        logger = get_logger(logname, logpath, loglevel)
    _check_costs(broker_fee_percent, exchange_fee_percent, trade_tax_percent, slippage_tick)

    date_dt = _date2dt(date)

    if df_result is None:
        df_result = EMPTY_DF_RESULT.copy()
    elif len(df_result) > 0:
        init_cash = calc_init_cash_from_df_result(df_result)
        if init_cash is not None and type(init_cash) is not int:
            raise TypeError("Expected %s, got %.200s" % ("int", _tp_name(type(init_cash))))

    if len(df_result) > 0:
        if df_result["DATE"].isna().any():
            raise ValueError("df_result의 DATE 열에 날짜가 없는 행이 있음")
        # the latest timestamp's date is the latest date, without a per-row conversion
        dt_last_result = pd.Timestamp(df_result["DATE"].max()).date()
        if dt_last_result >= date_dt:
            raise ValueError("date 값이 과거임")
    else:
        dt_last_result = None

    stock_symbols = _get_stock_symbols()
    if symbol not in stock_symbols:
        message = "존재하지 않는 주식 종목 단축코드: " + symbol
        warnings.warn(message, TarnicInvalidSymbol)
        logger.warning("[" + date_dt.strftime("%Y-%m-%d") + "] <TarnicInvalidSymbol> " + message)
        position_copy = None if df_position is None else df_position.copy()
        if return_logger:
            return df_result.copy(), position_copy, logger
        return df_result.copy(), position_copy

    if df_position is None:
        df_position = EMPTY_DF_POSITION.copy()

    if dt_last_result is None:
        df_close = daily_stock(symbol, date_dt, date_dt)
    else:
        df_close = daily_stock(symbol, dt_last_result, date_dt)
        # rows whose calendar date is after the last result date, i.e. from the next midnight on
        after_last = df_close["DATE"] >= pd.Timestamp(dt_last_result + dt.timedelta(days=1))
        df_close = df_close[after_last].reset_index(drop=True)
    if len(df_close) == 0:
        raise ValueError("해당 날짜의 주식 가격이 존재하지 않음")

    N = len(df_close) - 1
    df_result_updated = df_result.copy()
    df_position_updated = df_position.copy()
    target_text = date_dt.strftime("%Y-%m-%d")

    price_column = "CLOSE_NOTADJ" if use_notadj else "CLOSE"
    rows = zip(df_close.index, df_close["DATE"], df_close[price_column], df_close["CHG_TYPE"])
    for i, day, close, chg_type in rows:
        date_i_dt = pd.Timestamp(day).to_pydatetime().date()
        price_i = int(close)
        order_i = order if date_i_dt == date_dt else 0
        if (chg_type == 1 or chg_type == 6) and order_i > 0:
            message = "상한가 주식 종목 단축코드: " + symbol
            warnings.warn(message, TarnicUpperLimit)
            logger.warning("[" + target_text + "] <TarnicUpperLimit> " + message)
            order_i = 0
        if (chg_type == 4 or chg_type == 8) and order_i < 0:
            message = "하한가 주식 종목 단축코드: " + symbol
            warnings.warn(message, TarnicLowerLimit)
            logger.warning("[" + target_text + "] <TarnicLowerLimit> " + message)
            order_i = 0
        trade_close_i = True if (trade_close and i == N) else False
        df_result_updated, df_position_updated = _backtest_update_stock_daily(
            symbol=symbol,
            order=order_i,
            date_dt=date_i_dt,
            price=price_i,
            df_result=df_result_updated,
            df_position=df_position_updated,
            init_cash=init_cash,
            trade_close=trade_close_i,
            allow_loan=allow_loan,
            broker_fee_percent=broker_fee_percent,
            exchange_fee_percent=exchange_fee_percent,
            trade_tax_percent=trade_tax_percent,
            slippage_tick=slippage_tick,
            logger=logger,
        )

    if return_logger:
        return df_result_updated, df_position_updated, logger
    return df_result_updated, df_position_updated


# ---------------------------------------------------------------------------
# Full run over a date range
# ---------------------------------------------------------------------------

def _order_date_text(date):
    """The first or last order date as "%Y%m%d"; an order frame without any date has none."""
    if pd.isna(date):
        raise ValueError("주문 데이터프레임에 날짜가 없음: start_date와 end_date를 모두 입력해야 함")
    return date.strftime("%Y%m%d")


_ORDER_FUNC_PARAMS = [
    ("symbol", "order 함수의 첫번째 인수이름이 symbol 아님"),
    ("date", "order 함수의 두번째 인수이름이 date 아님"),
    ("df_result", "order 함수의 세번째 인수이름이 df_result 아님"),
    ("df_position", "order 함수의 네번째 인수이름이 df_position 아님"),
    ("logger", "order 함수의 다섯번째 인수이름이 logger 아님"),
]


def _run_shape(df_result, df_position, logger, return_position, return_logger):
    if return_position:
        if return_logger:
            return df_result, df_position, logger
        return df_result, df_position
    if return_logger:
        return df_result, logger
    return df_result


@_native_args
def backtest_stock_daily(
    symbol: str,
    order: Union[pd.DataFrame, Callable[[str, dt.date, pd.DataFrame, pd.DataFrame, logging.Logger], int]],
    start_date: DATE_IN = None,
    end_date: DATE_IN = None,
    init_cash: int = 0,
    close_on_end: bool = False,
    allow_loan: bool = False,
    broker_fee_percent: float = float(BACKTEST_BROKER_FEE_PERCENT),
    exchange_fee_percent: float = float(BACKTEST_EXCHANGE_FEE_PERCENT),
    trade_tax_percent: float = float(BACKTEST_TRADE_TAX_PERCENT),
    slippage_tick: int = BACKTEST_SLIPPAGE_TICK,
    return_position: bool = False,
    use_notadj: bool = False,
    logger: Optional[logging.Logger] = None,
    logname: Optional[str] = None,
    logpath: Optional[str] = None,
    loglevel: Optional[int] = None,
    return_logger: Optional[bool] = False,
) -> Union[
    pd.DataFrame,
    tuple[pd.DataFrame, pd.DataFrame],
    tuple[pd.DataFrame, logging.Logger],
    tuple[pd.DataFrame, pd.DataFrame, logging.Logger],
]:
    broker_fee_percent = _as_double(broker_fee_percent)
    exchange_fee_percent = _as_double(exchange_fee_percent)
    trade_tax_percent = _as_double(trade_tax_percent)
    _check_exact("symbol", symbol, str)
    _check_exact("init_cash", init_cash, int)
    _check_exact("slippage_tick", slippage_tick, int)
    _check_exact("logname", logname, str, allow_none=True)
    _check_exact("logpath", logpath, str, allow_none=True)
    _check_exact("loglevel", loglevel, int, allow_none=True)

    if logger is None:
        logger = get_logger(logname, logpath, loglevel)

    stock_symbols = _get_stock_symbols()
    if symbol not in stock_symbols:
        message = "존재하지 않는 주식 종목 단축코드: " + symbol
        warnings.warn(message, TarnicInvalidSymbol)
        # the run has no single date, so this line carries none
        logger.warning("<TarnicInvalidSymbol> " + message)
        return _run_shape(None, None, logger, return_position, return_logger)

    if init_cash < 0:
        raise ValueError("초기 현금이 음수")
    _check_costs(broker_fee_percent, exchange_fee_percent, trade_tax_percent, slippage_tick)

    df_result = EMPTY_DF_RESULT.copy()
    df_position = EMPTY_DF_POSITION.copy()

    def update(order_i, date_i_ts, trade_close, df_result, df_position):
        return backtest_update_stock_daily(
            symbol=symbol,
            order=order_i,
            date=date_i_ts,
            df_result=df_result,
            df_position=df_position,
            init_cash=init_cash,
            trade_close=trade_close,
            allow_loan=allow_loan,
            broker_fee_percent=broker_fee_percent,
            exchange_fee_percent=exchange_fee_percent,
            trade_tax_percent=trade_tax_percent,
            slippage_tick=slippage_tick,
            use_notadj=use_notadj,
            logger=logger,
        )

    if isinstance(order, pd.DataFrame):
        df_order = order.copy()
        if "DATE" not in df_order.columns:
            raise ValueError("날짜 열 'DATE' 없음")
        if "ORDER" not in df_order.columns:
            raise ValueError("수문수량 열 'ORDER' 없음")
        if not is_integer_dtype(df_order["ORDER"]):
            raise ValueError("주문수량 열 형식이 정수가 아님")
        if not is_datetime64_ns_dtype(df_order["DATE"]):
            try:
                df_order["DATE"] = pd.to_datetime(df_order["DATE"])
            except Exception:
                raise ValueError(
                    "날짜 열 형식이 datetime64[ns] 또는 to_datetime 함수로 변환가능한 문자열이 아님"
                )
        if df_order["DATE"].duplicated().any():
            raise ValueError("중복된 날짜가 존재")
        if (df_order["DATE"].dt.dayofweek >= 5).any():
            raise ValueError("주말인 날짜가 존재")
        if start_date is None:
            if not is_datetime64_ns_dtype(df_order["DATE"]):
                raise ValueError("start_date가 None이면 DATE열은 문자열 또는 datetime64[ns]형이어야 함")
            start = _order_date_text(df_order["DATE"].min())
        else:
            start = start_date
        if end_date is None:
            if not is_datetime64_ns_dtype(df_order["DATE"]):
                raise ValueError("end_date가 None이면 DATE열은 문자열 또는 datetime64[ns]형이어야 함")
            end = _order_date_text(df_order["DATE"].max())
        else:
            end = end_date

        df_close = daily_stock(symbol, start, end)[["DATE", "SYMBOL", "CLOSE"]]
        if len(df_close) == 0:
            raise ValueError("해당 날짜의 주식 가격이 존재하지 않음")
        start_date_ts = df_close["DATE"].iloc[0]
        end_date_ts = df_close["DATE"].iloc[-1]

        outside = (df_order["DATE"] < start_date_ts) | (df_order["DATE"] > end_date_ts)
        df_order = df_order[~outside]
        date_error = list(set(df_order["DATE"]) - set(df_close["DATE"]))
        if len(date_error) > 0:
            raise Exception("주문 데이터프레임에 주문 불가능 날자 포함")

        df = pd.merge(df_close, df_order, on="DATE", how="left").fillna(0)
        df["ORDER"] = df["ORDER"].astype("int64")
        df_start_date = df[df["DATE"] == start_date_ts]
        df_nonzero_order = df[df["ORDER"] != 0]
        df_end_date = df[df["DATE"] == end_date_ts]
        df = pd.concat([df_start_date, df_nonzero_order, df_end_date])
        df = df.drop_duplicates().reset_index(drop=True)

        for date_i_ts, order_value in zip(df["DATE"], df["ORDER"]):
            order_i = int(order_value)
            trade_close = True if (close_on_end and date_i_ts == end_date_ts) else False
            df_result, df_position = update(order_i, date_i_ts, trade_close, df_result, df_position)

    elif callable(order):
        params = inspect.signature(order).parameters
        params_name = list(params.keys())
        if len(params_name) < 5:
            raise ValueError("order 함수의 인수개수가 5 미만")
        for position, (name, message) in enumerate(_ORDER_FUNC_PARAMS):
            if params_name[position] != name:
                raise ValueError(message)
        trade_func = order
        if start_date is None or end_date is None:
            raise ValueError("주문정보가 함수인 경우 반드시 날짜 입력")
        start_date_dt = _date2dt(start_date)
        end_date_dt = _date2dt(end_date)
        if start_date_dt > end_date_dt:
            raise ValueError("시작일이 종료일보다 나중")

        df_price = daily_stock(symbol, start_date_dt, end_date_dt)
        date_range = df_price["DATE"]
        if len(date_range) == 0:
            raise ValueError("해당 날짜의 주식 가격이 존재하지 않음")
        end_date_dt_new = pd.Timestamp(date_range.iloc[-1]).to_pydatetime().date()
        if end_date_dt_new != end_date_dt:
            logger.info(
                "종료일 수정: " + end_date_dt.strftime("%Y-%m-%d")
                + " -> " + end_date_dt_new.strftime("%Y-%m-%d")
            )
            end_date_dt = end_date_dt_new

        for date_i_ts in date_range:
            date_i_dt = pd.Timestamp(date_i_ts).to_pydatetime().date()
            order_i = trade_func(symbol, date_i_dt, df_result, df_position, logger)
            trade_close = True if (close_on_end and date_i_dt == end_date_dt) else False
            df_result, df_position = update(order_i, date_i_ts, trade_close, df_result, df_position)
    else:
        raise ValueError("order 인수는 데이터프레임이나 함수이어야 함")

    return _run_shape(df_result, df_position, logger, return_position, return_logger)
