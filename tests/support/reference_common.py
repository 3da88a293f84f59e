"""What the two plain-Python reference models share.

`reference_backtest` (one stock) and `reference_portfolio` (several stocks on one cash account)
take from here the frame schema, the warning categories, the package functions, the argument
handling of the native functions, the cost checks, the warning and log lines and the steps of a
run; each keeps its own trading rules.

The package functions below are imported by each model into its own namespace and called through
that name, so tests replace them on the model module. Nothing in this file calls them.

Both models hand back the frames pandas 2 makes, whatever pandas runs: texts plain objects or
pandas' "string" of python storage (`STRING`), dates at nanoseconds. Frames made the way of pandas
3 (dates of another unit, texts of its str dtype) are taken as their pandas 2 equivalents
(`_plain_frame`); a date beyond the range of nanoseconds has none and is refused.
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
from typing import Union

import numpy as np
import pandas as pd
from pandas.api.types import is_integer_dtype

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


def _is_str_dtype(dtype):
    """pandas' str dtype (pandas 3's texts, pandas 2's with future.infer_string): the "string"
    dtype whose missing value is NaN."""
    return isinstance(dtype, pd.StringDtype) and isinstance(dtype.na_value, float)


def _object_labels(frame):
    """`frame` with its labels in an object Index, as pandas 2 makes them (pandas 3 infers its str
    dtype for labels that are texts): relabelled in place where they are of that dtype. A dict
    of frames has each relabelled; anything else is left as it is."""
    if isinstance(frame, dict):
        for value in frame.values():
            _object_labels(value)
    elif isinstance(frame, pd.DataFrame) and _is_str_dtype(frame.columns.dtype):
        frame.columns = frame.columns.astype(object)
    return frame


def _zero_frame(info, n, given=None):
    """`n` zero rows of a schema, `SYMBOL` plain text objects (empty texts) as pandas 2 holds the
    text field: pandas 3 would make it its str dtype. The columns in `given` (arrays of `n`
    values of the schema's dtypes) take the place of the zeros: the frame is made at once."""
    columns = {}
    for name, dtype in info:
        if given is not None and name in given:
            columns[name] = given[name]
        elif dtype is str:
            columns[name] = pd.Series([""] * n, dtype=object)
        else:
            columns[name] = np.zeros(n, dtype=dtype)
    return _object_labels(pd.DataFrame(columns))


def _texts(frame, text):
    """A column of `text` in every row of `frame`, plain text objects: a text set as a scalar, or
    as an array of texts, would be pandas 3's str dtype."""
    return pd.Series(text, index=frame.index, dtype=object)


def _schema_frame(n, **given):
    """`n` rows of the result schema: the `given` columns, zeros elsewhere."""
    return _zero_frame(DF_RESULT_INFO, n, given)


EMPTY_DF_RESULT = _schema_frame(0)
EMPTY_DF_POSITION = _zero_frame(DF_POSITION_INFO, 0)

# The dtype of `SYMBOL` in the frames a day update returns: pandas' "string" dtype as pandas 2
# makes it by default (python storage, pd.NA for a missing value), named in full so that another
# pandas' defaults (pandas 3's NaN-variant str dtype, the pyarrow storage) do not change it.
STRING = pd.StringDtype("python")

RESULT_COLUMNS = [name for name, _ in DF_RESULT_INFO]
POSITION_COLUMNS = [name for name, _ in DF_POSITION_INFO]

try:
    from tarnic.types import (
        DATE_IN, TarnicDuplicatedSymbolInPort, TarnicInvalidSymbol, TarnicLowerLimit, TarnicNotAllowLoan,
        TarnicNotAllowShort, TarnicUpperLimit, TarnicWarning,
    )
except ImportError:  # the package is not importable here: same names, local classes
    DATE_IN = Union[str, dt.date, dt.datetime, pd.Timestamp]

    class TarnicWarning(Warning):
        pass

    class TarnicInvalidSymbol(TarnicWarning):
        pass

    class TarnicNotAllowShort(TarnicWarning):
        pass

    class TarnicNotAllowLoan(TarnicWarning):
        pass

    class TarnicUpperLimit(TarnicWarning):
        pass

    class TarnicLowerLimit(TarnicWarning):
        pass

    class TarnicDuplicatedSymbolInPort(TarnicWarning):
        pass


# ---------------------------------------------------------------------------
# Package functions, imported into each model and looked up there at call time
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
    _check_log_args(logname, logpath, loglevel)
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


def _check_returned(value, expected, allow_none=False):
    """What a replaceable function handed back, checked as the native caller checks it."""
    if type(value) is expected or (allow_none and value is None):
        return
    raise TypeError("Expected %s, got %.200s" % (expected.__name__, _tp_name(type(value))))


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


def _as_rates(broker_fee_percent, exchange_fee_percent, trade_tax_percent):
    """The three cost rates, converted first and in this order as the native parser does."""
    return _as_double(broker_fee_percent), _as_double(exchange_fee_percent), _as_double(trade_tax_percent)


def _check_log_args(logname, logpath, loglevel):
    _check_exact("logname", logname, str, allow_none=True)
    _check_exact("logpath", logpath, str, allow_none=True)
    _check_exact("loglevel", loglevel, int, allow_none=True)


def _check_account_args(init_cash, slippage_tick, logname, logpath, loglevel):
    """The type checks that close those of every public entry point, in the native order."""
    _check_exact("init_cash", init_cash, int)
    _check_exact("slippage_tick", slippage_tick, int)
    _check_log_args(logname, logpath, loglevel)


# ---------------------------------------------------------------------------
# Costs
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


def _check_run_costs(init_cash, broker_fee_percent, exchange_fee_percent, trade_tax_percent, slippage_tick):
    """A run's starting cash, then its costs."""
    if init_cash < 0:
        raise ValueError("초기 현금이 음수")
    _check_costs(broker_fee_percent, exchange_fee_percent, trade_tax_percent, slippage_tick)


# ---------------------------------------------------------------------------
# Warnings and log lines
# ---------------------------------------------------------------------------

UNKNOWN_SYMBOL = "존재하지 않는 주식 종목 단축코드: "
NOT_ALLOW_LOAN = "융자 금지 오류: 매매가능 현금 미보유"
NO_PRICE = "해당 날짜의 주식 가격이 존재하지 않음"


def _iso(day):
    return day.strftime("%Y-%m-%d")


def _day_head(day):
    """The "[YYYY-MM-DD] " that starts a log line about one day."""
    return "[" + _iso(day) + "] "


def _warn(logger, message, category, head=""):
    """A warning of `category` and its log line: `head` (a dated "[...] " or nothing), the
    category's name in angle brackets, the message."""
    warnings.warn(message, category)
    if logger is not None:
        logger.warning(head + "<" + category.__name__ + "> " + message)


# ---------------------------------------------------------------------------
# Steps of a full run
# ---------------------------------------------------------------------------

_ORDINALS = ("첫번째", "두번째", "세번째", "네번째", "다섯번째")


def _check_order_func(func, names):
    """An order function takes at least these parameters, first and in this order."""
    params_name = list(inspect.signature(func).parameters.keys())
    if len(params_name) < len(names):
        raise ValueError("order 함수의 인수개수가 %d 미만" % len(names))
    for ordinal, found, name in zip(_ORDINALS, params_name, names):
        if found != name:
            raise ValueError("order 함수의 " + ordinal + " 인수이름이 " + name + " 아님")


_ORDER_COLUMN_MISSING = {
    "DATE": "날짜 열 'DATE' 없음",
    "SYMBOL": "종목코드 열 'SYMBOL' 없음",
    "ORDER": "수문수량 열 'ORDER' 없음",
}
DATE_FORMAT = "날짜 열 형식이 datetime64[ns] 또는 to_datetime 함수로 변환가능한 문자열이 아님"


def _check_order_columns(df_order, names):
    """The order frame has these columns, and whole-number orders."""
    for name in names:
        if name not in df_order.columns:
            raise ValueError(_ORDER_COLUMN_MISSING[name])
    if not is_integer_dtype(df_order["ORDER"]):
        raise ValueError("주문수량 열 형식이 정수가 아님")


def _check_weekdays(dates):
    if (dates.dt.day_of_week >= 5).any():
        raise ValueError("주말인 날짜가 존재")


DATE_RANGE = "날짜 열 'DATE'에 datetime64[ns] 범위 밖의 날짜 포함"


def _dates_in_ns(dates):
    """A datetime Series of any unit at nanoseconds, converted exactly (the dates pandas 2 makes;
    pandas 3 makes other units); a date beyond their range is refused. Other Series as they are."""
    dtype = dates.dtype
    if isinstance(dtype, pd.DatetimeTZDtype):
        unit = dtype.unit
    elif isinstance(dtype, np.dtype) and dtype.kind == "M":
        unit = np.datetime_data(dtype)[0]
    else:
        return dates
    if unit == "ns":
        return dates
    try:
        return dates.dt.as_unit("ns")
    except (OverflowError, ValueError):
        raise ValueError(DATE_RANGE)


TIME_ZONE = "날짜 열 'DATE'에 시간대 포함"


def _order_dates(dates):
    """The DATE column of an order frame, its texts parsed, as the runs take it. Orders are placed
    on days: dates in a time zone (pandas' or pyarrow's) would match no day of the calendar and are
    refused; pyarrow's timestamps without one are taken as numpy's datetime64[ns], as dates of any
    unit are. Other Series as they are."""
    dtype = dates.dtype
    if isinstance(dtype, pd.DatetimeTZDtype):
        raise ValueError(TIME_ZONE)
    if not (isinstance(dtype, pd.ArrowDtype) and dtype.kind == "M"):
        return dates
    if dtype.pyarrow_dtype.tz is not None:
        raise ValueError(TIME_ZONE)
    return _dates_in_ns(dates.astype(f"datetime64[{dtype.pyarrow_dtype.unit}]"))


_NANOSECONDS = np.dtype("datetime64[ns]")


def _plain_frame(frame):
    """The frame as pandas 2 makes it: its `DATE` column at nanoseconds, its columns of the str
    dtype plain text objects; a shallow copy where a column changes, else the frame itself."""
    copy = None
    for i, (name, dtype) in enumerate(zip(frame.columns, frame.dtypes)):
        if _is_str_dtype(dtype):
            values = frame.iloc[:, i].astype(object)
        elif isinstance(name, str) and name == "DATE":
            if dtype == _NANOSECONDS:
                continue
            dates = frame.iloc[:, i]
            values = _dates_in_ns(dates)
            if values is dates:
                continue
        else:
            continue
        if copy is None:
            copy = frame.copy(deep=False)
        copy.isetitem(i, values)
    return frame if copy is None else copy


def _ns_values(elements, label):
    """numpy datetime64 values at nanoseconds as int64, converted exactly: numpy's own conversion
    wraps a date beyond their range around to another date."""
    given = np.array(elements)
    ns = given.astype("datetime64[ns]")
    if given.dtype != ns.dtype and not np.array_equal(ns.astype(given.dtype).view("i8"), given.view("i8")):
        raise ValueError("column '%s' holds a date outside the range of datetime64[ns]" % label)
    return ns.view("i8")


def _edge_date_type_error(argument):
    """Without `argument` the run takes that date from the order frame, which needs dates for it."""
    return ValueError(argument + "가 None이면 DATE열은 문자열 또는 datetime64[ns]형이어야 함")


def _run_range(start_date, end_date, to_date):
    """The first and last day of a run driven by an order function, converted by `to_date` (the
    model's `_date2dt`)."""
    if start_date is None or end_date is None:
        raise ValueError("주문정보가 함수인 경우 반드시 날짜 입력")
    start_date_dt = to_date(start_date)
    end_date_dt = to_date(end_date)
    if start_date_dt > end_date_dt:
        raise ValueError("시작일이 종료일보다 나중")
    return start_date_dt, end_date_dt


def _last_trading_day(dates, end_date_dt, logger):
    """The run ends on its last trading day; a change of the end date is logged."""
    end_date_dt_new = pd.Timestamp(dates.iloc[-1]).to_pydatetime().date()
    if end_date_dt_new == end_date_dt:
        return end_date_dt
    logger.info("종료일 수정: " + _iso(end_date_dt) + " -> " + _iso(end_date_dt_new))
    return end_date_dt_new


def _closes_on(day, last_day, close_on_end):
    """Whether the run closes its positions on `day`."""
    return True if (close_on_end and day == last_day) else False


def _run_shape(result, position, logger, return_position, return_logger):
    result, position = _object_labels(result), _object_labels(position)
    if return_position:
        if return_logger:
            return result, position, logger
        return result, position
    if return_logger:
        return result, logger
    return result
