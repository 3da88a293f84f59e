"""The portfolio total frame: `calc_df_result_total`."""
import numpy as np
import pandas as pd
import pytest

from tests.support.reference_common import DF_RESULT_INFO, EMPTY_DF_RESULT, STRING

SUMMED = ["POSITION", "FEE", "TRADE_TAX", "SLIPPAGE", "CASHFLOW", "CASH", "HIST_VALUE", "STOCK_VALUE", "TOTAL_VALUE",
          "REAL_PROFIT", "UNREAL_PROFIT", "PROFIT"]


def stock_frame(symbol, days, **columns):
    """A result frame of the schema on `days` (day numbers of January 2023) with the given columns;
    every other value 0."""
    frame = pd.DataFrame(np.zeros(len(days), dtype=np.dtype(DF_RESULT_INFO)))
    frame["DATE"] = pd.to_datetime([f"2023-01-{d:02d}" for d in days]).as_unit("ns")
    frame["SYMBOL"] = pd.array([symbol] * len(days), dtype=STRING)
    for name, column in columns.items():
        frame[name] = np.array(column, dtype=frame[name].dtype)
    return frame


def numbered(n):
    """Distinct values per column, so that a column mixed up with another shows."""
    return {name: [(k + 1) * 1_000 + i * 10 for i in range(n)] for k, name in enumerate(SUMMED)}


def test_one_stock(port):
    frame = stock_frame("005930", [2, 3, 5], PRICE=[7, 8, 9], ORDER=[1, 0, 2], QTY=[1, 0, 2], TRADE_PRICE=[7, 0, 9],
                        AVG_PRICE=[7.0, 7.0, 8.5], **numbered(3))
    total = port.calc_df_result_total({"005930": frame}, 1_000_000)
    assert list(total.columns) == list(frame.columns) and list(total.index) == [0, 1, 2]
    assert list(total["DATE"]) == list(frame["DATE"]) and list(total["SYMBOL"]) == ["TOTAL"] * 3
    for name in SUMMED:
        raised = 1_000_000 if name in ("CASH", "TOTAL_VALUE") else 0
        assert list(total[name]) == [v + raised for v in frame[name]], name
    for name in ("PRICE", "ORDER", "QTY", "TRADE_PRICE"):
        assert list(total[name]) == [0, 0, 0]
    assert list(total["AVG_PRICE"]) == [0.0, 0.0, 0.0]
    expected = {name: "int64" for name in total.columns}
    expected.update(DATE="datetime64[ns]", SYMBOL="object", AVG_PRICE="float64")
    assert {name: str(dtype) for name, dtype in total.dtypes.items()} == expected


@pytest.mark.parametrize(
    "values, highwatermark, drawdown",
    [([-5_000, 20_000], [1_000_000, 1_020_000], [5_000, 0]),
     ([5_000, -1_000], [1_005_000, 1_005_000], [0, 6_000])],
)
def test_high_water_mark_starts_from_the_starting_cash(port, values, highwatermark, drawdown):
    total = port.calc_df_result_total({"005930": stock_frame("005930", [2, 3], TOTAL_VALUE=values)}, 1_000_000)
    assert list(total["TOTAL_VALUE"]) == [1_000_000 + v for v in values]
    assert list(total["HIGHWATERMARK"]) == highwatermark and list(total["DRAWDOWN"]) == drawdown


def test_two_stocks_on_equal_dates(port):
    a = stock_frame("005930", [2, 3], CASH=[-100, -50], TOTAL_VALUE=[10, 20], POSITION=[1, 2])
    b = stock_frame("000660", [2, 3], CASH=[-7, 3], TOTAL_VALUE=[1, 2], POSITION=[5, 0])
    total = port.calc_df_result_total({"005930": a, "000660": b}, 1_000)
    assert list(total["CASH"]) == [893, 953] and list(total["TOTAL_VALUE"]) == [1_011, 1_022]
    assert list(total["POSITION"]) == [6, 2] and total["CASH"].dtype == "int64"


def test_two_stocks_on_different_dates(port):
    # a date one stock lacks counts 0 for it, its cash included; the sums become floats
    a = stock_frame("005930", [2, 3, 5], CASH=[-100, -100, 50], TOTAL_VALUE=[0, 10, 50])
    b = stock_frame("000660", [3, 6], CASH=[-30, -30], TOTAL_VALUE=[5, 7])
    total = port.calc_df_result_total({"005930": a, "000660": b}, 1_000)
    assert list(total["DATE"]) == list(pd.to_datetime(["2023-01-02", "2023-01-03", "2023-01-05", "2023-01-06"]))
    assert list(total["CASH"]) == [900.0, 870.0, 1_050.0, 970.0]
    assert list(total["TOTAL_VALUE"]) == [1_000.0, 1_015.0, 1_050.0, 1_007.0]
    assert list(total["HIGHWATERMARK"]) == [1_000.0, 1_015.0, 1_050.0, 1_050.0]
    assert list(total["DRAWDOWN"]) == [0.0, 0.0, 0.0, 43.0]
    for name in SUMMED + ["HIGHWATERMARK", "DRAWDOWN"]:
        assert total[name].dtype == "float64", name
    assert total["PRICE"].dtype == "int64"


@pytest.mark.parametrize("missing", [[0], [1]])
@pytest.mark.parametrize("other_days", [[2, 3], [2, 5]])
def test_a_frame_with_a_missing_date_is_refused(port, missing, other_days):
    b = stock_frame("000660", [2, 3], TOTAL_VALUE=[1, 2])
    b.loc[missing, "DATE"] = pd.NaT
    frames = {"005930": stock_frame("005930", other_days), "000660": b}
    with pytest.raises(ValueError, match="^df_result의 DATE 열에 날짜가 없는 행이 있음: 000660$"):
        port.calc_df_result_total(frames, 1_000)


def test_a_total_entry_is_left_out_and_left_alone(port):
    a = stock_frame("005930", [2], CASH=[5])
    old_total = stock_frame("TOTAL", [9], CASH=[123])
    given = {"TOTAL": old_total, "005930": a}
    total = port.calc_df_result_total(given, 0)
    assert list(total["CASH"]) == [5] and list(total["DATE"]) == list(a["DATE"])
    assert list(given) == ["TOTAL", "005930"] and given["TOTAL"] is old_total


@pytest.mark.parametrize("given", [{}, {"TOTAL": stock_frame("TOTAL", [2])}])
def test_nothing_to_total(port, given):
    total = port.calc_df_result_total(given, 500)
    assert len(total) == 0 and list(total.dtypes.items()) == list(EMPTY_DF_RESULT.dtypes.items())


@pytest.mark.parametrize(
    "args, message",
    [
        (({}, True), "Argument 'init_cash' has incorrect type (expected int, got bool)"),
        (([], 0), "Argument 'dict_df_result' has incorrect type (expected dict, got list)"),
    ],
)
def test_arguments(port, args, message):
    with pytest.raises(TypeError) as info:
        port.calc_df_result_total(*args)
    assert str(info.value) == message


@pytest.mark.parametrize("unit", ["s", "us"])
@pytest.mark.parametrize("days_b", [[2, 3], [3, 5]], ids=["equal dates", "other dates"])
def test_frames_made_the_pandas_3_way_are_added_up_as_their_pandas_2_equivalents(port, unit, days_b):
    a = stock_frame("005930", [2, 3], CASH=[-100, -50], TOTAL_VALUE=[10, 20], POSITION=[1, 2])
    b = stock_frame("000660", days_b, CASH=[-7, 3], TOTAL_VALUE=[1, 2], POSITION=[5, 0])
    expected = port.calc_df_result_total({"005930": a, "000660": b}, 1_000)
    made = {code: frame.astype({"DATE": f"datetime64[{unit}]"}) for code, frame in (("005930", a), ("000660", b))}
    pd.testing.assert_frame_equal(port.calc_df_result_total(made, 1_000), expected, check_exact=True)
    assert expected["DATE"].dtype == "datetime64[ns]"
