import inspect

import numpy as np
import pandas as pd
import pytest

from tarnic.analysis.stock.backtest import const, ordwork
from tarnic.analysis.stock.backtest.ordwork import handle_stock_merge, handle_stock_split

# labels as the backtests hand them out, an object Index on every pandas
COLUMNS = pd.Index(["DATE", "SYMBOL", "QTY", "TRADE_PRICE", "HIST_VALUE", "FEE", "NOT_DELETE"], dtype=object)


def positions(rows, index=None):
    """A position frame with the schema's dtypes; rows are (date, qty, price, hist_value, fee)."""
    df = const.EMPTY_DF_POSITION.copy()
    if rows:
        data = [(pd.Timestamp(d), "111870", q, p, h, f, True) for d, q, p, h, f in rows]
        df = pd.DataFrame(data, columns=COLUMNS).astype(df.dtypes)
    df = df.reset_index(drop=True)
    if index is not None:
        df.index = index
    return df


def assert_unchanged_after(func, ratio, df):
    before = df.copy()
    result = func(ratio, df)
    pd.testing.assert_frame_equal(df, before)
    return result


# ---- merge ----

MERGE_CASES = {
    "worked example": (
        [("2023-08-10", 10, 1_000, 10_000, 15), ("2023-08-11", 25, 1_100, 27_500, 41)],
        15,
        [("2023-08-11", 2, 16_500, 33_000, 56)],
        5 / 15,
    ),
    "one parcel of twice the ratio": (
        [("2023-08-16", 30, 2_000, 60_000, 9)], 15, [("2023-08-16", 2, 30_000, 60_000, 9)], 0.0,
    ),
    "three parcels of ten": (
        [("2023-08-01", 10, 100, 1_000, 1), ("2023-08-02", 10, 110, 1_100, 2), ("2023-08-03", 10, 120, 1_200, 4)],
        15,
        [("2023-08-02", 1, 1_650, 1_650, 3), ("2023-08-03", 1, 1_800, 1_800, 4)],
        0.0,
    ),
    "running count equal to the ratio": (
        [("2023-08-01", 5, 100, 500, 1), ("2023-08-02", 10, 200, 2_000, 2)],
        15,
        [("2023-08-02", 1, 3_000, 3_000, 3)],
        0.0,
    ),
    "trailing parcel only in the remainder": (
        [("2023-08-01", 15, 100, 1_500, 10), ("2023-08-02", 7, 90, 630, 3)],
        15,
        [("2023-08-01", 1, 1_500, 1_500, 10)],
        7 / 15,
    ),
    "fewer shares than the ratio": ([("2023-08-01", 10, 100, 1_000, 1)], 15, [], 10 / 15),
    "empty frame": ([], 15, [], 0.0),
}


@pytest.mark.parametrize("rows, ratio, expected_rows, remainder", MERGE_CASES.values(), ids=MERGE_CASES.keys())
def test_merge(rows, ratio, expected_rows, remainder):
    df = positions(rows, index=[10 + 2 * i for i in range(len(rows))])
    result = assert_unchanged_after(handle_stock_merge, ratio, df)
    assert type(result) is tuple and len(result) == 2
    merged, rest = result
    pd.testing.assert_frame_equal(merged, positions(expected_rows))
    pd.testing.assert_index_equal(merged.index, pd.RangeIndex(len(expected_rows)))
    assert isinstance(rest, float) and rest == pytest.approx(remainder, abs=0, rel=1e-15)


def test_merge_keeps_only_schema_columns_and_never_changes_the_template():
    template = const.EMPTY_DF_POSITION.copy()
    df = positions([("2023-08-01", 30, 100, 3_000, 1)]).assign(EXTRA=["x"])
    merged, _ = handle_stock_merge(15, df)
    assert list(merged.columns) == list(COLUMNS)
    assert merged.loc[0, "SYMBOL"] == "111870"
    pd.testing.assert_frame_equal(const.EMPTY_DF_POSITION, template)
    assert len(const.EMPTY_DF_POSITION) == 0


# ---- split ----

def test_split_scales_quantity_and_price_only():
    df = positions([("2023-09-05", 3, 12_345, 37_035, 5), ("2023-09-06", 2, 10_001, 20_002, 3)], index=[5, 7])
    df["EXTRA"] = ["a", "b"]
    df.columns = df.columns.astype(str)  # the labels pandas 3 makes
    split = assert_unchanged_after(handle_stock_split, 5, df)
    # texts come back plain text objects, and labels an object Index, also where pandas 3 made
    # them its str dtype
    expected = df.astype({"EXTRA": object})
    expected.columns = expected.columns.astype(object)
    expected["QTY"] = [15, 10]
    expected["TRADE_PRICE"] = [2_469, 2_000]
    pd.testing.assert_frame_equal(split, expected)
    assert split is not df

    # the price is truncated toward zero
    assert handle_stock_split(3, df)["TRADE_PRICE"].tolist() == [4_115, 3_333]


@pytest.mark.parametrize("df", [positions([("2023-09-05", 3, 12_345, 37_035, 5)]), positions([])])
def test_split_by_one_or_on_an_empty_frame_changes_nothing(df):
    pd.testing.assert_frame_equal(handle_stock_split(1, df), df)


def test_split_refuses_to_wrap_quantities():
    df = positions([("2023-09-05", 10**12, 1_000, 10**15, 5)])
    with pytest.raises(OverflowError):
        handle_stock_split(10**8, df)


@pytest.mark.parametrize("func", [handle_stock_split, handle_stock_merge])
@pytest.mark.parametrize(
    "column, dtype, value, ratio",
    [("QTY", "uint64", 2**62, 8), ("QTY", "uint64", 2**63, 1), ("QTY", "uint64", 2**64 - 1, 3),
     ("TRADE_PRICE", "uint64", 2**63, 1), ("QTY", "int64", 2**62, 8)],
)
def test_unsigned_columns_are_overflow_checked_like_signed_ones(func, column, dtype, value, ratio):
    df = positions([("2023-09-05", 3, 1_000, 3_000, 5)]).astype({column: dtype})
    df.loc[0, column] = value
    with pytest.raises(OverflowError, match="^integer overflow in int64 arithmetic$"):
        func(ratio, df)


@pytest.mark.parametrize("dtype", ["int8", "uint8", "int16", "uint32", "uint64"])
def test_narrow_and_unsigned_columns_give_what_int64_ones_give(dtype):
    rows = [("2023-08-10", 100, 120, 12_000, 15), ("2023-08-11", 25, 110, 2_750, 4)]
    narrow = positions(rows).astype({"QTY": dtype, "TRADE_PRICE": dtype})
    # not multiplied within the column's dtype (100 × 3 does not wrap in int8)
    split = handle_stock_split(3, narrow)
    pd.testing.assert_frame_equal(split, handle_stock_split(3, positions(rows)))
    assert split["QTY"].tolist() == [300, 75]
    merged, rest = handle_stock_merge(15, narrow)
    expected, expected_rest = handle_stock_merge(15, positions(rows))
    pd.testing.assert_frame_equal(merged, expected)
    assert rest == expected_rest


@pytest.mark.parametrize("fee, error, message",
                         [(np.nan, ValueError, "^FEE 열에 숫자가 아닌 값이 있음$"),
                          (np.inf, OverflowError, "^cannot convert float infinity to integer$"),
                          (1e300, OverflowError, "^integer overflow in int64 arithmetic$")])
def test_merge_refuses_fees_that_are_no_whole_won(fee, error, message):
    df = positions([("2023-08-10", 10, 1_000, 10_000, 15), ("2023-08-11", 25, 1_100, 27_500, 41)])
    df["FEE"] = df["FEE"].astype(float)
    df.loc[1, "FEE"] = fee
    with pytest.raises(error, match=message):
        handle_stock_merge(15, df)


def test_merge_truncates_float_fees():
    df = positions([("2023-08-10", 10, 1_000, 10_000, 15), ("2023-08-11", 25, 1_100, 27_500, 41)])
    df["FEE"] = [15.9, 41.5]
    merged, _ = handle_stock_merge(15, df)
    assert merged["FEE"].tolist() == [56]


def test_merge_refuses_to_wrap_prices():
    df = positions([("2023-09-05", 3, 2**62, 2**62, 5)])
    with pytest.raises(OverflowError):
        handle_stock_merge(3, df)


@pytest.mark.parametrize("view", [lambda df: df.iloc[::2], lambda df: df.iloc[::-1]], ids=["step", "reversed"])
def test_frames_viewed_with_a_stride_are_read_in_order(view):
    df = view(positions([(f"2023-08-0{i + 1}", 10 + i, 100 * (i + 1), 1_000, i) for i in range(5)]))
    merged, rest = handle_stock_merge(15, df)
    expected, expected_rest = handle_stock_merge(15, df.copy())
    pd.testing.assert_frame_equal(merged, expected)
    assert rest == expected_rest
    pd.testing.assert_frame_equal(handle_stock_split(2, df), handle_stock_split(2, df.copy()))


@pytest.mark.parametrize("func", [handle_stock_split, handle_stock_merge])
def test_never_reads_past_the_columns_of_a_frame_like_object(func):
    class Longer:
        """Claims more rows than its columns hold."""
        QTY = pd.Series([10], dtype="int64")
        FEE = pd.Series([1], dtype="int64")
        TRADE_PRICE = pd.Series([100], dtype="int64")

        def __len__(self):
            return 1000

        def copy(self):
            return self

    with pytest.raises(ValueError, match="'QTY' holds 1 values where the frame has 1000 rows"):
        func(15, Longer())


@pytest.mark.parametrize("func", [handle_stock_split, handle_stock_merge])
@pytest.mark.parametrize("column, dtype", [("QTY", str), ("TRADE_PRICE", str), ("QTY", float), ("TRADE_PRICE", object)])
def test_quantities_and_prices_must_be_integer_columns(func, column, dtype):
    df = positions([("2023-09-05", 30, 1_000, 30_000, 5)]).astype({column: dtype})
    with pytest.raises(TypeError, match=f"^{column} 열 형식이 정수가 아님$"):
        func(3, df)


@pytest.mark.parametrize("func", [handle_stock_split, handle_stock_merge])
def test_a_column_whose_dtype_kind_is_no_text_is_refused(func):
    class OddDtype:
        kind = 105  # ord("i")

    class OddSeries(pd.Series):
        @property
        def dtype(self):
            return OddDtype()

    class OddFrame(pd.DataFrame):
        @property
        def QTY(self):
            return OddSeries([30], dtype="int64")

    with pytest.raises(TypeError, match="dtype.kind"):
        func(3, OddFrame(positions([("2023-09-05", 30, 1_000, 30_000, 5)])))


# ---- ratio values ----

@pytest.mark.parametrize("func", [handle_stock_split, handle_stock_merge])
@pytest.mark.parametrize("ratio", [-1, -15, -(2**70)])
def test_negative_ratio_is_refused(func, ratio):
    df = positions([("2023-09-05", 30, 1_000, 30_000, 5)])
    before = df.copy()
    with pytest.raises(ValueError, match="^ratio 값은 0 이상이어야 함$"):
        func(ratio, df)
    pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize("func", [handle_stock_split, handle_stock_merge])
@pytest.mark.parametrize("rows", [[("2023-09-05", 30, 1_000, 30_000, 5)], []])
def test_zero_ratio_is_refused(func, rows):
    with pytest.raises(ValueError, match="^ratio 값은 0일 수 없음$"):
        func(0, positions(rows))


# ---- arguments and interface ----

@pytest.mark.parametrize("func", [handle_stock_split, handle_stock_merge])
@pytest.mark.parametrize("ratio, tname", [(True, "bool"), (5.0, "float"), (np.int64(5), "numpy.int64"), (None, "NoneType")])
def test_ratio_must_be_exactly_int(func, ratio, tname):
    with pytest.raises(TypeError) as info:
        func(ratio, positions([]))
    assert str(info.value) == f"Argument 'ratio' has incorrect type (expected int, got {tname})"


@pytest.mark.parametrize("func", [handle_stock_split, handle_stock_merge])
def test_argument_parsing(func):
    df = positions([("2023-09-05", 30, 1_000, 30_000, 5)])
    by_keyword = func(df_position=df, ratio=15)
    by_position = func(15, df)
    if isinstance(by_position, tuple):
        by_keyword, by_position = by_keyword[0], by_position[0]
    pd.testing.assert_frame_equal(by_keyword, by_position)


def test_signatures():
    assert str(inspect.signature(handle_stock_split)) == (
        "(ratio: 'int', df_position: 'pd.DataFrame') -> 'pd.DataFrame'"
    )
    assert str(inspect.signature(handle_stock_merge)) == (
        "(ratio: 'int', df_position: 'pd.DataFrame') -> 'tuple[pd.DataFrame, float]'"
    )


@pytest.mark.parametrize(
    "func, lines, example",
    [
        (
            handle_stock_split,
            [
                "액면분할을 처리하는 함수",
                "",
                ":param int ratio: 분할비율",
                ":param pd.DataFrame df_position: 변환 전 포지션 정보 데이터프레임",
                ":return pd.DataFrame: 변환 후 포지션 정보 데이터프레임",
            ],
            ">>> df_position1_adj = tn.handle_stock_split(5, df_position1)",
        ),
        (
            handle_stock_merge,
            [
                "액면병합을 처리하는 함수",
                "",
                ":param int ratio: 병합비율",
                ":param pd.DataFrame df_position: 변환 전 포지션 정보 데이터프레임",
                ":return tuple[pd.DataFrame, float]: 변환 후 포지션 정보 데이터프레임과",
                "    병합되지 못한 잔여 주식수(병합비율로 나눈 값)",
            ],
            ">>> df_position1_adj, remainder = tn.handle_stock_merge(15, df_position1)",
        ),
    ],
)
def test_help_text(func, lines, example):
    doc = func.__doc__
    assert doc.startswith("\n    ") and doc.endswith("\n    ")
    body = [line[4:] if line else line for line in doc.split("\n")[1:-1]]
    assert body[: len(lines)] == lines
    assert body[len(lines)] == ""
    assert body[len(lines) + 1] == "##### 예제 코드"
    assert example in body
    assert inspect.getdoc(func).startswith(lines[0])


def test_module_names():
    assert not hasattr(ordwork, "__all__")
    assert ordwork.__doc__ is None
    namespace = {}
    exec("from tarnic.analysis.stock.backtest.ordwork import *", namespace)
    namespace.pop("__builtins__")
    constants = [name for name in vars(const) if not name.startswith("_")]
    assert set(namespace) == {*constants, "handle_stock_split", "handle_stock_merge"}
    assert all(namespace[name] is getattr(const, name) for name in constants)
