"""The volatility indicator functions: one table row each, run through the shared checks, then
what sets single functions apart."""
import numpy as np
import pandas as pd
import pandas_ta as ta
import pytest

from tests.support import indicators as checks
from tests.support.indicators import Indicator, assert_frame_equal

HLC = ["HIGH", "LOW", "CLOSE"]
DF = ":param pd.DataFrame df: 가격 데이터를 포함한 pandas 데이터프레임"
COLUMNS = ":param list[str] columns: 입력 컬럼들의 이름 문자열 리스트."
COLUMNS_HLC = COLUMNS + ' 디폴트 ["HIGH", "LOW", "CLOSE"]'
COLUMN = ':param str column: 입력 컬럼의 이름 문자열. 디폴트 "CLOSE"'
RETURN = ":return pd.DataFrame: 계산된 데이터 컬럼이 포함된 pandas 데이터프레임"
IMPORT = ">>> import tarnic as tn"
LOAD = '>>> df = tn.daily_stock("005930", "20220101", "20221231")'
LOAD_2023 = '>>> df = tn.daily_stock("005930", "20230101", "20230630")'
INPLACE_NAMED = (":param bool inplace: inplace=True 이면 입력 데이터프레임을 복사하지 않고 그대로 읽음. 디폴트 False",
                 "  inplace=False 이면 복사본을 읽음. 결과는 항상 새 데이터프레임으로 반환되며 입력 데이터프레임은 바뀌지 않음")
LENGTH = ":param int length: 구간. 디폴트 {}"
DRIFT = ":param int drift: 차분구간. 디폴트 1"


def HLC_(d):
    return d["HIGH"], d["LOW"], d["CLOSE"]


THERMO = ["THERMO_20_2.0_0.5", "THERMOma_20_2.0_0.5", "THERMOl_20_2.0_0.5", "THERMOs_20_2.0_0.5"]
ABER = ["ABER_ZG_5_15", "ABER_SG_5_15", "ABER_XG_5_15", "ABER_ATR_5_15"]
BB = ["BBL_5_2.0", "BBM_5_2.0", "BBU_5_2.0", "BBB_5_2.0", "BBP_5_2.0"]

TABLE = {
    "thermo": Indicator(
        "volatility", [("columns", "list[str]", ["HIGH", "LOW"]), ("length", "int", 20), ("drift", "int", 1),
                       ("long", "float", 2.0), ("short", "float", 0.5)],
        THERMO,
        lambda d: ta.thermo(d["HIGH"], d["LOW"], length=20, drift=1, long=2.0, short=0.5),
        [("엘더 온도 지표 (Elders Thermometer). 변동성 측정 지표", "",
          "- THERMO = MAX(ABS(high - high.shift(drift)), ABS(low.shift(drift) - low))",
          "- THERMOma = EMA(THERMO, length)", "- THERMOl = THERMO < THERMOma * long 이면 1, 아니면 0",
          "- THERMOs = THERMO > THERMOma * short 이면 1, 아니면 0", "", DF, COLUMNS + ' 디폴트 ["HIGH", "LOW"]',
          ":param int length: 이동평균 구간. 디폴트 20", DRIFT, ":param float long: long 신호 계수. 디폴트 2.0",
          ":param float short: short 신호 계수. 디폴트 0.5", *INPLACE_NAMED, RETURN),
         (IMPORT, LOAD, ">>> df2 = tn.thermo(df)",
          '>>> print(df2[["THERMO_20_2.0_0.5", "THERMOma_20_2.0_0.5", "THERMOl_20_2.0_0.5", "THERMOs_20_2.0_0.5"]])')]),
    "rvi": Indicator(
        "volatility", [("columns", "list[str]", ["CLOSE", "HIGH", "LOW"]), ("length", "int", 14),
                       ("scalar", "float", 100.0)],
        ["RVI_14"],
        lambda d: ta.rvi(d["CLOSE"], d["HIGH"], d["LOW"], length=14, scalar=100.0),
        [("RVI (Relative Volatility Index) 지표. RSI와 달리 표준편차를 누적.", "",
          "- STD = 첫 번째 입력 컬럼의 length 구간 표준편차", "- 값이 오른 날의 STD는 상승(UP), 내린 날의 STD는 하락(DOWN)으로 셈",
          "- UPavg = EMA(UP, length), DOWNavg = EMA(DOWN, length)", "- RVI = scalar * UPavg / (UPavg + DOWNavg)", "",
          DF, COLUMNS + " 첫 번째 컬럼으로 지표를 계산", LENGTH.format(14), ":param float scalar: 확대계수. 디폴트 100.0",
          *INPLACE_NAMED, RETURN),
         (IMPORT, LOAD, ">>> df2 = tn.rvi(df)", '>>> print(df2["RVI_14"])')]),
    "kc": Indicator(
        "volatility", [("columns", "list[str]", HLC), ("length", "int", 20), ("scalar", "float", 2.0)],
        ["KCLe_20_2.0", "KCBe_20_2.0", "KCUe_20_2.0"],
        lambda d: ta.kc(*HLC_(d), length=20, scalar=2.0),
        [("켈트너 채널 (Keltner Channels). 볼린저 밴드와 유사한 변동성 지표.", "", DF, COLUMNS_HLC, LENGTH.format(20),
          ":param float scalar: 채널 폭의 배수. 디폴트 2.0", *INPLACE_NAMED, RETURN),
         (IMPORT, LOAD, ">>> df2 = tn.kc(df)", '>>> print(df2[["KCLe_20_2.0", "KCBe_20_2.0", "KCUe_20_2.0"]])')]),
    "accbands": Indicator(
        "volatility", [("columns", "list[str]", HLC), ("length", "int", 10), ("c", "int", 4), ("drift", "int", 1)],
        ["ACCBL_10", "ACCBM_10", "ACCBU_10"],
        lambda d: ta.accbands(*HLC_(d), length=10, c=4, drift=1),
        [("ACCBANDS (Acceleration Bands)", "", DF, COLUMNS_HLC, LENGTH.format(10)), ":param int c: 밴드 폭의 배수. 디폴트 4",
         (DRIFT, *INPLACE_NAMED, RETURN),
         (IMPORT, LOAD, ">>> df2 = tn.accbands(df)", '>>> print(df2[["ACCBL_10", "ACCBM_10", "ACCBU_10"]])')]),
    "aberration": Indicator(
        "volatility", [("columns", "list[str]", HLC), ("length", "int", 5), ("atr_length", "int", 15)],
        ABER,
        lambda d: ta.aberration(*HLC_(d), length=5, atr_length=15),
        [("Keltner Channels과 유사한 변동성 지표", "", DF, COLUMNS_HLC, ":param int length: length 인수. 디폴트 5",
          ":param int atr_length: atr_length 인수. 디폴트 15",
          ":param bool inplace: inplace=True면 입력 데이터프레임을 복사하지 않고 그대로 읽음. 디폴트 False"),
         (RETURN, "", "", "##### 예제 코드", "", IMPORT, LOAD_2023, ">>> df2 = tn.aberration(df)",
          '>>> print(df2[["ABER_ZG_5_15", "ABER_SG_5_15", "ABER_XG_5_15", "ABER_ATR_5_15"]])')]),
    "bbands": Indicator(
        "volatility", [("column", "str", "CLOSE"), ("length", "int", 5), ("std", "float", 2.0)],
        BB,
        lambda d: ta.bbands(d["CLOSE"], length=5, std=2.0),
        [("볼린저밴드(Bollinger Bands)", "",
          "1980년대에 소개된 지표로, 세 개의 선으로 밴드를 이룹니다. 중앙선은 단순이동평균(SMA)이고,",
          "  상단밴드와 하단밴드는 중앙선에서 표준편차의 2배만큼 떨어진 곳에 있습니다.", "", DF),
         (COLUMN, ":param int length: 이동평균선을 계산할 평균일수. 디폴트 5",
          ":param float std: 상하한밴드를 계산할 표준편차의 배수. 디폴트 2.0", *INPLACE_NAMED, RETURN,
          "- BBL: 하단(LOWER)밴드", "- BBM: 중앙(MID)선", "- BBU: 상단(UPPER)밴드",
          "- BBB: Bandwidth = 100 * (UPPER - LOWER) / MID", "- BBP: PERCENT = (close - LOWER) / (UPPER - LOWER)"),
         (IMPORT, LOAD, ">>> df2 = tn.bbands(df)",
          '>>> print(df2[["BBL_5_2.0", "BBM_5_2.0", "BBU_5_2.0", "BBB_5_2.0", "BBP_5_2.0"]][20:30])')],
        module_title="볼린저 밴드"),
    "hwc": Indicator(
        "volatility", [("column", "str", "CLOSE"), *[(n, "Optional[float]", None) for n in ["na", "nb", "nc", "nd"]],
                       ("scaler", "Optional[float]", None)],
        ["HWM", "HWU", "HWL"],
        lambda d: ta.hwc(d["CLOSE"], na=None, nb=None, nc=None, nd=None, scalar=None),
        [("홀트-윈터 채널 (Holt-Winter Channel)", "", "홀트-윈터 이동평균에 근거한 변동성 지표. 계산법은 다음과 같습니다.", "",
          "- HWMA[i] = F[i] + V[i] + 0.5 * A[i]",
          "- F[i] = (1-na) * (F[i-1] + V[i-1] + 0.5 * A[i-1]) + na * Price[i]",
          "- V[i] = (1-nb) * (V[i-1] + A[i-1]) + nb * (F[i] - F[i-1])",
          "- A[i] = (1-nc) * A[i-1] + nc * (V[i] - V[i-1])",
          "- Top = HWMA + Multiplier * StDt",
          "- Bottom = HWMA - Multiplier * StDt",
          "- StDt[i] = Sqrt(Var[i-1])",
          "- Var[i] = (1-nd) * Var[i-1] + nd * (Price[i-1] - HWMA[i-1]) * (Price[i-1] - HWMA[i-1])", "",
          DF, COLUMN, ":param float na: 홀트-윈터 이동평균 계수. 디폴트 0.2",
          ":param float nb: 홀트-윈터 이동평균 계수. 디폴트 0.1", ":param float nc: 홀트-윈터 이동평균 계수. 디폴트 0.1",
          ":param float nd: 홀트-윈터 이동평균 계수. 디폴트 0.1",
          ":param float scaler: 홀트-윈터 이동평균의 multiplier 계수. 디폴트 1", *INPLACE_NAMED, RETURN),
         (IMPORT, LOAD, ">>> df2 = tn.hwc(df)", '>>> print(df2[["HWM", "HWU","HWL"]])')],
        typing=["Optional"], renamed={"scaler": "scalar"}),
    "atr": Indicator(
        "volatility", [("columns", "list[str]", HLC), ("length", "int", 14), ("drift", "int", 1)],
        ["ATRr_14"],
        lambda d: ta.atr(*HLC_(d), length=14, drift=1),
        [("ATR (Average True Range)", "", "주가의 변동성을 측정하는 데 쓰이는 기술적 지표", "", DF, COLUMNS_HLC,
          LENGTH.format(14), DRIFT, *INPLACE_NAMED, RETURN),
         (IMPORT, LOAD_2023, ">>> df2 = tn.atr(df)", ">>> df2.ATRr_14")]),
    "natr": Indicator(
        "volatility", [("columns", "list[str]", HLC), ("length", "int", 20), ("drift", "int", 1)],
        ["NATR_20"],
        lambda d: ta.natr(*HLC_(d), length=20, drift=1),
        [("NATR (Normailized Average True Range)", "", "ATR을 종가로 정규화한 지표",
          "- NATR = (100 / close) * ATR(high, low, close)", "", DF, COLUMNS_HLC, LENGTH.format(20), DRIFT,
          *INPLACE_NAMED, RETURN),
         (IMPORT, LOAD, ">>> df2 = tn.natr(df)", ">>> df2.NATR_20")]),
    "true_range": Indicator(
        "volatility", [("columns", "list[str]", HLC), ("drift", "int", 1)],
        ["TRUERANGE_1"],
        lambda d: ta.true_range(*HLC_(d), drift=1),
        [("True Range. 가장 단순한 변동성 지표.", "", "- ABS = Absolute Value", "- prev_close = close.shift(drift)",
          "- TRUE_RANGE = MAX(ABS([high - low, high - prev_close, low - prev_close]))", "", DF, COLUMNS_HLC, DRIFT,
          *INPLACE_NAMED, RETURN),
         (IMPORT, LOAD, ">>> df2 = tn.true_range(df)", ">>> df2.TRUERANGE_1")]),
    "pdist": Indicator(
        "volatility", [("columns", "list[str]", ["OPEN", "HIGH", "LOW", "CLOSE"]), ("drift", "int", 1)],
        ["PDIST"],
        lambda d: ta.pdist(d["OPEN"], *HLC_(d), drift=1),
        [("Price Distance (PDIST) 지표", "", "가격의 움직임을 측정하는 변동성 지표",
          "- PDIST = 2(high - low) - ABS(close - open) + ABS(open - close[drift])", "", DF,
          COLUMNS + ' 디폴트 ["OPEN", "HIGH", "LOW", "CLOSE"]', DRIFT, *INPLACE_NAMED, RETURN),
         (IMPORT, LOAD, ">>> df2 = tn.pdist(df)", ">>> df2.PDIST")]),
    "massi": Indicator(
        "volatility", [("columns", "list[str]", ["HIGH", "LOW"]), ("fast", "int", 9), ("slow", "int", 25)],
        ["MASSI_9_25"],
        lambda d: ta.massi(d["HIGH"], d["LOW"], fast=9, slow=25),
        [("Mass Index (MASSI)", "", "비방향성 변동성 지표", "", DF, COLUMNS + ' 디폴트 ["HIGH", "LOW"]',
          ":param int fast: 단기구간 인수. 디폴트 9.", ":param int slow: 장기구간 인수. 디폴트 25.", *INPLACE_NAMED,
          RETURN),
         (IMPORT, LOAD, ">>> df2 = tn.massi(df)", ">>> df2.MASSI_9_25")]),
}
globals().update(checks.table_tests(TABLE))


# ---- departures ----

def test_rvi_computes_on_the_first_listed_column(price_frame):
    rvi = checks.function(TABLE, "rvi")
    out = rvi(price_frame)
    # A given list is read as pandas_ta reads it: its first Series is what the index is made of.
    on_high = rvi(price_frame, ["HIGH", "LOW", "CLOSE"])
    pd.testing.assert_series_equal(on_high["RVI_14"], rvi(price_frame.assign(CLOSE=price_frame["HIGH"]))["RVI_14"])
    assert not np.allclose(on_high["RVI_14"][20:], out["RVI_14"][20:])
    assert_frame_equal(rvi(price_frame, ["HIGH"]), on_high)
    for frame, direct in [(out, lambda: ta.rvi(price_frame["CLOSE"], length=14, scalar=100.0)),
                          (on_high, lambda: ta.rvi(price_frame["HIGH"], length=14, scalar=100.0))]:
        expected = checks.reference_of("rvi", direct)
        if expected is not None:
            pd.testing.assert_series_equal(frame["RVI_14"], expected)


@pytest.mark.parametrize("columns, message", [
    ([], "rvi() missing 1 required positional argument: 'close'"),
    (["CLOSE", "HIGH", "LOW", "OPEN"], "rvi() got multiple values for argument 'length'"),
])
def test_rvi_fails_on_other_lists_as_pandas_ta_fails(columns, message, price_frame):
    for call in (lambda: checks.function(TABLE, "rvi")(price_frame, columns),
                 lambda: ta.rvi(*[price_frame[c] for c in columns], length=14, scalar=100.0)):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message


def test_hwc_hands_its_coefficients_over_unconverted(price_frame, monkeypatch):
    fake = checks.fake_ta(TABLE, "hwc", monkeypatch)
    na, scaler = 0.3, 2.0
    checks.function(TABLE, "hwc")(price_frame, na=na, scaler=scaler)
    [(_, _, got)] = fake.calls
    assert got == {"na": 0.3, "nb": None, "nc": None, "nd": None, "scalar": 2.0}
    assert got["na"] is na and got["scalar"] is scaler


def test_hwc_values_with_coefficients(price_frame):
    out = checks.function(TABLE, "hwc")(price_frame, "OPEN", 0.3, 0.2, 0.15, 0.05, 2.0)
    expected = ta.hwc(price_frame["OPEN"], na=0.3, nb=0.2, nc=0.15, nd=0.05, scalar=2.0)
    assert_frame_equal(out.iloc[:, -3:], expected)


def test_hwc_on_a_slice_starts_from_its_first_row(price_frame):
    # pandas_ta's hwc reads its input by the labels 0, 1, ...; a slice has other labels.
    part = price_frame.iloc[100:]
    with pytest.raises(KeyError):
        ta.hwc(part["CLOSE"])
    out = checks.function(TABLE, "hwc")(part)
    assert out["HWM"].iloc[0] == part["CLOSE"].iloc[0]
    assert out.index.equals(part.index)


@pytest.mark.parametrize("name, kwargs, handed", [
    ("thermo", {"long": 3, "short": 1}, {"length": 20, "drift": 1, "long": 3.0, "short": 1.0}),
    ("accbands", {"c": 2}, {"length": 10, "c": 2, "drift": 1}),
    ("kc", {"scalar": np.float64(1.5)}, {"length": 20, "scalar": 1.5}),
])
def test_values_handed_over(name, kwargs, handed, price_frame, monkeypatch):
    fake = checks.fake_ta(TABLE, name, monkeypatch)
    checks.function(TABLE, name)(price_frame, **kwargs)
    [(_, _, got)] = fake.calls
    assert got == handed and [type(v) for v in got.values()] == [type(v) for v in handed.values()]


def test_pdist_needs_the_open(price_frame):
    no_open = price_frame.drop(columns="OPEN")
    with pytest.raises(KeyError, match="OPEN"):
        checks.function(TABLE, "pdist")(no_open)
    for name in ["atr", "natr", "true_range"]:
        assert list(checks.function(TABLE, name)(no_open).columns)[:-1] == list(no_open.columns)


def test_same_column_twice_goes_over_twice(price_frame, monkeypatch):
    fake = checks.fake_ta(TABLE, "atr", monkeypatch)
    checks.function(TABLE, "atr")(price_frame, ["HIGH", "HIGH", "CLOSE"])
    assert [s.name for s in fake.calls[0][1]] == ["HIGH", "HIGH", "CLOSE"]


def test_applied_twice_gives_the_columns_twice(price_frame):
    atr = checks.function(TABLE, "atr")
    assert list(atr(atr(price_frame)).columns) == [*price_frame.columns, "ATRr_14", "ATRr_14"]


def test_empty_column_list_lets_pandas_ta_fail(price_frame):
    with pytest.raises(TypeError, match="missing"):
        checks.function(TABLE, "kc")(price_frame, [])
