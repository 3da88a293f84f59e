"""Plain-Python reference of the portfolio daily backtest.

The native module `tarnic.analysis.stock.backtest.portfolio` is checked against this file in
randomized tests and timed against it in benchmarks. It is written for readability: pandas
wherever frames are built, one Python loop per day, and the same four functions with the same
parameters as the native ones (`interpolate_df_result`, `calc_df_result_total`,
`backtest_update_stock_port_daily`, `backtest_stock_port_daily`).

Every stock is stepped by the single-stock reference model, `backtest_update_stock_daily` of
`reference_backtest`, always with starting cash 0 and loans allowed; the shared cash account,
its refusals, the common calendar and the total frame belong to this file. What both models share
lives in `reference_common`.

Platform functions are looked up through module-level names at call time, so tests can
monkeypatch `daily_stock`, `_get_stock_symbols`, `_date2dt`, `calc_init_cash_from_df_result`,
`get_logger` and `backtest_update_stock_daily` here (the single-stock model looks up its own).

Beyond the plain rules, the model holds these choices:
- The closing day of a run (`close_on_end`) closes the whole portfolio: after the ordered stocks,
  every other stock of the state is stepped with order 0. The day update called on its own with
  `trade_close` closes the stocks it steps: the ordered ones, or every held stock on a day without
  orders.
- The shared-cash test uses the truth value of `allow_loan`.
- A held stock that is not ordered on a day and has no price on it (a trading halt) is not
  stepped; the filling carries it forward that day and reports the missing close.
- Filling never values a holding at 0 for want of a price: a carried-forward row without a close
  takes the previous row's price, with a warning; only the price lookup's own errors are caught.
- A position that falls to 0 while filling gives `AVG_PRICE` 0.0; a date missing inside a frame
  is inserted at its date position, carried from the row before it; filled rows are priced with
  the close the stepped rows use (`use_notadj`).
- One-row totals follow the result schema; an empty calendar is a `ValueError`; order-frame rows
  on weekdays without trading are logged; the order frame's `DATE` is brought to
  datetime64[ns]; codes are written into messages with `str()`.
"""

from __future__ import annotations

import bisect
import datetime as dt
import logging
from collections import Counter
from functools import reduce
from typing import Any, Callable, Iterable, Optional, Union, cast

import numpy as np
import pandas as pd
from pandas.api.types import is_datetime64_ns_dtype, is_string_dtype

from .reference_common import (
    BACKTEST_BROKER_FEE_PERCENT, BACKTEST_EXCHANGE_FEE_PERCENT, BACKTEST_SLIPPAGE_TICK,
    BACKTEST_TRADE_TAX_PERCENT, DATE_FORMAT, DATE_IN, EMPTY_DF_POSITION, EMPTY_DF_RESULT,
    NOT_ALLOW_LOAN, NO_PRICE, RESULT_COLUMNS, TarnicDuplicatedSymbolInPort, TarnicInvalidSymbol,
    TarnicNotAllowLoan, TarnicWarning, UNKNOWN_SYMBOL, _as_rates, _check_account_args, _check_costs,
    _check_exact, _check_order_columns, _check_order_func, _check_returned, _check_run_costs,
    _check_weekdays, _closes_on, _dates_in_ns, _day_head, _edge_date_type_error, _last_trading_day,
    _native_args, _ns_values, _object_labels, _order_dates, _plain_frame, _py, _run_range, _run_shape, _schema_frame, _texts, _warn,
)
# the package functions and the single-stock day update, looked up here at call time so tests can
# replace them here
from .reference_backtest import backtest_update_stock_daily
from .reference_common import (
    _date2dt, _get_stock_symbols, calc_init_cash_from_df_result, daily_stock, get_logger,
)

TOTAL = "TOTAL"
# The portfolio calendar is the trading days of this stock.
SYMBOL_MAGIC = "005930"
TOTAL_COLS = [
    "POSITION", "FEE", "TRADE_TAX", "SLIPPAGE", "CASHFLOW", "CASH", "HIST_VALUE", "STOCK_VALUE",
    "TOTAL_VALUE", "REAL_PROFIT", "UNREAL_PROFIT", "PROFIT",
]

NO_CLOSE = "종가 없음, 직전 종가로 평가: "
LOOKUP_FAILED = "종가 조회 실패, 직전 종가로 평가: "
NO_TRADING_DAY = "거래일이 아닌 날짜의 주문 무시: "
EMPTY_CALENDAR = "백테스트 기간에 거래일이 존재하지 않음"
NO_ORDER_DATE = "주문 데이터프레임에 유효한 날짜가 없음"

# ---------------------------------------------------------------------------
# Filling a result frame to the calendar
# ---------------------------------------------------------------------------

# the dtype of each column of the result schema, texts plain objects
_RESULT_DTYPES = dict(EMPTY_DF_RESULT.dtypes)


def _is_lookup_error(error):
    """The errors with which a price request fails: the service's refusal (a plain Exception),
    a bad or unknown answer (ValueError) and the transport's errors (OSError). Anything else is
    a fault in the code and is not caught."""
    return isinstance(error, (ValueError, OSError)) or type(error) is Exception


def _bind_interpolate(df_result, df_position, dates):
    return df_result, df_position, dates


_bind_interpolate.__name__ = "interpolate_df_result"
_bind_interpolate = _native_args(_bind_interpolate)


_INT64 = np.dtype(np.int64)
_FLOAT64 = np.dtype(np.float64)


def _column(values, dtype):
    """The values as a column of `dtype`: a Series of that dtype, which refuses what does not fit
    with pandas' own errors (an array of texts would become pandas 3's str dtype). Python numbers
    that fit (the values of a frame of the schema) go straight into a numpy array, the same
    column at a fraction of the cost."""
    if dtype == _INT64 and all(type(v) is int and -(2**63) <= v < 2**63 for v in values):
        return np.array(values, dtype=dtype)
    if dtype == _FLOAT64 and all(type(v) is float for v in values):
        return np.array(values, dtype=dtype)
    return pd.Series(values, dtype=dtype)


def _dates_to_fill(dates, min_date, frame_ns):
    """(position in `dates`, midnight of its day in ns) of every element earlier than the frame's
    first date or whose day the frame lacks, in list order."""
    if dates and all(type(element) is np.datetime64 for element in dates):
        # the day update's calendar: all elements at once
        elements = _ns_values(dates, "dates").view("datetime64[ns]")
        midnights = elements.astype("datetime64[D]").astype("datetime64[ns]")
        todo = (elements < min_date.to_datetime64()) | ~np.isin(midnights.view("i8"), frame_ns)
        return [(k, int(midnights[k].view("i8"))) for k in np.flatnonzero(todo)]
    present = set(frame_ns.tolist())
    out = []
    for k, element in enumerate(dates):
        date_ns = pd.Timestamp(_date2dt(element)).as_unit("ns").value
        if element < min_date or date_ns not in present:
            out.append((k, date_ns))
    return out


def _day_range(dates):
    """The first and the last day of the list, as dates."""
    if all(type(element) is np.datetime64 for element in dates):
        elements = _ns_values(dates, "dates").view("datetime64[ns]")
        return _date2dt(elements.min()), _date2dt(elements.max())
    days = [_date2dt(element) for element in dates]
    return min(days), max(days)


def interpolate_df_result(*args, use_notadj=False, **kwargs) -> pd.DataFrame:
    """`df_result` with one row for every date of `dates` (keyword-only: `use_notadj`). Called on
    its own it has no logger: what it reports goes out as warnings alone."""
    df_result, df_position, dates = _bind_interpolate(*args, **kwargs)
    _check_exact("dates", dates, list)
    if dates and all(type(element) is np.datetime64 for element in dates):
        # read at once, at nanoseconds
        _ns_values(dates, "dates")
    for element in dates:
        if element is pd.NaT or (type(element) is np.datetime64 and np.isnat(element)):
            raise ValueError("dates에 날짜가 없는 항목이 있음")
    return _object_labels(_fill_to_calendar(df_result, df_position, dates, use_notadj, None))


_OWN_INTERPOLATE = interpolate_df_result


def _fill_to_calendar(df_result, df_position, dates, use_notadj, logger):
    """The filling, its warnings also logged when the day update gives its `logger`."""
    # the elements as they stand now: a date conversion or a comparison may change the caller's list
    dates = list(dates)

    if len(df_result["SYMBOL"].unique()) > 1:
        raise ValueError("not unique symbol")
    # the first row by position: a frame with other labels is read like any other
    symbol = df_result["SYMBOL"].iloc[0]
    symbol_text = str(symbol)
    min_date = df_result["DATE"].min()
    # made the way of pandas 3 (dates of another unit, texts of the str dtype), the frame is filled
    # as its pandas 2 equivalent
    df_result = _plain_frame(df_result)
    frame_ns = df_result["DATE"].to_numpy().astype("datetime64[ns]").view("i8")

    todo = _dates_to_fill(dates, min_date, frame_ns)
    if not todo:
        return df_result.reset_index(drop=True)

    closes = {}
    lookup_failed = False
    start_date, end_date = _day_range(dates)
    try:
        df_price = daily_stock(symbol, start_date, end_date)
    except Exception as error:
        if not _is_lookup_error(error):
            raise
        lookup_failed = True
        detail = " (" + type(error).__name__ + ": " + str(error) + ")"
        _warn(logger, LOOKUP_FAILED + symbol_text + detail, TarnicWarning)
    else:
        price_column = "CLOSE_NOTADJ" if use_notadj else "CLOSE"
        price_ns = df_price["DATE"].to_numpy().astype("datetime64[ns]").view("i8").tolist()
        for day, close in zip(price_ns, df_price[price_column]):
            # the first row of a date counts; a missing close is no close
            if not pd.isna(close):
                closes.setdefault(day, int(close))

    # The frame as it grows: rows are either ("frame", position) or ("added", values).
    entry_dates = frame_ns.tolist()
    entries = [("frame", i) for i in range(len(entry_dates))]
    present = set(entry_dates)
    ascending = bool(np.all(frame_ns[1:] > frame_ns[:-1]))
    columns = {
        name: df_result[name].tolist()
        for name in ("PRICE", "POSITION", "AVG_PRICE", "CASH", "HIST_VALUE", "TOTAL_VALUE", "PROFIT", "HIGHWATERMARK")
    }
    added = []
    n_zero = 0

    def value(entry, name):
        kind, ref = entry
        return columns[name][ref] if kind == "frame" else added[ref][name]

    def result_row(date_ns, **values):
        """A row of the result schema on that date: the given values, 0 elsewhere."""
        row = dict.fromkeys(RESULT_COLUMNS, 0)
        row.update(DATE=pd.Timestamp(date_ns), SYMBOL=symbol, **values)
        return row

    def zero_row(date_ns):
        return result_row(date_ns, AVG_PRICE=0.0, PRICE=closes.get(date_ns, 0))

    position_now = int(_py(df_position["QTY"].sum())) if len(df_position) else 0

    for k, date_ns in todo:
        if dates[k] < min_date:
            added.append(zero_row(date_ns))
            entries.insert(n_zero, ("added", len(added) - 1))
            entry_dates.insert(n_zero, date_ns)
            n_zero += 1
            continue
        if date_ns in present:
            continue
        # the row goes before the first later row (after every row when none is later)
        if ascending:
            at = bisect.bisect_right(entry_dates, date_ns)
        else:
            at = next((i for i, d in enumerate(entry_dates) if d > date_ns), len(entry_dates))
        if at == 0:
            row = zero_row(date_ns)
        else:
            last = entries[at - 1]
            old_position = _py(value(last, "POSITION"))
            # after the last row the holding comes from the lots (a split shows there);
            # inside the frame it is the holding of the row before
            position = position_now if at == len(entries) else old_position
            if old_position == 0:
                avg_price = 0.0
            else:
                ratio = position / old_position
                avg_price = 0.0 if ratio == 0 else _py(value(last, "AVG_PRICE")) / ratio
            if date_ns in closes:
                price = closes[date_ns]
            else:
                price = _py(value(last, "PRICE"))
                if not lookup_failed:
                    _warn(logger, NO_CLOSE + symbol_text, TarnicWarning, _day_head(pd.Timestamp(date_ns)))
            cash = _py(value(last, "CASH"))
            hist_value = _py(value(last, "HIST_VALUE"))
            stock_value = price * position
            total_value = cash + stock_value
            value_change = total_value - _py(value(last, "TOTAL_VALUE"))
            highwatermark = max(total_value, _py(value(last, "HIGHWATERMARK")))
            row = result_row(
                date_ns, PRICE=price, POSITION=position, AVG_PRICE=avg_price, CASH=cash, HIST_VALUE=hist_value,
                STOCK_VALUE=stock_value, TOTAL_VALUE=total_value,
                UNREAL_PROFIT=stock_value - hist_value, PROFIT=_py(value(last, "PROFIT")) + value_change,
                HIGHWATERMARK=highwatermark, DRAWDOWN=highwatermark - total_value,
            )
        added.append(row)
        entries.insert(at, ("added", len(added) - 1))
        entry_dates.insert(at, date_ns)
        present.add(date_ns)

    # the added rows are rows of the result schema (SYMBOL plain text), joined after the frame as
    # pandas joins frames (columns by name, the dtypes they have in common), then put in their
    # places
    rows_columns = {}
    for name, dtype in _RESULT_DTYPES.items():
        values = [row[name] for row in added]
        if name == "DATE":
            rows_columns[name] = pd.DatetimeIndex(values).as_unit("ns")
        else:
            rows_columns[name] = _column(values, dtype)
    rows_frame = _object_labels(pd.DataFrame(rows_columns))
    frame = pd.concat([df_result.reset_index(drop=True), rows_frame], ignore_index=True)
    n = len(df_result)
    order = [ref if kind == "frame" else n + ref for kind, ref in entries]
    if order != list(range(len(order))):
        frame = frame.take(order).reset_index(drop=True)
    return frame


# ---------------------------------------------------------------------------
# Portfolio total frame
# ---------------------------------------------------------------------------


def _on_one_calendar(frames, dates):
    calendar = np.array(dates, dtype="datetime64[ns]")
    for frame in frames:
        if not np.array_equal(frame["DATE"].to_numpy(), calendar):
            return False
        dtypes = frame.dtypes
        if any(dtypes[cname] != np.int64 for cname in TOTAL_COLS):
            return False
    return True


@_native_args
def calc_df_result_total(dict_df_result: dict[str, pd.DataFrame], init_cash: int) -> pd.DataFrame:
    _check_exact("dict_df_result", dict_df_result, dict)
    _check_exact("init_cash", init_cash, int)

    def add_list_timestamp(x: Iterable[Any], y: Iterable[Any]) -> Iterable[Any]:
        return cast(list, x) + cast(list, y)

    dict_df_result_ex_total = dict(dict_df_result)
    dict_df_result_ex_total.pop(TOTAL, None)
    if not dict_df_result_ex_total:
        # nothing to add up: a total frame without rows
        return _schema_frame(0)
    for code, frame in dict_df_result_ex_total.items():
        if frame["DATE"].isna().any():
            raise ValueError("df_result의 DATE 열에 날짜가 없는 행이 있음: " + str(code))
    # made the way of pandas 3 (dates of another unit), the frames are added up as their pandas 2
    # equivalents
    dict_df_result_ex_total = {code: _plain_frame(frame) for code, frame in dict_df_result_ex_total.items()}
    date_columns = [frame["DATE"] for frame in dict_df_result_ex_total.values()]
    if all(column.dtype == np.dtype("datetime64[ns]") for column in date_columns):
        # the same days as below, read at once
        dates = np.unique(np.concatenate([column.to_numpy() for column in date_columns]))
    else:
        list_dates = [column.to_list() for column in date_columns]
        dates = sorted(set(reduce(add_list_timestamp, list_dates)))

    frames = list(dict_df_result_ex_total.values())
    if _on_one_calendar(frames, dates):
        # every frame holds every date in order, in int64: the sums are plain column sums, put in
        # the frame as it is made
        sums = sum(frame[TOTAL_COLS].to_numpy() for frame in frames)  # a row per date, a column per name
        symbol = pd.Series(TOTAL, index=pd.RangeIndex(len(dates)), dtype=object)
        total = _schema_frame(len(dates), SYMBOL=symbol, DATE=dates, **dict(zip(TOTAL_COLS, sums.T)))
    else:
        total = _schema_frame(len(dates))
        total["SYMBOL"] = _texts(total, TOTAL)
        total["DATE"] = dates
        # by date: a date a frame lacks counts 0 for it (and makes the sums floats)
        total = total.set_index("DATE", drop=False)
        indexed = [frame.set_index("DATE") for frame in frames]
        for cname in TOTAL_COLS:
            total[cname] = reduce(lambda x, y: x.add(y, fill_value=0), [frame[cname] for frame in indexed])
        total = total.reset_index(drop=True)
    total["CASH"] = total["CASH"] + init_cash
    total["TOTAL_VALUE"] = total["TOTAL_VALUE"] + init_cash
    total_values = pd.Series([init_cash] + total["TOTAL_VALUE"].tolist())
    total["HIGHWATERMARK"] = total_values.cummax().to_numpy()[1:]
    total["DRAWDOWN"] = total["HIGHWATERMARK"] - total["TOTAL_VALUE"]
    return _object_labels(total)


# ---------------------------------------------------------------------------
# Portfolio day update
# ---------------------------------------------------------------------------


def _known_codes_only(entries, logger, head=""):
    """The (code, quantity) pairs whose code is a stock code, in order; every other one is warned
    about."""
    stock_symbols = _get_stock_symbols()
    known = []
    for entry in entries:
        code, _quantity = entry
        if code in stock_symbols:
            known.append(entry)
        else:
            _warn(logger, UNKNOWN_SYMBOL + str(code), TarnicInvalidSymbol, head)
    return known


def _has_rows(dict_df_result, key):
    return key in dict_df_result and len(dict_df_result[key]) > 0


def _one_row_total(date_dt, cash):
    row = _schema_frame(1)
    row["SYMBOL"] = _texts(row, TOTAL)
    row["DATE"] = pd.Timestamp(date_dt).as_unit("ns")
    for name in ("CASH", "TOTAL_VALUE", "HIGHWATERMARK"):
        row[name] = cash
    return row


@_native_args
def backtest_update_stock_port_daily(
    symbols_and_orders: list[tuple[str, int]],
    date: DATE_IN,
    dict_df_result: Optional[dict[str, pd.DataFrame]] = None,
    dict_df_position: Optional[dict[str, pd.DataFrame]] = None,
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
) -> tuple[dict[str, pd.DataFrame], dict[str, pd.DataFrame]] | tuple[
    dict[str, pd.DataFrame], dict[str, pd.DataFrame], logging.Logger
]:
    broker_fee_percent, exchange_fee_percent, trade_tax_percent = _as_rates(
        broker_fee_percent, exchange_fee_percent, trade_tax_percent
    )
    _check_exact("symbols_and_orders", symbols_and_orders, list)
    _check_exact("dict_df_result", dict_df_result, dict, allow_none=True)
    _check_exact("dict_df_position", dict_df_position, dict, allow_none=True)
    _check_account_args(init_cash, slippage_tick, logname, logpath, loglevel)
    _check_costs(broker_fee_percent, exchange_fee_percent, trade_tax_percent, slippage_tick)
    return _port_day(
        False, symbols_and_orders, date, dict_df_result, dict_df_position, init_cash, trade_close, allow_loan,
        broker_fee_percent, exchange_fee_percent, trade_tax_percent, slippage_tick, use_notadj, logger, logname,
        logpath, loglevel, return_logger,
    )


_OWN_UPDATE = backtest_update_stock_port_daily


def _port_day(
    close_held, symbols_and_orders, date, dict_df_result, dict_df_position, init_cash, trade_close, allow_loan,
    broker_fee_percent, exchange_fee_percent, trade_tax_percent, slippage_tick, use_notadj, logger, logname,
    logpath, loglevel, return_logger,
):
    """One portfolio day on checked arguments; with `close_held` (the closing day of a run)
    `trade_close` reaches every held stock, not only the ordered ones."""
    if logger is None:
        logger = get_logger(logname, logpath, loglevel)
    date_dt = _date2dt(date)
    day_head = _day_head(date_dt)

    # sells first, then buys, each in the caller's order; zero and NaN quantities drop out
    sell_list, buy_list = [], []
    for entry in symbols_and_orders:
        quantity = entry[1]
        if quantity > 0:
            buy_list.append(entry)
        elif quantity < 0:
            sell_list.append(entry)
    order_list = sell_list + buy_list

    order_list = _known_codes_only(order_list, logger)

    if order_list:
        counts = Counter(code for code, _quantity in order_list)
        duplicated_symbols = []
        for code, count in counts.items():
            if count > 1:
                _warn(logger, "중복된 주식 종목 단축코드: " + str(code), TarnicDuplicatedSymbolInPort)
                duplicated_symbols.append(code)
        order_list = [entry for entry in order_list if entry[0] not in duplicated_symbols]

    if dict_df_result is None:
        dict_df_result = {}
    elif _has_rows(dict_df_result, TOTAL):
        init_cash = calc_init_cash_from_df_result(dict_df_result[TOTAL])
        _check_returned(init_cash, int, allow_none=True)
    if dict_df_position is None:
        dict_df_position = {}
    dict_df_result_updated = dict(dict_df_result)
    dict_df_position_updated = dict(dict_df_position)
    cur_cash = _py(dict_df_result[TOTAL]["CASH"].iloc[-1]) if _has_rows(dict_df_result, TOTAL) else init_cash

    def step(code, order, df_result, df_position):
        return backtest_update_stock_daily(
            symbol=code,
            order=order,
            date=date_dt,
            df_result=df_result,
            df_position=df_position,
            init_cash=0,
            trade_close=trade_close,
            allow_loan=True,
            broker_fee_percent=broker_fee_percent,
            exchange_fee_percent=exchange_fee_percent,
            trade_tax_percent=trade_tax_percent,
            slippage_tick=slippage_tick,
            use_notadj=use_notadj,
            logger=logger,
        )

    def store(code, df_result, df_position):
        if df_result is not None:
            dict_df_result_updated[code] = df_result
        if df_position is not None:
            dict_df_position_updated[code] = df_position

    halted = []

    def step_held(code):
        """A held stock brought to the day without an order; without a price that day (a
        trading halt) it is left to the filling, which carries it forward."""
        try:
            df_result, df_position = step(code, 0, dict_df_result[code], dict_df_position.get(code))
        except ValueError as error:
            if error.args != (NO_PRICE,):
                raise
            halted.append(code)
            return
        store(code, df_result, df_position)

    held = [code for code in dict_df_result if code != TOTAL]
    if not order_list:
        for code in held:
            step_held(code)
    else:
        ordered = set()
        for code, quantity in order_list:
            if type(quantity) is int:
                order = quantity
            else:
                try:
                    order = int(quantity)
                except Exception:
                    raise ValueError("주문수량 오류: " + str(quantity))
            df_result = dict_df_result[code] if code in dict_df_result else EMPTY_DF_RESULT.copy()
            df_position = dict_df_position[code] if code in dict_df_position else EMPTY_DF_POSITION.copy()
            df_result_new, df_position_new = step(code, order, df_result, df_position)
            cur_cashflow = _py(df_result_new["CASHFLOW"].iloc[-1])
            if cur_cash + cur_cashflow < 0 and not allow_loan:
                _warn(logger, NOT_ALLOW_LOAN, TarnicNotAllowLoan, day_head)
                logger.info("재계산")
                df_result_new, df_position_new = step(code, 0, df_result, df_position)
                cur_cashflow = 0
            cur_cash = cur_cash + cur_cashflow
            store(code, df_result_new, df_position_new)
            ordered.add(code)
        if close_held:
            # the last day of a run that closes on its end closes the whole portfolio, not only
            # the stocks ordered on it
            for code in held:
                if code not in ordered:
                    step_held(code)

    # as nanoseconds: numpy datetime64 scalars are not hashed (numpy 2.2 leaks a little memory on
    # every hash of one)
    days_ns = set()
    for frame in dict_df_result_updated.values():
        if frame is not None:
            days_ns.update(frame["DATE"].to_numpy().astype("datetime64[ns]").view("i8").tolist())
    if halted:
        days_ns.add(pd.Timestamp(date_dt).as_unit("ns").value)
    dates = list(np.array(sorted(days_ns), dtype=np.int64).view("datetime64[ns]"))

    dict_df_result_updated2 = {}
    if dates:
        for code, frame in dict_df_result_updated.items():
            if code == TOTAL:
                continue
            df_position = dict_df_position_updated.get(code)
            if df_position is None:
                df_position = EMPTY_DF_POSITION.copy()
            if interpolate_df_result is _OWN_INTERPOLATE:
                filled = _fill_to_calendar(frame, df_position, dates, use_notadj, logger)
            else:
                filled = interpolate_df_result(frame, df_position, dates, use_notadj=use_notadj)
            dict_df_result_updated2[code] = filled

    if dict_df_result_updated2:
        dict_df_result_updated2[TOTAL] = calc_df_result_total(dict_df_result_updated2, init_cash=init_cash)
    else:
        new_result_row = _one_row_total(date_dt, cur_cash)
        if _has_rows(dict_df_result_updated, TOTAL):
            total = pd.concat([dict_df_result_updated[TOTAL], new_result_row], ignore_index=True)
        else:
            total = new_result_row
        dict_df_result_updated2[TOTAL] = total

    _object_labels(dict_df_result_updated2), _object_labels(dict_df_position_updated)
    if return_logger:
        return dict_df_result_updated2, dict_df_position_updated, logger
    return dict_df_result_updated2, dict_df_position_updated


# ---------------------------------------------------------------------------
# Full run over a date range
# ---------------------------------------------------------------------------

_ORDER_FUNC_PARAMS = ("date", "dict_df_result", "dict_df_position", "logger")


def _edge_of_dates(dates, which, argument):
    """The smallest or largest order date as the calendar request takes it."""
    if is_datetime64_ns_dtype(dates):
        value = dates.min() if which == "min" else dates.max()
        if pd.isna(value):
            raise ValueError(NO_ORDER_DATE)
        return value.strftime("%Y%m%d")
    if is_string_dtype(dates):
        return dates.min() if which == "min" else dates.max()
    raise _edge_date_type_error(argument)


def _calendar(start, end):
    """The trading days of a run: those of the calendar stock."""
    dates_ts = daily_stock(SYMBOL_MAGIC, start, end).DATE
    if len(dates_ts) == 0:
        raise ValueError(EMPTY_CALENDAR)
    return dates_ts


@_native_args
def backtest_stock_port_daily(
    order: Union[
        pd.DataFrame,
        Callable[[dt.datetime, dict[str, pd.DataFrame], dict[str, pd.DataFrame], logging.Logger], list[tuple[str, int]]],
    ],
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
):
    broker_fee_percent, exchange_fee_percent, trade_tax_percent = _as_rates(
        broker_fee_percent, exchange_fee_percent, trade_tax_percent
    )
    _check_account_args(init_cash, slippage_tick, logname, logpath, loglevel)

    if logger is None:
        logger = get_logger(logname, logpath, loglevel)

    _check_run_costs(init_cash, broker_fee_percent, exchange_fee_percent, trade_tax_percent, slippage_tick)

    state = [{}, {}]

    def update(symbols_and_orders, date_i_ts, trade_close):
        if backtest_update_stock_port_daily is _OWN_UPDATE:
            # the model's own day update: its closing day closes every held stock
            out = _port_day(
                trade_close, symbols_and_orders, date_i_ts, state[0], state[1], init_cash, trade_close, allow_loan,
                broker_fee_percent, exchange_fee_percent, trade_tax_percent, slippage_tick, use_notadj, logger,
                None, None, None, False,
            )
        else:
            out = backtest_update_stock_port_daily(
                symbols_and_orders=symbols_and_orders,
                date=date_i_ts,
                dict_df_result=state[0],
                dict_df_position=state[1],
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
        dict_df_result, dict_df_position = out
        for value in (dict_df_result, dict_df_position):
            _check_returned(value, dict)
        state[:] = [dict_df_result, dict_df_position]

    if isinstance(order, pd.DataFrame):
        df_order = order.copy()
        _check_order_columns(df_order, ("DATE", "SYMBOL", "ORDER"))
        if not is_datetime64_ns_dtype(df_order["DATE"]):
            try:
                converted = pd.to_datetime(df_order["DATE"])
            except Exception:
                raise ValueError(DATE_FORMAT)
            # a column of another unit (datetime64[s]; pandas 3 makes microseconds from texts) is
            # taken at nanoseconds, like the rest
            df_order["DATE"] = _dates_in_ns(_order_dates(converted))
        else:
            df_order["DATE"] = _order_dates(df_order["DATE"])
        if (df_order["DATE"].dropna() != df_order["DATE"].dropna().dt.normalize()).any():
            raise ValueError("날짜 열 'DATE'에 시각 포함")
        _check_weekdays(df_order["DATE"])
        start = _edge_of_dates(df_order["DATE"], "min", "start_date") if start_date is None else start_date
        end = _edge_of_dates(df_order["DATE"], "max", "end_date") if end_date is None else end_date

        dates_ts = _calendar(start, end)
        end_date_ts = dates_ts.iloc[-1]
        df_order["ORDER"] = df_order["ORDER"].astype("int64")

        # rows on a weekday without trading inside the range are not run: say so
        trading_days = set(dates_ts)
        first_day, last_day = _date2dt(start), _date2dt(end)
        for day, code, quantity in zip(df_order["DATE"], df_order["SYMBOL"], df_order["ORDER"]):
            if pd.isna(day) or day in trading_days or not first_day <= day.date() <= last_day:
                continue
            logger.warning(_day_head(day) + NO_TRADING_DAY + str(code) + ", 주문수량: " + str(int(quantity)))

        for date_i_ts in dates_ts:
            trade_close = _closes_on(date_i_ts, end_date_ts, close_on_end)
            df_order_i = df_order[df_order["DATE"] == date_i_ts]
            symbols_and_orders_i = list(zip(df_order_i["SYMBOL"].to_numpy(), df_order_i["ORDER"].to_numpy()))
            update(symbols_and_orders_i, date_i_ts, trade_close)

    elif callable(order):
        _check_order_func(order, _ORDER_FUNC_PARAMS)
        trade_func = order
        start_date_dt, end_date_dt = _run_range(start_date, end_date, _date2dt)

        dates_ts = _calendar(start_date_dt, end_date_dt)
        end_date_dt = _last_trading_day(dates_ts, end_date_dt, logger)

        for date_i_ts in dates_ts:
            date_i_dt = date_i_ts.to_pydatetime().date()
            answer = trade_func(date_i_dt, state[0], state[1], logger)
            # taken once: an iterator of pairs serves as well as a list
            symbols_and_orders_i = [] if answer is None else list(answer)
            filtered = _known_codes_only(symbols_and_orders_i, logger, _day_head(date_i_dt))
            trade_close = _closes_on(date_i_dt, end_date_dt, close_on_end)
            if date_i_dt != end_date_dt and not filtered:
                continue
            update(filtered, date_i_ts, trade_close)
    else:
        raise ValueError("order 인수는 데이터프레임이나 함수이어야 함")

    return _run_shape(state[0], state[1], logger, return_position, return_logger)
