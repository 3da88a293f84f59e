"""The frames of the data functions held to a stored record of their columns, dtypes and values,
so that every pandas the package admits gives the same frames: pandas 2 as pinned, its newer
releases with copy-on-write or the inference of the `str` dtype switched on, and pandas 3.

The record, stored_frames.json beside this file, holds for every call the class and dtype of its
column labels, each column's label, dtype and a digest of its values, and the same of the index.
It is made on the pinned environment; after a deliberate change of a frame, remake it there and
review the difference:

    PYTHONPATH=src .venv/bin/python -m tests.data.test_stored_frames
"""
import contextlib
import datetime
import hashlib
import json
import math
import os
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

RECORD = Path(__file__).with_name("stored_frames.json")
# The trading day the service's current-day endpoints answer for, whatever the date of the run.
SESSION_DAY = datetime.date(2024, 12, 30)

KOSPI_LIST, KOSPI_INDEX = "/stock/m001/code_info", "/stock/m002/code_info"
KOSPI_BROKERS, KOSDAQ_BROKERS = "/stock/m001/member_date", "/stock/m003/member_date"


def answer(rows):
    return {"success": True, "message": "", "results": rows}


def broker_row(code, name, name_en, volume, sdate="20240102"):
    return {"BRKCODE": code, "SDATE": sdate, "EDATE": "20240131", "KORBRKNAME": name, "BRKNAMEE": name_en,
            "BRKBUYVOL": volume, "BRKBUYAMT": volume * 1000, "BRKSELLVOL": 1, "BRKSELLAMT": 2}


# Answers with missing texts, which the service's own data lacks: how each kind of text column
# holds a missing value is part of its frame.
PROGRAMS = {
    "stock list with missing texts": [(KOSPI_LIST, [
        {"F16012": "KR7005930003", "F16013": "005930", "F16002": "삼성 전자", "F16004": None, "F34501": "ST",
         "F18070": 0},
        {"F16012": "KR7000660001", "F16013": "000660", "F16002": None, "F16004": "SK hynix", "F34501": None,
         "F18070": 20}])],
    "index list with missing names": [(KOSPI_INDEX, [
        {"F16013": "1001", "F16002": "코스피", "F16004": None},
        {"F16013": "1028", "F16002": None, "F16004": "KOSPI 200"}])],
    "call_api of rows with missing values": [(KOSPI_LIST, [
        {"F16013": "005930", "F16002": None, "F18070": 1, "F15001": 1.5, "X": None},
        {"F16013": None, "F16002": "SK하이닉스", "F18070": None, "F15001": 2.0},
        {"F16013": "035720", "F16002": "카카오", "F18070": 3, "X": "x"}])],
    "broker totals with missing texts": [
        (KOSPI_BROKERS, [broker_row(10, None, "TEN", 5), broker_row(7, "칠", None, 1)]),
        (KOSDAQ_BROKERS, [broker_row(10, "십", "TEN-Q", 6, sdate="20240103"), broker_row(30, None, None, 9)])],
}


def calls():
    """label -> the call, in the record's order."""
    import tarnic as tn
    from tarnic.data._core_ import call_api

    return {
        "symbol_stock()": tn.symbol_stock,
        "symbol_kosdaq_stock()": tn.symbol_kosdaq_stock,
        "symbol_index()": tn.symbol_index,
        "symbol_kospi_index()": tn.symbol_kospi_index,
        "symbol_search_stock('전자')": lambda: tn.symbol_search_stock("전자"),
        "symbol_search_index('코스')": lambda: tn.symbol_search_index("코스"),
        "stock list with missing texts": tn.symbol_kospi_stock,
        "index list with missing names": tn.symbol_index,
        "call_api('/stock/m003/code_info')": lambda: call_api("/stock/m003/code_info"),
        "call_api of rows with missing values": lambda: call_api(KOSPI_LIST),
        "daily_stock('005930', '20240102', '20240329')": lambda: tn.daily_stock("005930", "20240102", "20240329"),
        # the split day inside the range, cut from the kept range of the first call
        "daily_stock('012450', '20210401', '20210630')": lambda: tn.daily_stock("012450", "20210401", "20210630"),
        "daily_stock('012450', '20210510', '20210520')": lambda: tn.daily_stock("012450", "20210510", "20210520"),
        "daily_stock('005930', '20240101', '20240101')": lambda: tn.daily_stock("005930", "20240101", "20240101"),
        "daily_stock('005930', '20240105', '20240102')": lambda: tn.daily_stock("005930", "20240105", "20240102"),
        "daily_fx_swap('USDKRW1M', '20240102', '20240329')":
            lambda: tn.daily_fx_swap("USDKRW1M", "20240102", "20240329"),
        "rank_stocks()": tn.rank_stocks,
        "rank_kospi_stocks('VOLUME', '1')": lambda: tn.rank_kospi_stocks("VOLUME", "1"),
        "rank_kosdaq_stocks('CHG_PCT')": lambda: tn.rank_kosdaq_stocks("CHG_PCT"),
        "rank_broker_stocks('20240102', '20240131')": lambda: tn.rank_broker_stocks("20240102", "20240131"),
        "rank_broker_stocks('20240102', '20240131', '코스닥')":
            lambda: tn.rank_broker_stocks("20240102", "20240131", "코스닥"),
        "broker totals with missing texts": lambda: tn.rank_broker_stocks("20240102", "20240131"),
        "rank_block_stocks('20240102', '20240329')": lambda: tn.rank_block_stocks("20240102", "20240329"),
        "rank_short_stocks('20240102', '20240329', '유가증권')":
            lambda: tn.rank_short_stocks("20240102", "20240329", "유가증권"),
        "rank_investor_stocks()": tn.rank_investor_stocks,
        "rank_investor_stocks('20240102', '20240131')": lambda: tn.rank_investor_stocks("20240102", "20240131"),
        "quote_stock('005930')": lambda: tn.quote_stock("005930"),
        "trade_stock('035720', 40)": lambda: tn.trade_stock("035720", 40),
        "trade_stock('005930', 40, 'open')": lambda: tn.trade_stock("005930", 40, "open"),
        "intra_stock('005930', interval='10S')": lambda: tn.intra_stock("005930", interval="10S"),
        "intra_stock('035720', '20240102')": lambda: tn.intra_stock("035720", "20240102"),
        "intra_kospi_index('1001')": lambda: tn.intra_kospi_index("1001"),
        "intra_index('코스닥', '2001', '10S')": lambda: tn.intra_index("코스닥", "2001", "10S"),
        # a frame as a caller builds it, which pandas 3 makes of its str dtype, NaN for None
        "format_columns of texts with missing values": lambda: tn.format_columns(
            pd.DataFrame({"A": ["a", None], "B": [1.5, None], "C": ["x", None], "D": ["y", None], "N": [2, 1]}),
            [("N", "N", np.int64), ("A", "A", str), ("B", "B", str), ("C", "C", object), ("D", "D", "string"),
             ("", "E", str)], sort_key="N"),
    }


# ---- the record of a frame -----------------------------------------------------------------

def dtype_name(dtype):
    """The dtype's name, with the storage of pandas' string dtypes (str() leaves it out)."""
    storage = getattr(dtype, "storage", None)
    return f"{dtype}[{storage}]" if isinstance(dtype, pd.StringDtype) else str(dtype)


def value_text(value):
    """A value with its type: None, NaN and pd.NA, a str and a numpy str stay apart."""
    if isinstance(value, float) and math.isnan(value):
        return f"{type(value).__name__}:nan"
    return f"{type(value).__name__}:{value!r}"


def values_digest(values):
    """A digest of the values as they are held: the numbers of numpy columns (datetimes as
    their int64 counts), the objects of every other column."""
    dtype = values.dtype
    if isinstance(dtype, np.dtype) and dtype.kind in "mM":
        items = np.asarray(values).view("i8").tolist()
    elif isinstance(dtype, np.dtype) and dtype.kind != "O":
        items = np.asarray(values).tolist()
    else:
        items = list(values.array if isinstance(values, (pd.Series, pd.Index)) else values)
    text = "\n".join(value_text(v) for v in items)
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def described(result):
    """The record of a frame or a Series: its shape, its index and every column's name, dtype
    and values."""
    index = result.index
    record = {"kind": type(result).__name__, "rows": len(result),
              "index": [type(index).__name__, dtype_name(index.dtype), values_digest(index)]}
    if isinstance(result, pd.Series):
        record["name"] = repr(result.name)
        record["columns"] = [["", dtype_name(result.dtype), values_digest(result)]]
        return record
    record["labels"] = [type(result.columns).__name__, dtype_name(result.columns.dtype)]
    record["columns"] = [[str(name), dtype_name(result.dtypes.iloc[i]), values_digest(result.iloc[:, i])]
                         for i, name in enumerate(result.columns)]
    return record


# ---- running the calls ---------------------------------------------------------------------

def clear_memos():
    from tarnic.data.stock import daily, symbol

    for name in symbol.__all__:
        getattr(symbol, name).cache_clear()
    daily.daily_stock.cache_clear()


@contextlib.contextmanager
def fixed_session_day():
    import devservice.intraday as intraday

    saved = intraday.korea_today
    intraday.korea_today = lambda: SESSION_DAY
    try:
        yield
    finally:
        intraday.korea_today = saved


def run_calls(service):
    """label -> record of every call, on fresh memos."""
    records = {}
    clear_memos()
    try:
        with fixed_session_day():
            for label, call in calls().items():
                service.reset()
                programs = PROGRAMS.get(label, ())
                for path, rows in programs:
                    service.program(path, json=answer(rows))
                if programs:
                    clear_memos()
                records[label] = described(call())
                if programs:
                    clear_memos()
    finally:
        service.reset()
        clear_memos()
    return records


# ---- the test ------------------------------------------------------------------------------

# pandas' modes that may change how frames come out, each where this pandas has it.
_PANDAS_MAJOR_MINOR = tuple(int(part) for part in pd.__version__.split(".")[:2])
MODES = [
    pytest.param({}, id="defaults"),
    # pandas 2.2 infers the str dtype only with pyarrow installed
    pytest.param({"future.infer_string": True}, id="infer_string",
                 marks=pytest.mark.skipif(not (2, 3) <= _PANDAS_MAJOR_MINOR < (3, 0),
                                          reason="pandas 2.3 option; pandas 3 always infers")),
    pytest.param({"mode.copy_on_write": True}, id="copy_on_write",
                 marks=pytest.mark.skipif(_PANDAS_MAJOR_MINOR >= (3, 0), reason="pandas 3 always copies on write")),
]


@pytest.fixture(scope="module")
def stored():
    return json.loads(RECORD.read_text(encoding="utf-8"))


@pytest.mark.parametrize("options", MODES)
def test_frames_are_those_stored(service, stored, options):
    with contextlib.ExitStack() as modes:
        for option, value in options.items():
            modes.enter_context(pd.option_context(option, value))
        records = run_calls(service)
    assert list(records) == list(stored)
    differing = differences(stored, records)
    assert not differing, "\n".join(differing)


def differences(stored, records):
    """One line per part of a record that differs: (call, part, stored, now)."""
    lines = []
    for label, record in records.items():
        was = stored[label]
        for key in record.keys() | was.keys():
            if key == "columns" and len(record.get(key, ())) == len(was.get(key, ())):
                lines += [f"{label}: column {old[0]!r}: {old[1:]} stored, {new[1:]} now"
                          for old, new in zip(was[key], record[key]) if old != new]
            elif record.get(key) != was.get(key):
                lines.append(f"{label}: {key}: {was.get(key)} stored, {record.get(key)} now")
    return lines


# ---- remaking the record -------------------------------------------------------------------

def main():
    from devservice import DevService
    from tests.support.testenv import TEST_AUTH_KEY, TEST_CUST_ID

    import tarnic.data._core_ as core

    os.environ["TARNIC_CUST_ID"], os.environ["TARNIC_AUTH_KEY"] = TEST_CUST_ID, TEST_AUTH_KEY
    with DevService(TEST_CUST_ID, TEST_AUTH_KEY) as service:
        core.API_URL = service.base_url
        records = run_calls(service)
    lines = ",\n".join(f" {json.dumps(label, ensure_ascii=False)}: {json.dumps(record, ensure_ascii=False)}"
                       for label, record in records.items())
    RECORD.write_text("{\n" + lines + "\n}\n", encoding="utf-8")
    print(f"{RECORD}: {len(records)} calls, pandas {pd.__version__}", file=sys.stderr)


if __name__ == "__main__":
    main()
