"""Statistics series and result figure of the single-stock backtest, on hand-built result frames."""
import importlib
import inspect
import math
import statistics

import numpy as np
import pandas as pd
import pytest

from tarnic.analysis.stock.backtest.const import DF_RESULT_INFO
from tests.support import backtest_random as br

RED, BLUE, BLACK = "#DC143C", "#00008B", "#000000"

# Divisions by zero of numpy numbers are part of the figures (NaN, infinity), with numpy's warning.
pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

ALL_KEYS = [
    "START_DATE", "END_DATE", "DAYS", "START_PRICE", "END_PRICE", "BENCHMARK_RETURN", "INIT_CASH",
    "START_VALUE", "END_VALUE", "MAX_VALUE", "MAX_VALUE_DATE", "MIN_VALUE", "MIN_VALUE_DATE", "PROFIT",
    "TOTAL_RETURN", "ANNUALIZED_RETURN", "VOLATILITY", "SHARPE_RATIO", "TOTAL_FEE", "TOTAL_TRADE_TAX",
    "TOTAL_SLIPPAGE", "TOTAL_COST", "WINNING_TRADE_COUNT", "LOSING_TRADE_COUNT", "WIN_RATE",
    "WINNING_PL_SUM", "LOSING_PL_SUM", "WINNING_PL_AVG", "LOSING_PL_AVG", "MAXDRAWDOWN", "MAXDRAWDOWN_DATE",
]
SELL_KEYS = [
    "WINNING_TRADE_COUNT", "LOSING_TRADE_COUNT", "WIN_RATE", "WINNING_PL_SUM", "LOSING_PL_SUM",
    "WINNING_PL_AVG", "LOSING_PL_AVG",
]


@pytest.fixture(scope="module")
def report():
    """The module hosting the two functions."""
    return importlib.import_module("tarnic.analysis.stock.backtest.solvane")


FIELDS = ["DATE", "PRICE", "QTY", "TRADE_PRICE", "POSITION", "FEE", "TRADE_TAX", "SLIPPAGE", "CASHFLOW", "CASH",
          "STOCK_VALUE", "TOTAL_VALUE", "REAL_PROFIT", "PROFIT", "HIGHWATERMARK"]

# A five-day run from 1,000,000 won: buy 10, two sells of 5 (one winning, one losing), then idle.
ROWS = [
    ("2023-01-02", 10000, 10, 10000, 10, 15, 0, 0, -100015, 899985, 100000, 999985, 0, -15, 999985),
    ("2023-01-03", 11000, 0, 0, 10, 0, 0, 0, 0, 899985, 110000, 1009985, 0, 9985, 1009985),
    ("2023-01-04", 12000, -5, 12000, 5, 9, 138, 0, 59853, 959838, 60000, 1019838, 9845, 19838, 1019838),
    ("2023-01-05", 9000, -5, 9000, 0, 7, 103, 50, 44890, 1004728, 0, 1004728, -5117, 4728, 1019838),
    ("2023-01-06", 9500, 0, 0, 0, 0, 0, 0, 0, 1004728, 0, 1004728, 0, 4728, 1019838),
]


def result_frame(rows=ROWS, symbol="005930", **columns):
    """A result frame with the schema's columns and dtypes; `columns` overrides whole columns."""
    df = pd.DataFrame(np.zeros(len(rows), dtype=np.dtype(DF_RESULT_INFO)))
    df["SYMBOL"] = symbol
    for j, name in enumerate(FIELDS):
        values = [row[j] for row in rows]
        df[name] = pd.to_datetime(values) if name == "DATE" else np.array(values, dtype="int64")
    for name, values in columns.items():
        df[name] = np.array(values, dtype="int64") if name != "DATE" else pd.to_datetime(values)
    df["DRAWDOWN"] = df["HIGHWATERMARK"] - df["TOTAL_VALUE"]
    return df


def days(n, **columns):
    """n consecutive weekdays from 2023-01-02, all zero but the given columns."""
    dates = [d.strftime("%Y-%m-%d") for d in pd.bdate_range("2023-01-02", periods=n)]
    rows = [(d,) + (0,) * (len(FIELDS) - 1) for d in dates]
    return result_frame(rows, **columns)


def ts(text):
    return pd.Timestamp(text)


def same(actual, expected):
    """Equal value and exact type (NaN equals NaN)."""
    if type(actual) is not type(expected):
        return False
    if isinstance(expected, float) and math.isnan(expected):
        return math.isnan(actual)
    return actual == expected


# ---- statistics ----

def test_stats_of_a_run_with_a_winning_and_a_losing_sell(report):
    s = report.backtest_stats_stock_daily(result_frame())
    assert isinstance(s, pd.Series) and s.dtype == object and s.name is None
    assert list(s.index) == ALL_KEYS

    returns = [1009985 / 999985 - 1, 1019838 / 1009985 - 1, 1004728 / 1019838 - 1, 0.0]
    volatility = statistics.stdev(returns) * math.sqrt(252)
    annualized = 4728 / 1000000 * 252 / 5
    expected = {
        "START_DATE": ts("2023-01-02"), "END_DATE": ts("2023-01-06"), "DAYS": 5,
        "START_PRICE": np.int64(10000), "END_PRICE": np.int64(9500),
        "BENCHMARK_RETURN": np.float64(-500 / 10000), "INIT_CASH": np.int64(1000000),
        "START_VALUE": np.int64(1000000), "END_VALUE": np.int64(1004728),
        "MAX_VALUE": np.int64(1019838), "MAX_VALUE_DATE": ts("2023-01-04"),
        "MIN_VALUE": np.int64(999985), "MIN_VALUE_DATE": ts("2023-01-02"),
        "PROFIT": np.int64(4728), "TOTAL_RETURN": np.float64(4728 / 1000000),
        "ANNUALIZED_RETURN": np.float64(annualized),
        "TOTAL_FEE": np.int64(31), "TOTAL_TRADE_TAX": np.int64(241), "TOTAL_SLIPPAGE": np.int64(50),
        "TOTAL_COST": np.int64(322),
        "WINNING_TRADE_COUNT": 1, "LOSING_TRADE_COUNT": 1, "WIN_RATE": 0.5,
        "WINNING_PL_SUM": np.int64(9845), "LOSING_PL_SUM": np.int64(-5117),
        "WINNING_PL_AVG": np.float64(9845.0), "LOSING_PL_AVG": np.float64(-5117.0),
        "MAXDRAWDOWN": np.int64(-15110), "MAXDRAWDOWN_DATE": ts("2023-01-05"),
    }
    for key, value in expected.items():
        assert same(s[key], value), (key, s[key], value)
    assert type(s["VOLATILITY"]) is np.float64 and s["VOLATILITY"] == pytest.approx(volatility, rel=1e-12)
    assert type(s["SHARPE_RATIO"]) is np.float64
    assert s["SHARPE_RATIO"] == pytest.approx(annualized / volatility, rel=1e-12)


def test_stats_of_one_day(report):
    s = report.backtest_stats_stock_daily(days(1, PRICE=[5000], CASH=[100], TOTAL_VALUE=[100], HIGHWATERMARK=[100]))
    assert s["START_DATE"] == s["END_DATE"] == ts("2023-01-02")
    assert same(s["DAYS"], 1)
    assert same(s["BENCHMARK_RETURN"], np.float64(0.0))
    assert math.isnan(s["VOLATILITY"]) and math.isnan(s["SHARPE_RATIO"])


def test_two_days_leave_one_return_and_no_volatility(report):
    s = report.backtest_stats_stock_daily(days(2, CASH=[100, 100], TOTAL_VALUE=[100, 110], PROFIT=[0, 10]))
    assert type(s["VOLATILITY"]) is np.float64 and math.isnan(s["VOLATILITY"])


def test_daily_returns_after_a_zero_value_drop_out_of_volatility(report):
    # 0 -> 100 is +inf and 0 -> 0 is NaN: both are left out, leaving [0.1, 0.1].
    s = report.backtest_stats_stock_daily(days(5, CASH=[1, 0, 100, 110, 121], TOTAL_VALUE=[0, 0, 100, 110, 121]))
    assert s["VOLATILITY"] == pytest.approx(0.0, abs=1e-12)


@pytest.mark.parametrize("cashflow, total_return", [
    ([-3000, 0, -5000, 2000], 400 / 5000),  # the largest single-day outflow stands in for the cash
    ([0, 0, 0, 0], math.nan),                # nothing ever paid out
])
def test_run_started_without_cash(report, cashflow, total_return):
    df = days(4, CASHFLOW=cashflow, CASH=cashflow[:1] + [0, 0, 0], PROFIT=[0, 0, 0, 400])
    s = report.backtest_stats_stock_daily(df)
    assert same(s["INIT_CASH"], np.int64(0))
    assert s["TOTAL_RETURN"] == pytest.approx(total_return, nan_ok=True)
    if math.isnan(total_return):
        assert math.isnan(s["ANNUALIZED_RETURN"]) and math.isnan(s["SHARPE_RATIO"])


def test_without_any_sell(report):
    s = report.backtest_stats_stock_daily(days(3, QTY=[5, 0, 3], CASH=[10, 10, 10], TOTAL_VALUE=[10, 10, 10]))
    assert same(s["WINNING_TRADE_COUNT"], 0) and same(s["LOSING_TRADE_COUNT"], 0)
    assert same(s["WIN_RATE"], 0)
    assert same(s["WINNING_PL_SUM"], np.int64(0)) and same(s["LOSING_PL_SUM"], np.int64(0))
    assert math.isnan(s["WINNING_PL_AVG"]) and math.isnan(s["LOSING_PL_AVG"])


def test_a_sell_without_profit_counts_as_losing(report):
    # A buy day with a realised figure is no sell and is not counted.
    df = days(4, QTY=[-1, -2, -3, 4], REAL_PROFIT=[5000, 0, -2000, 700])
    s = report.backtest_stats_stock_daily(df)
    assert same(s["WINNING_TRADE_COUNT"], 1) and same(s["LOSING_TRADE_COUNT"], 2)
    assert same(s["WIN_RATE"], 1 / 3)
    assert same(s["WINNING_PL_SUM"], np.int64(5000)) and same(s["LOSING_PL_SUM"], np.int64(-2000))
    assert same(s["WINNING_PL_AVG"], np.float64(5000.0)) and same(s["LOSING_PL_AVG"], np.float64(-1000.0))


def test_total_frame_leaves_out_the_sell_keys(report):
    df = result_frame(symbol="TOTAL", PRICE=[0] * 5)
    s = report.backtest_stats_stock_daily(df)
    assert list(s.index) == [k for k in ALL_KEYS if k not in SELL_KEYS]
    assert same(s["START_PRICE"], np.int64(0)) and same(s["END_PRICE"], np.int64(0))
    assert type(s["BENCHMARK_RETURN"]) is np.float64 and math.isnan(s["BENCHMARK_RETURN"])
    full = report.backtest_stats_stock_daily(result_frame(PRICE=[0] * 5))
    for key in s.index:
        assert same(s[key], full[key]), key


def test_the_rows_given_are_the_period_measured(report):
    df = result_frame()
    part = df[df["DATE"] >= ts("2023-01-04")]  # labelled 2 to 4
    s = report.backtest_stats_stock_daily(part)
    whole = report.backtest_stats_stock_daily(part.reset_index(drop=True))
    assert all(same(s[key], whole[key]) for key in ALL_KEYS)
    assert (s["START_DATE"], s["END_DATE"], s["DAYS"]) == (ts("2023-01-04"), ts("2023-01-06"), 3)
    assert (s["START_PRICE"], s["END_PRICE"], s["INIT_CASH"]) == (12000, 9500, 899985)
    assert (s["START_VALUE"], s["END_VALUE"], s["PROFIT"]) == (1000000, 1004728, 4728)
    assert (s["MAX_VALUE_DATE"], s["MIN_VALUE_DATE"], s["MAXDRAWDOWN_DATE"]) == (
        ts("2023-01-04"), ts("2023-01-05"), ts("2023-01-05"))
    fig = report.backtest_plot_stock_daily(part)
    assert fig.layout.title.text == "백테스트 결과: 005930, 2023-01-04~2023-01-06"
    assert list(pd.to_datetime(fig.data[8].x)) == [ts("2023-01-06")] and list(fig.data[8].base) == [899985]


def test_a_frame_in_another_order_is_read_as_given(report):
    # Labels run backwards too: label 0 is the last row.
    df = result_frame().iloc[::-1]
    df["SYMBOL"] = ["005930", "TOTAL", "TOTAL", "TOTAL", "TOTAL"]
    s = report.backtest_stats_stock_daily(df)
    assert list(s.index) == ALL_KEYS  # the first row is no total
    assert (s["START_DATE"], s["END_DATE"]) == (ts("2023-01-06"), ts("2023-01-02"))
    assert (s["START_PRICE"], s["END_PRICE"], s["INIT_CASH"], s["PROFIT"]) == (9500, 10000, 1004728, -15)
    assert (s["START_VALUE"], s["END_VALUE"]) == (1000000, 999985)
    assert s["MAX_VALUE_DATE"] == ts("2023-01-04") and s["MIN_VALUE_DATE"] == ts("2023-01-02")
    fig = report.backtest_plot_stock_daily(df)
    assert len(fig.data) == 10
    assert fig.layout.title.text == "백테스트 결과: 005930, 2023-01-06~2023-01-02"


@pytest.mark.parametrize("total_value, max_date, min_date, dd_date, max_drawdown", [
    ([100, 120, 120, 90, 90], "2023-01-03", "2023-01-05", "2023-01-05", -30),  # ties: the first row
    ([100, 100, 100, 100, 100], "2023-01-02", "2023-01-02", "2023-01-02", 0),   # never below the mark
])
def test_extremes_and_their_dates(report, total_value, max_date, min_date, dd_date, max_drawdown):
    hwm = list(np.maximum.accumulate(total_value))
    s = report.backtest_stats_stock_daily(days(5, CASH=[100] * 5, TOTAL_VALUE=total_value, HIGHWATERMARK=hwm))
    assert (s["MAX_VALUE_DATE"], s["MIN_VALUE_DATE"], s["MAXDRAWDOWN_DATE"]) == (ts(max_date), ts(min_date), ts(dd_date))
    assert same(s["MAXDRAWDOWN"], np.int64(max_drawdown))


def test_drawdown_is_computed_from_the_mark_not_the_drawdown_column(report):
    df = result_frame()
    df["DRAWDOWN"] = 999_999
    assert same(report.backtest_stats_stock_daily(df)["MAXDRAWDOWN"], np.int64(-15110))


def test_days_in_year_scales_only_the_annual_figures(report):
    df = result_frame()
    a = report.backtest_stats_stock_daily(df)
    b = report.backtest_stats_stock_daily(df, days_in_year=365)
    changed = {k for k in ALL_KEYS if not same(a[k], b[k])}
    assert changed == {"ANNUALIZED_RETURN", "VOLATILITY", "SHARPE_RATIO"}
    assert b["ANNUALIZED_RETURN"] == pytest.approx(a["ANNUALIZED_RETURN"] * 365 / 252)
    assert b["VOLATILITY"] == pytest.approx(a["VOLATILITY"] * math.sqrt(365 / 252))


@pytest.mark.filterwarnings("ignore")
def test_guarded_values_fall_back(report):
    # Plain Python integers divide with ZeroDivisionError; NaN values have no extreme row.
    df = result_frame()
    df["PRICE"] = pd.Series([0, 1, 2, 3, 4], dtype=object)
    df["TOTAL_VALUE"] = np.nan
    df["HIGHWATERMARK"] = np.nan
    s = report.backtest_stats_stock_daily(df)
    assert same(s["BENCHMARK_RETURN"], 0.0)
    assert s["MAX_VALUE_DATE"] == s["MIN_VALUE_DATE"] == s["MAXDRAWDOWN_DATE"] == ""
    assert list(s.index) == ALL_KEYS


class Interrupting:
    def __sub__(self, other):
        raise KeyboardInterrupt

    def __rsub__(self, other):
        raise KeyboardInterrupt


def test_an_interrupt_is_not_swallowed_by_a_guard(report):
    df = result_frame()
    df["PRICE"] = pd.Series([Interrupting()] * 5, dtype=object)
    with pytest.raises(KeyboardInterrupt):
        report.backtest_stats_stock_daily(df)


def test_stats_errors_propagate(report):
    with pytest.raises(KeyError):
        report.backtest_stats_stock_daily(result_frame().drop(columns="FEE"))


def test_an_empty_frame_has_no_period(report):
    with pytest.raises(ValueError, match="^df_result에 행이 없음$"):
        report.backtest_stats_stock_daily(result_frame().iloc[0:0])


@pytest.mark.parametrize("value, got", [(True, "bool"), (None, "NoneType"), (252.0, "float"),
                                        (np.int64(252), "numpy.int64")])
def test_days_in_year_must_be_an_int(report, value, got):
    with pytest.raises(TypeError) as e:
        report.backtest_stats_stock_daily(result_frame(), value)
    assert str(e.value) == f"Argument 'days_in_year' has incorrect type (expected int, got {got})"


def test_days_in_year_value_is_not_checked(report):
    s = report.backtest_stats_stock_daily(result_frame(), 0)
    assert same(s["ANNUALIZED_RETURN"], np.float64(0.0))


def test_functions_signatures(report):
    stats, plot = report.backtest_stats_stock_daily, report.backtest_plot_stock_daily
    assert str(inspect.signature(stats)) == "(df_result: 'pd.DataFrame', days_in_year: 'int' = 252) -> 'pd.Series'"
    assert str(inspect.signature(plot)) == (
        "(df_result: 'pd.DataFrame', title: 'Optional[str]' = None, height: 'Optional[int]' = 800, "
        "width: 'Optional[int]' = None) -> 'go.Figure'")
    assert stats.__doc__ is None and plot.__doc__ is None
    assert type(stats.__defaults__[0]) is int and type(plot.__defaults__[1]) is int


# ---- figure ----

@pytest.fixture(scope="module")
def fig(report):
    return report.backtest_plot_stock_daily(result_frame())


def test_figure_traces_in_order(fig):
    got = [(t.type, t.name, t.yaxis, t.xaxis) for t in fig.data]
    assert got == [
        ("scatter", "가격", "y", "x5"), ("scatter", "매수", "y", "x5"), ("scatter", "매도", "y", "x5"),
        ("scatter", "잔고수량", "y2", "x5"), ("scatter", "잔고가치", "y3", "x5"), ("bar", "실현손익", "y4", "x5"),
        ("scatter", "총자산가치", "y5", "x5"), ("scatter", "최고자산가치", "y5", "x5"),
        ("bar", "최종손익", "y5", "x5"), ("scatter", "", "y5", "x5"),
    ]
    assert all(t.hovertext is None and t.hovertemplate is None and t.opacity is None for t in fig.data)


def test_price_and_fill_traces(fig):
    price, buy, sell, position = fig.data[:4]
    assert price.mode == "lines" and price.marker.color == BLACK and price.line.color is None
    assert list(price.y) == [10000, 11000, 12000, 9000, 9500]
    assert list(pd.to_datetime(buy.x)) == [ts("2023-01-02")] and list(buy.y) == [10000]
    assert list(pd.to_datetime(sell.x)) == [ts("2023-01-04"), ts("2023-01-05")] and list(sell.y) == [12000, 9000]
    for trace, symbol, color in [(buy, "triangle-up", RED), (sell, "triangle-down", BLUE)]:
        assert trace.mode == "markers"
        assert (trace.marker.symbol, trace.marker.color, trace.marker.size) == (symbol, color, 12)
        assert (trace.marker.line.color, trace.marker.line.width) == ("white", 1)
    assert position.mode == "lines" and position.line.shape == "hv" and position.line.color == BLACK
    assert (position.fill, position.fillcolor) == ("tozeroy", "lightgray")
    assert list(position.y) == [10, 10, 5, 0, 0]


def test_value_and_profit_traces(fig):
    stock_value, real_profit, total_value, hwm = fig.data[4:8]
    y = list(stock_value.y)
    assert y[:3] == [100000, 110000, 60000] and math.isnan(y[3]) and math.isnan(y[4])
    assert (stock_value.line.shape, stock_value.line.color) == ("hv", BLACK)
    assert list(real_profit.text) == ["", "", "9,845", "-5,117", ""]
    assert list(real_profit.marker.color) == [BLUE, BLUE, RED, BLUE, BLUE]
    assert (real_profit.width, real_profit.textposition, real_profit.cliponaxis) == (432000000, "outside", False)
    assert (total_value.line.shape, total_value.line.color) == ("hv", BLACK)
    assert (hwm.line.shape, hwm.line.color, hwm.line.dash) == ("hv", RED, "dash")
    assert list(hwm.y) == [999985, 1009985, 1019838, 1019838, 1019838]


def test_final_profit_and_marker_traces(fig):
    last, marks = fig.data[8:]
    assert list(pd.to_datetime(last.x)) == [ts("2023-01-06")]
    assert list(last.y) == [4728] and list(last.base) == [1000000]
    assert list(last.marker.color) == [RED] and list(last.text) == ["최종수익: 4,728"]
    assert (last.width, last.textposition, last.cliponaxis) == (864000000, "outside", False)
    assert marks.mode == "markers+text"
    assert list(pd.to_datetime(marks.x)) == [ts("2023-01-04"), ts("2023-01-05")]
    assert list(marks.y) == [1019838, 1019838 - 15110]
    assert list(marks.text) == ["최고자산가치: 1,019,838", "MDD: -15,110"]
    assert list(marks.marker.symbol) == ["triangle-up", "triangle-down"]
    assert list(marks.marker.color) == [RED, BLUE] and marks.marker.size == 12
    assert (marks.marker.line.color, marks.marker.line.width) == ("white", 1)
    assert list(marks.textposition) == ["top center", "bottom center"] and marks.cliponaxis is False


def domain_heights(fig, n):
    names = ["yaxis"] + [f"yaxis{i}" for i in range(2, n + 1)]
    return [round(fig.layout[a].domain[1] - fig.layout[a].domain[0], 6) for a in names]


def test_figure_layout(fig):
    lay = fig.layout
    assert lay.title.text == "백테스트 결과: 005930, 2023-01-02~2023-01-06"
    assert (lay.title.x, lay.title.y, lay.height, lay.width) == (0.5, 0.98, 800, None)
    assert (lay.margin.t, lay.margin.l, lay.margin.r, lay.margin.b) == (80, 25, 25, 25)
    assert (lay.showlegend, lay.hovermode) == (False, "x unified")
    assert (lay.uniformtext.minsize, lay.uniformtext.mode) == (12, "show")
    assert lay.xaxis.showticklabels is False
    assert (lay.xaxis5.showticklabels, lay.xaxis5.tickformat, lay.xaxis5.hoverformat) == (True, "%Y-%m-%d", "%Y-%m-%d")
    assert [lay[a].tickformat for a in ["yaxis", "yaxis2", "yaxis3", "yaxis4", "yaxis5"]] == [",d"] * 5
    assert (lay.yaxis2.tick0, lay.yaxis2.dtick) == (0, 5)
    assert [a.text for a in lay.annotations] == ["가격", "잔고수량", "잔고가치", "실현손익", "총자산가치"]
    # five rows share 1 - 4 * 0.05 of the height in the proportions 2:1:2:2:3, top to bottom
    assert domain_heights(fig, 5) == [0.16, 0.08, 0.16, 0.16, 0.24]
    assert lay.yaxis.domain[1] == 1.0


def test_total_frame_figure(report):
    fig = report.backtest_plot_stock_daily(result_frame(symbol="TOTAL", PRICE=[0] * 5))
    assert [(t.name, t.yaxis, t.xaxis) for t in fig.data] == [
        ("잔고가치", "y", "x3"), ("실현손익", "y2", "x3"), ("총자산가치", "y3", "x3"),
        ("최고자산가치", "y3", "x3"), ("최종손익", "y3", "x3"), ("", "y3", "x3"),
    ]
    lay = fig.layout
    assert lay.title.text == "백테스트 결과: TOTAL, 2023-01-02~2023-01-06"
    assert [a.text for a in lay.annotations] == ["잔고가치", "실현손익", "총자산가치"]
    assert domain_heights(fig, 3) == [0.27, 0.27, 0.36]
    assert [lay[a].tickformat for a in ["yaxis", "yaxis2", "yaxis3"]] == [",d", ",d", ",d"]
    assert lay.yaxis2.dtick is None and "yaxis4" not in lay and "xaxis5" not in lay
    assert (lay.xaxis3.showticklabels, lay.xaxis3.tickformat, lay.xaxis3.hoverformat) == (True, "%Y-%m-%d", "%Y-%m-%d")
    assert lay.xaxis.showticklabels is False


@pytest.mark.parametrize("profit, color, label", [
    (0, BLUE, "최종수익: 0"),
    (-1_234_000, BLUE, "최종손실: -1,234,000"),
    (1_234_567, RED, "최종수익: 1,234,567"),
])
def test_final_bar_colour_and_label(report, profit, color, label):
    fig = report.backtest_plot_stock_daily(days(3, CASH=[100] * 3, TOTAL_VALUE=[100] * 3, PROFIT=[0, 0, profit]))
    last = fig.data[8]
    assert (list(last.marker.color), list(last.text), list(last.y)) == ([color], [label], [profit])


def test_realised_profit_labels(report):
    fig = report.backtest_plot_stock_daily(days(3, QTY=[-1, -1, 0], REAL_PROFIT=[1_234_567, -5_000, 0]))
    bar = fig.data[5]
    assert list(bar.text) == ["1,234,567", "-5,000", ""] and list(bar.marker.color) == [RED, BLUE, BLUE]


def test_figure_without_trades(report):
    fig = report.backtest_plot_stock_daily(days(3))
    assert len(fig.data[1].x) == len(fig.data[1].y) == len(fig.data[2].x) == len(fig.data[2].y) == 0


@pytest.mark.parametrize("kwargs, title, height, width", [
    (dict(title="내 결과"), "내 결과", 800, None),
    (dict(title=""), "", 800, None),
    (dict(height=None, width=1200), "백테스트 결과: 005930, 2023-01-02~2023-01-06", None, 1200),
])
def test_title_and_size(report, kwargs, title, height, width):
    lay = report.backtest_plot_stock_daily(result_frame(), **kwargs).layout
    assert (lay.title.text, lay.height, lay.width) == (title, height, width)


@pytest.mark.parametrize("kwargs, error, text", [
    (dict(height=0), ValueError, "height: 양수가 아님"),
    (dict(height=-1), ValueError, "height: 양수가 아님"),
    (dict(width=0), ValueError, "width: 양수가 아님"),
    (dict(height=0, width=0), ValueError, "height: 양수가 아님"),
    (dict(height=True), TypeError, "Argument 'height' has incorrect type (expected int, got bool)"),
    (dict(height=800.0), TypeError, "Argument 'height' has incorrect type (expected int, got float)"),
    (dict(width=np.int64(5)), TypeError, "Argument 'width' has incorrect type (expected int, got numpy.int64)"),
    (dict(title=5, height=0), TypeError, "Argument 'title' has incorrect type (expected str, got int)"),
])
def test_plot_argument_errors(report, kwargs, error, text):
    with pytest.raises(error) as e:
        report.backtest_plot_stock_daily(result_frame(), **kwargs)
    assert str(e.value) == text


def test_empty_frame_fails_before_the_size_checks(report):
    with pytest.raises(ValueError, match="^df_result에 행이 없음$"):
        report.backtest_plot_stock_daily(result_frame().iloc[0:0], height=0)


def test_figure_goes_through_the_module_finishing_step(report, monkeypatch):
    seen = []
    finished = object()
    monkeypatch.setattr(report, "_modify_fig_config", lambda f: seen.append(f) or finished)
    assert report.backtest_plot_stock_daily(result_frame()) is finished
    assert len(seen) == 1 and len(seen[0].data) == 10


def test_plot_takes_its_markers_from_the_module_statistics(report, monkeypatch):
    real = report.backtest_stats_stock_daily

    def stats(df):
        s = real(df)
        s["MAXDRAWDOWN_DATE"] = ""
        return s

    monkeypatch.setattr(report, "backtest_stats_stock_daily", stats)
    marks = report.backtest_plot_stock_daily(result_frame()).data[9]
    assert list(marks.x)[1] == ""


@pytest.mark.parametrize("symbol", ["005930", "TOTAL"])
def test_frames_are_not_changed(report, symbol):
    df = result_frame(symbol=symbol)
    before = df.copy()
    report.backtest_stats_stock_daily(df)
    report.backtest_plot_stock_daily(df)
    pd.testing.assert_frame_equal(df, before)


# The holding panel is a tenth of 0.8 of the plotting height (the figure's height less 105 px of
# margins): about 56 px at the default 800, room for three labels 20 px apart.
@pytest.mark.parametrize("height, top, step, axis_top", [
    (800, 0, 1, None), (800, 3, 2, None), (800, 10, 5, None), (800, 11, 10, None), (800, 300, 200, None),
    (800, 60_000, 50_000, None), (800, 7_777_777, 5_000_000, None),
    # a holding below the step: the axis reaches the step, so that a label stands above 0
    (800, 45, 50, 52.5),
    (1200, 60_000, 20_000, None),  # about 88 px: five labels
    (400, 3, 5, 5.25), (None, 300, 500, 525.0),  # about 24 and 28 px: two labels
])
def test_holding_axis_has_a_whole_step_and_few_labels(report, height, top, step, axis_top):
    lay = report.backtest_plot_stock_daily(days(3, POSITION=[top // 2, top, 0]), height=height).layout
    assert (lay.yaxis2.tickformat, lay.yaxis2.tick0, lay.yaxis2.dtick) == (",d", 0, step)
    assert type(lay.yaxis2.dtick) is int
    if axis_top is None:
        assert lay.yaxis2.range is None
    else:
        assert list(lay.yaxis2.range) == pytest.approx([0, axis_top])
    panel = ((height or 450) - 105) * 0.8 * 0.1
    labels = int(max(top, axis_top or 0) // step) + 1
    assert labels <= max(2, panel // 20 + 1) and (top == 0 or labels >= 2)


@pytest.mark.parametrize("symbol, profit_axis, total_axis, rows, profit_share, total_share", [
    ("005930", "yaxis4", "yaxis5", 5, 0.2, 0.3), ("TOTAL", "yaxis2", "yaxis3", 3, 0.3, 0.4)])
@pytest.mark.parametrize("height", [800, 500, 2000])
def test_labels_of_bars_and_markers_stay_inside_their_panels(report, symbol, profit_axis, total_axis, rows,
                                                             profit_share, total_share, height):
    # Labels outside the panel run into its title (above) or the next panel's (below).
    df = result_frame(symbol=symbol, PRICE=[0] * 5 if symbol == "TOTAL" else [r[1] for r in ROWS])
    lay = report.backtest_plot_stock_daily(df, height=height).layout
    plot = (height - 105) * (1 - 0.05 * (rows - 1))

    def room(axis, share, low, high, needed):
        """Pixels above `high` and below `low` inside the panel, and what they should be: the
        room the labels need, or a quarter of a panel too short for them."""
        bottom, top = lay[axis].range
        panel = plot * share
        per_unit = panel / (top - bottom)
        return ((top - high) * per_unit, (low - bottom) * per_unit), pytest.approx([min(needed, panel / 4)] * 2)

    # realised profits 9,845 and -5,117, each labelled beyond its bar
    got, expected = room(profit_axis, profit_share, -5_117, 9_845, 20)
    assert list(got) == expected
    # total values from 999,985 to 1,019,838: the largest value's marker and label above, the
    # drawdown's below
    got, expected = room(total_axis, total_share, 999_985, 1_019_838, 30)
    assert list(got) == expected


def test_panels_without_labels_are_left_to_plotly(report):
    lay = report.backtest_plot_stock_daily(days(3)).layout
    assert lay.yaxis4.range is None  # no realised profit: no bar, no label
    assert lay.yaxis5.range is None  # nothing but zeros: no span to show


def test_a_column_whose_tolist_is_no_list_is_refused(report):
    frame = br.frame_class_with_columns(tolist=lambda self: tuple(pd.Series.tolist(self)))(result_frame())
    with pytest.raises(TypeError, match="tolist"):
        report.backtest_plot_stock_daily(frame)
