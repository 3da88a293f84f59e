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
`calc_init_cash_from_df_result` and `get_logger` here.  What it shares with
the portfolio model (schema, warning categories, argument handling, cost
checks, warning lines, steps of a run) lives in `reference_common`.
"""

from __future__ import annotations

import datetime as dt
import logging
import math
from typing import Callable, Optional, Union

import numpy as np
import pandas as pd
from pandas.api.types import is_datetime64_ns_dtype

from .reference_common import (
    BACKTEST_BROKER_FEE_PERCENT, BACKTEST_EXCHANGE_FEE_PERCENT, BACKTEST_SLIPPAGE_TICK,
    BACKTEST_TRADE_TAX_PERCENT, DATE_FORMAT, DATE_IN, EMPTY_DF_POSITION, EMPTY_DF_RESULT,
    NOT_ALLOW_LOAN, NO_PRICE, STRING, TarnicInvalidSymbol, TarnicLowerLimit, TarnicNotAllowLoan,
    TarnicNotAllowShort, TarnicUpperLimit, UNKNOWN_SYMBOL, _as_rates, _check_account_args,
    _check_costs, _check_exact, _object_labels, _check_order_columns, _check_order_func, _check_returned,
    _check_run_costs, _check_weekdays, _closes_on, _day_head, _edge_date_type_error,
    _order_dates, _plain_frame, _last_trading_day, _native_args, _py, _run_range, _run_shape, _warn,
)
# the package functions, looked up here at call time so tests can replace them here
from .reference_common import (
    _date2dt, _get_stock_symbols, calc_init_cash_from_df_result, daily_stock, get_logger, ticksize,
)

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
    # put together (a block per dtype): the frame is read and copied every day after this one
    return pd.DataFrame(data)


def _with_string_symbol(df):
    dtype = df["SYMBOL"].dtype
    if not (isinstance(dtype, pd.StringDtype) and dtype == STRING):
        df["SYMBOL"] = df["SYMBOL"].astype(STRING)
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


def _lots_avg_price(df_position):
    """The average trade price of the lots, weighted by their quantities."""
    qty_col = df_position["QTY"].to_numpy()
    price_col = df_position["TRADE_PRICE"].to_numpy()
    return float(_py((qty_col * price_col).sum())) / float(_py(qty_col.sum()))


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
    broker_fee_percent, exchange_fee_percent, trade_tax_percent = _as_rates(
        broker_fee_percent, exchange_fee_percent, trade_tax_percent
    )
    _check_exact("symbol", symbol, str)
    _check_exact("order", order, int)
    _check_exact("price", price, int)
    _check_exact("init_cash", init_cash, int)
    _check_exact("slippage_tick", slippage_tick, int)

    df_result = _plain_frame(df_result)
    df_position = _plain_frame(df_position)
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
        _warn(logger, "공매도 금지 오류: 매도 수량이 현재 보유수량보다 큼", TarnicNotAllowShort, _day_head(date_dt))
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
        _warn(logger, NOT_ALLOW_LOAN, TarnicNotAllowLoan, _day_head(date_dt))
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
        # without parcels the new one alone: pandas warns of a join with an empty frame whose
        # dtypes differ (its texts plain objects, the new parcel's pandas 3's str dtype)
        df_position = pd.concat([df_position_new, df_position]) if len(df_position) else df_position_new
        avg_price = _lots_avg_price(df_position)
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
        avg_price = _lots_avg_price(df_position) if len(df_position) > 0 else 0.0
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
        _day_head(date_dt) + "종목: " + symbol
        + ", 주문전 보유수량: " + format(prev_position, "6,")
        + " 주문수량: " + format(order, "6,")
        + ", 매매수량: " + format(qty, "6,")
        + ", 주문후 보유수량: " + format(position, "6,")
    )
    return df_result, df_position


# ---------------------------------------------------------------------------
# Update up to a date
# ---------------------------------------------------------------------------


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
    broker_fee_percent, exchange_fee_percent, trade_tax_percent = _as_rates(
        broker_fee_percent, exchange_fee_percent, trade_tax_percent
    )
    _check_exact("symbol", symbol, str)
    _check_exact("order", order, int)
    _check_account_args(init_cash, slippage_tick, logname, logpath, loglevel)

    if logger is None:
        logger = get_logger(logname, logpath, loglevel)
    _check_costs(broker_fee_percent, exchange_fee_percent, trade_tax_percent, slippage_tick)

    date_dt = _date2dt(date)

    if df_result is None:
        df_result = EMPTY_DF_RESULT.copy()
    elif len(df_result) > 0:
        init_cash = calc_init_cash_from_df_result(df_result)
        _check_returned(init_cash, int, allow_none=True)
    df_result = _plain_frame(df_result)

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
        _warn(logger, UNKNOWN_SYMBOL + symbol, TarnicInvalidSymbol, _day_head(date_dt))
        position_copy = None if df_position is None else _object_labels(df_position.copy())
        if return_logger:
            return _object_labels(df_result.copy()), position_copy, logger
        return _object_labels(df_result.copy()), position_copy

    if df_position is None:
        df_position = EMPTY_DF_POSITION.copy()
    df_position = _plain_frame(df_position)

    if dt_last_result is None:
        df_close = daily_stock(symbol, date_dt, date_dt)
        new_rows = [True] * len(df_close)
        numbers = df_close.index
    else:
        df_close = daily_stock(symbol, dt_last_result, date_dt)
        # rows whose calendar date is after the last result date, i.e. from the next midnight on,
        # numbered from 0
        new_rows = (df_close["DATE"] >= pd.Timestamp(dt_last_result + dt.timedelta(days=1))).tolist()
        numbers = range(sum(new_rows))
    if not any(new_rows):
        raise ValueError(NO_PRICE)

    N = sum(new_rows) - 1
    # each day's step makes a new result frame and only reads the one it is given; it changes
    # sold lots in place, so the caller's lots go in as a copy
    df_result_updated = df_result
    df_position_updated = df_position.copy()
    target_head = _day_head(date_dt)

    price_column = "CLOSE_NOTADJ" if use_notadj else "CLOSE"
    # the new rows' values, read column by column: a frame of them would only be read here
    columns = zip(df_close["DATE"], df_close[price_column], df_close["CHG_TYPE"], new_rows)
    rows = zip(numbers, [(day, close, chg_type) for day, close, chg_type, new in columns if new])
    for i, (day, close, chg_type) in rows:
        date_i_dt = pd.Timestamp(day).to_pydatetime().date()
        price_i = int(close)
        order_i = order if date_i_dt == date_dt else 0
        # no buy at the upper price limit, no sell at the lower one
        if (chg_type == 1 or chg_type == 6) and order_i > 0:
            _warn(logger, "상한가 주식 종목 단축코드: " + symbol, TarnicUpperLimit, target_head)
            order_i = 0
        if (chg_type == 4 or chg_type == 8) and order_i < 0:
            _warn(logger, "하한가 주식 종목 단축코드: " + symbol, TarnicLowerLimit, target_head)
            order_i = 0
        trade_close_i = _closes_on(i, N, trade_close)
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

    _object_labels(df_result_updated), _object_labels(df_position_updated)
    if return_logger:
        return df_result_updated, df_position_updated, logger
    return df_result_updated, df_position_updated


# ---------------------------------------------------------------------------
# Full run over a date range
# ---------------------------------------------------------------------------

def _edge_of_dates(dates, which, argument):
    """The first or last order date as "%Y%m%d"; an order frame without any date has none."""
    if not is_datetime64_ns_dtype(dates):
        raise _edge_date_type_error(argument)
    date = dates.min() if which == "min" else dates.max()
    if pd.isna(date):
        raise ValueError("주문 데이터프레임에 날짜가 없음: start_date와 end_date를 모두 입력해야 함")
    return date.strftime("%Y%m%d")


_ORDER_FUNC_PARAMS = ("symbol", "date", "df_result", "df_position", "logger")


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
    broker_fee_percent, exchange_fee_percent, trade_tax_percent = _as_rates(
        broker_fee_percent, exchange_fee_percent, trade_tax_percent
    )
    _check_exact("symbol", symbol, str)
    _check_account_args(init_cash, slippage_tick, logname, logpath, loglevel)

    if logger is None:
        logger = get_logger(logname, logpath, loglevel)

    stock_symbols = _get_stock_symbols()
    if symbol not in stock_symbols:
        # the run has no single date, so this line carries none
        _warn(logger, UNKNOWN_SYMBOL + symbol, TarnicInvalidSymbol)
        return _run_shape(None, None, logger, return_position, return_logger)

    _check_run_costs(init_cash, broker_fee_percent, exchange_fee_percent, trade_tax_percent, slippage_tick)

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
        _check_order_columns(df_order, ("DATE", "ORDER"))
        if not is_datetime64_ns_dtype(df_order["DATE"]):
            try:
                df_order["DATE"] = pd.to_datetime(df_order["DATE"])
            except Exception:
                raise ValueError(DATE_FORMAT)
        df_order["DATE"] = _order_dates(df_order["DATE"])
        # made the way of pandas 3 (dates of another unit, as pandas 3 makes microseconds from
        # texts; texts of the str dtype), the frame is taken as its pandas 2 equivalent
        df_order = _plain_frame(df_order)
        if df_order["DATE"].duplicated().any():
            raise ValueError("중복된 날짜가 존재")
        _check_weekdays(df_order["DATE"])
        start = _edge_of_dates(df_order["DATE"], "min", "start_date") if start_date is None else start_date
        end = _edge_of_dates(df_order["DATE"], "max", "end_date") if end_date is None else end_date

        df_close = daily_stock(symbol, start, end)[["DATE", "SYMBOL", "CLOSE"]]
        if len(df_close) == 0:
            raise ValueError(NO_PRICE)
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
            trade_close = _closes_on(date_i_ts, end_date_ts, close_on_end)
            df_result, df_position = update(order_i, date_i_ts, trade_close, df_result, df_position)

    elif callable(order):
        _check_order_func(order, _ORDER_FUNC_PARAMS)
        trade_func = order
        start_date_dt, end_date_dt = _run_range(start_date, end_date, _date2dt)

        df_price = daily_stock(symbol, start_date_dt, end_date_dt)
        date_range = df_price["DATE"]
        if len(date_range) == 0:
            raise ValueError(NO_PRICE)
        end_date_dt = _last_trading_day(date_range, end_date_dt, logger)

        for date_i_ts in date_range:
            date_i_dt = pd.Timestamp(date_i_ts).to_pydatetime().date()
            order_i = trade_func(symbol, date_i_dt, df_result, df_position, logger)
            trade_close = _closes_on(date_i_dt, end_date_dt, close_on_end)
            df_result, df_position = update(order_i, date_i_ts, trade_close, df_result, df_position)
    else:
        raise ValueError("order 인수는 데이터프레임이나 함수이어야 함")

    return _run_shape(df_result, df_position, logger, return_position, return_logger)
