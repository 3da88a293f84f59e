"""The momentum indicator functions: one table row each, run through the shared checks, then
what sets single functions apart."""
import pandas as pd
import pandas_ta as ta
import pytest

from tests.support import indicators as checks
from tests.support.indicators import Indicator, assert_frame_equal

HLC = ["HIGH", "LOW", "CLOSE"]
DF = ":param pd.DataFrame df: 가격 데이터를 포함한 pandas 데이터프레임"
COLUMNS = ":param list[str] columns: 입력 컬럼들의 이름 문자열 리스트."
RETURN = ":return pd.DataFrame: 계산된 데이터 컬럼이 포함된 pandas 데이터프레임"
OFFSET = ":param int offset: How many periods to offset the result,"
SETUP = [">>> from tarnic.data import daily_stock", ">>> from tarnic.analysis.stock.ta import *",
         '>>> df = daily_stock("005930")']
IMPORT = ">>> import tarnic as tn"
LOAD = '>>> df = tn.daily_stock("005930", "20220101", "20221231")'
INPLACE_NAMED = (":param bool inplace: inplace=True 이면 입력 데이터프레임을 복사하지 않고 그대로 읽음. 디폴트 False",
                 "  inplace=False 이면 복사본을 읽음. 결과는 항상 새 데이터프레임으로 반환되며 입력 데이터프레임은 바뀌지 않음")


def HLC_(d):
    return d["HIGH"], d["LOW"], d["CLOSE"]


def ends_with_setup(lines):
    return [*lines, tuple(SETUP)]


TABLE = {
    "trix": Indicator(
        "momentum", [("columns", "list[str]", ["CLOSE"]), ("scalar", "float", 100.0), ("drift", "int", 1),
                     ("offset", "int", 0)],
        ["TRIX_30_9", "TRIXs_30_9"],
        lambda d: ta.trix(d["CLOSE"], scalar=100.0, drift=1, offset=0),
        ends_with_setup([("Trix (TRIX)", "", "TRIX is a momentum oscillator to identify divergences.", "", DF,
                          COLUMNS, ":param float scalar: How much to magnify,",
                          ":param int drift: The difference period,", OFFSET), RETURN])),
    "ao": Indicator(
        "momentum", [("columns", "list[str]", ["HIGH", "LOW"]), ("fast", "int", 5), ("slow", "int", 34),
                     ("offset", "int", 0)],
        ["AO_5_34"],
        lambda d: ta.ao(d["HIGH"], d["LOW"], fast=5, slow=34, offset=0),
        ends_with_setup([("Awesome Oscillator (AO)", "",
                          "The Awesome Oscillator is an indicator used to measure a security's momentum.", "", DF,
                          COLUMNS, ":param int fast: The short period,", ":param int slow: The long period,",
                          OFFSET), RETURN])),
    "cci": Indicator(
        "momentum", [("columns", "list[str]", HLC), ("length", "int", 14), ("c", "float", 0.015)],
        ["CCI_14_0.015"],
        lambda d: ta.cci(*HLC_(d), length=14, c=0.015),
        ends_with_setup([("CCI (Commodity Channel Index)", "",
                          "1980년대에 소개된 모멘텀 오실레이터로, 가격이 통계적 평균에서 얼마나 벗어났는지를 측정하여",
                          "  과매수, 과매도 수준을 찾는 데 쓰입니다.", "",
                          "- tp = typical price = hlc3 = (high + low + close) / 3", "- mean_tp = SMA(tp, length)",
                          "- mad_tp = tp의 length 구간 평균 절대 편차 (mean absolute deviation)",
                          "- CCI = (tp - mean_tp) / (c * mad_tp)", ""),
                         (DF, COLUMNS + ' 디폴트 ["HIGH", "LOW", "CLOSE"]', ":param int length: 이동평균 구간. 디폴트 14.",
                          ":param float c: 스케일링 상수. 디폴트 0.015"), RETURN])),
    "stoch": Indicator(
        "momentum", [("columns", "list[str]", HLC), ("k", "int", 14), ("d", "int", 3), ("smooth_k", "int", 3)],
        ["STOCHk_14_3_3", "STOCHd_14_3_3"],
        lambda d: ta.stoch(*HLC_(d), k=14, d=3, smooth_k=3),
        [("스토케스틱 오실레이터 (Stochastic Oscillator)", "",
          "1950년대에 소개된 지표로, 두 곡선이 두 수준 사이를 오가며 과매도, 과매수 구간을 찾는 데 쓰입니다.", "",
          "- HH = 과거 k일 동안의 최고가 (highest high)", "- LL = 과거 k일 동안의 최저가 (lowest low)",
          "- STOCH = 100 * (close - LL) / (HH - LL)", "- STOCHk = SMA(STOCH, smooth_k)",
          "- STOCHd = SMA(STOCHk, d)", ""),
         (DF, COLUMNS, ":param int k: 최고가, 최저가를 계산하기 위한 기간. 디폴트 14.",
          ":param int d: 스토케스틱 d를 계산하기 위한 이동평균 기간. 디폴트 3.",
          ":param int smooth_k: 스토케스틱 k를 계산하기 위한 이동평균 기간. 디폴트 3."), RETURN,
         (IMPORT, LOAD, ">>> df2 = tn.stoch(df)", '>>> print(df2[["STOCHk_14_3_3", "STOCHd_14_3_3"]][30:40])',
          "    STOCHk_14_3_3  STOCHd_14_3_3")]),
    "macd": Indicator(
        "momentum", [("column", "str", "CLOSE"), ("fast", "int", 12), ("slow", "int", 26), ("signal", "int", 9)],
        ["MACD_12_26_9", "MACDh_12_26_9", "MACDs_12_26_9"],
        lambda d: ta.macd(d["CLOSE"], fast=12, slow=26, signal=9),
        [("MACD (Moving Average Convergence Divergence)", "",
          "MACD는 장기 이동평균과 단기 이동평균의 수렴과 확산으로 추세를 따라가는 기술적 지표입니다.", ""),
         ("- EMA = 지수이동평균 (Exponential Moving Average)", "- MACD = EMA(close, fast) - EMA(close, slow)",
          "- 시그널 Signal = EMA(MACD, signal)", "- 히스토그램 Histogram = MACD - Signal"),
         (DF, ':param str column: 주가 컬럼의 이름 문자열. 디폴트 "CLOSE"',
          ":param int fast: 단기 이동평균의 평균계산 일수. 디폴트 12", ":param int slow: 장기 이동평균의 평균계산 일수. 디폴트 26",
          ":param int signal: 시그널 평균계산 일수. 디폴트 9", *INPLACE_NAMED, RETURN, "- MACD: MACD 값",
          "- MACDh: 히스토그램", "- MACDs: 시그널"),
         (IMPORT, LOAD, ">>> df2 = tn.macd(df)",
          '>>> print(df2[["MACD_12_26_9", "MACDh_12_26_9", "MACDs_12_26_9"]][50:60])')]),
    "cti": Indicator(
        "momentum", [("columns", "list[str]", ["CLOSE"]), ("offset", "int", 0)],
        ["CTI_12"],
        lambda d: ta.cti(d["CLOSE"], offset=0),
        ends_with_setup([("Correlation Trend Indicator (CTI)", "",
                          "The Correlation Trend Indicator is an oscillator introduced in 2020.", "", DF, COLUMNS,
                          OFFSET, *INPLACE_NAMED, RETURN)])),
}
globals().update(checks.table_tests(TABLE))


# ---- departures ----

@pytest.mark.parametrize("name", ["trix", "ao", "cci", "stoch"])
def test_inplace_entry_is_one_line(name):
    lines = checks.doc_lines(checks.function(TABLE, name))
    [entry] = [i for i, line in enumerate(lines) if line.startswith(":param bool inplace:")]
    assert lines[entry].endswith("디폴트는 False.") and lines[entry + 1] == RETURN


@pytest.mark.parametrize("name, args, kwargs, handed", [
    ("cci", (), {"c": 1}, {"length": 14, "c": 1.0}),
    ("trix", (), {"scalar": 50}, {"scalar": 50.0, "drift": 1, "offset": 0}),
    ("cti", (), {"offset": 2}, {"offset": 2}),
    ("macd", ("OPEN", 5, 35, 4), {}, {"fast": 5, "slow": 35, "signal": 4}),
])
def test_values_handed_over(name, args, kwargs, handed, price_frame, monkeypatch):
    fake = checks.fake_ta(TABLE, name, monkeypatch)
    checks.function(TABLE, name)(price_frame, *args, **kwargs)
    [(_, series, got)] = fake.calls
    assert got == handed and [type(v) for v in got.values()] == [type(v) for v in handed.values()]
    if name == "macd":
        assert [s.name for s in series] == ["OPEN"]


def test_column_lists_go_over_in_list_order(price_frame, monkeypatch):
    reversed_cci = checks.function(TABLE, "cci")(price_frame.iloc[:60], ["CLOSE", "LOW", "HIGH"])
    pd.testing.assert_series_equal(
        reversed_cci["CCI_14_0.015"],
        ta.cci(price_frame["CLOSE"][:60], price_frame["LOW"][:60], price_frame["HIGH"][:60], length=14, c=0.015))
    fake = checks.fake_ta(TABLE, "cci", monkeypatch)
    checks.function(TABLE, "cci")(price_frame, columns=["CLOSE", "LOW", "HIGH"])
    assert [s.name for s in fake.calls[0][1]] == ["CLOSE", "LOW", "HIGH"]


def test_macd_on_another_column(price_frame):
    out = checks.function(TABLE, "macd")(price_frame, "OPEN")
    assert_frame_equal(out.iloc[:, -3:], ta.macd(price_frame["OPEN"], fast=12, slow=26, signal=9))


def test_cti_needs_only_the_close(price_frame):
    out = checks.function(TABLE, "cti")(price_frame[["CLOSE"]])
    assert list(out.columns) == ["CLOSE", "CTI_12"]


def test_stoch_result_lines_up_with_its_first_rows(price_frame):
    # pandas_ta's stoch starts its result at row k - 1; the join fills the rows before with NaN.
    out = checks.function(TABLE, "stoch")(price_frame)
    assert out.index.equals(price_frame.index)
    assert out["STOCHk_14_3_3"][:15].isna().all() and out["STOCHk_14_3_3"][15:].notna().all()
