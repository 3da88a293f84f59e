"""The trend indicator functions: one table row each, run through the shared checks, then what
sets single functions apart."""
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
INPLACE = ":param bool inplace: True면 입력 데이터프레임을 복사하지 않고 그대로 읽음. 디폴트 False"
IMPORT = ">>> import tarnic as tn"
LOAD = '>>> df = tn.daily_stock("005930", "20220101", "20221231")'


def C(d):
    return d["CLOSE"]


def HLC_(d):
    return d["HIGH"], d["LOW"], d["CLOSE"]


TABLE = {
    "cksp": Indicator(
        "trend", [("columns", "list[str]", HLC), ("p", "int", 10), ("x", "float", 1.0), ("q", "int", 9)],
        ["CKSPl_10_1.0_9", "CKSPs_10_1.0_9"],
        lambda d: ta.cksp(*HLC_(d), p=10, x=1.0, q=9),
        [("Chande Kroll Stop", "", "가격의 평균 실제 범위(ATR)로 손절(stop) 가격을 정하는 추세추종 지표", "", DF),
         COLUMNS_HLC, ":param int p: 1차 stop 구간. 디폴트 10",
         ":param float x: ATR scalar. 디폴트 1.0", ":param int q: 2차 stop 구간. 디폴트 9", INPLACE, RETURN,
         IMPORT, LOAD, ">>> df2 = tn.cksp(df)", '>>> print(df2[["CKSPl_10_1.0_9", "CKSPs_10_1.0_9"]])',
         "[246 rows x 2 columns]"]),
    "psar": Indicator(
        "trend", [("columns", "list[str]", HLC), ("af0", "float", 0.0), ("af", "float", 0.0),
                  ("max_af", "float", 0.0)],
        ["PSARl_0.02_0.2", "PSARs_0.02_0.2", "PSARaf_0.02_0.2", "PSARr_0.02_0.2"],
        lambda d: ta.psar(*HLC_(d), af0=0.0, af=0.0, max_af=0.0),
        [("Parabolic SAR (Stop and Reverse)", "", "추세의 방향과 가격이 반전될 수 있는 시점을 찾는 데 쓰이는 기술적 지표", "",
          DF, COLUMNS_HLC, ":param float af0: 초기 가속 인수. 디폴트 0.0 (0 이하이면 af 값)",
          ":param float af: 가속 인수. 디폴트 0.0 (0 이하이면 0.02)",
          ":param float max_af: 최대 가속 인수. 디폴트 0.0 (0 이하이면 0.2)"),
         (RETURN, "PSARl: PSAR Long", "PSARs: PSAR Short", "PSARaf: PSAR af", "PSARr: PSAR Reversal"), IMPORT, LOAD,
         ">>> df2 = tn.psar(df)",
         '>>> print(df2[["PSARl_0.02_0.2", "PSARs_0.02_0.2", "PSARaf_0.02_0.2", "PSARr_0.02_0.2"]][-20:])']),
    "adx": Indicator(
        "trend", [("columns", "list[str]", HLC), ("length", "int", 14), ("lensig", "int", 14),
                  ("scalar", "float", 100.0), ("drift", "int", 1)],
        ["ADX_14", "DMP_14", "DMN_14"],
        lambda d: ta.adx(*HLC_(d), length=14, lensig=14, scalar=100.0, drift=1),
        [("ADX (Average Directional Movement)", "", DF), COLUMNS_HLC, ":param int length: 구간. 디폴트 14",
         ":param int lensig: 신호길이. 디폴트 14", ":param float scalar: 확대계수. 디폴트 100.0",
         ":param int drift: 차분구간. 디폴트 1", RETURN, IMPORT, LOAD, ">>> df2 = tn.adx(df)",
         '>>> print(df2[["ADX_14", "DMP_14", "DMN_14"]])']),
    "vortex": Indicator(
        "trend", [("columns", "list[str]", HLC), ("length", "int", 14), ("drift", "int", 1)],
        ["VTXP_14", "VTXM_14"],
        lambda d: ta.vortex(*HLC_(d), length=14, drift=1),
        [("Vortex 추세 지표", "", "상승 추세와 하락 추세, 두 가지의 추세에 대한 오실레이터 지표", "", DF), COLUMNS,
         ":param int length: 구간 인수. 디폴트 14", ":param int drift: 차분구간 인수. 디폴트 1", RETURN, IMPORT,
         LOAD, ">>> df2 = tn.vortex(df)", '>>> print(df2[["VTXP_14", "VTXM_14"]])', "[246 rows x 2 columns]"]),
    "aroon": Indicator(
        "trend", [("columns", "list[str]", ["HIGH", "LOW"]), ("length", "int", 10), ("scalar", "int", 100)],
        ["AROOND_10", "AROONU_10", "AROONOSC_10"],
        lambda d: ta.aroon(d["HIGH"], d["LOW"], length=10, scalar=100),
        [("Aroon 오실레이터 (Aroon Oscillator)", "", DF), COLUMNS + ' 디폴트 ["HIGH", "LOW"]',
         ":param int length: length 인수. 디폴트 10", ":param int scalar: scalar 인수. 디폴트 100", RETURN, IMPORT,
         LOAD, ">>> df2 = tn.aroon(df)", '>>> print(df2[["AROOND_10", "AROONU_10", "AROONOSC_10"]])',
         "[246 rows x 3 columns]"]),
    "chop": Indicator(
        "trend", [("columns", "list[str]", HLC), ("atr_length", "int", 14), ("drift", "int", 1),
                  ("scalar", "float", 100.0)],
        ["CHOP_14_14_100.0"],
        lambda d: ta.chop(*HLC_(d), atr_length=14, drift=1, scalar=100.0),
        [("Choppiness Index (CHOP)", "",
          "0에 가까울수록 가격이 추세를 따라 움직이고, 100에 가까울수록 추세 없이 횡보함을 나타내는 지표", "", DF, COLUMNS,
          ":param int atr_length: ATR 구간. 디폴트 14", ":param int drift: 차분구간. 디폴트 1",
          ":param float scalar: 확대계수. 디폴트 100"), RETURN, IMPORT, LOAD, ">>> df2 = tn.chop(df)",
         '>>> print(df2["CHOP_14_14_100.0"])']),
    "vhf": Indicator(
        "trend", [("column", "str", "CLOSE"), ("length", "int", 28)],
        ["VHF_28"],
        lambda d: ta.vhf(C(d), length=28),
        ["Vertical Horizontal Filter (VHF)", "추세의 확인에 쓰이는 지표", DF, COLUMN, ":param int length: 구간. 디폴트 28",
         RETURN, IMPORT, LOAD, ">>> df2 = tn.vhf(df)", '>>> print(df2["VHF_28"])']),
    "ttm_trend": Indicator(
        "trend", [("columns", "list[str]", HLC), ("length", "int", 6)],
        ["TTM_TRND_6"],
        lambda d: ta.ttm_trend(*HLC_(d), length=6),
        [("TTM Trend", "", "종가가 앞선 봉들의 평균 가격보다 위에 있으면 1, 아래에 있으면 -1을 나타내는 지표", "", DF,
          COLUMNS_HLC, ":param int length: 평균 가격을 계산할 구간. 디폴트 6"), RETURN, IMPORT, LOAD,
         ">>> df2 = tn.ttm_trend(df)", '>>> print(df2["TTM_TRND_6"])']),
    "qstick": Indicator(
        "trend", [("columns", "list[str]", ["OPEN", "CLOSE"]), ("length", "int", 10),
                  ("ma", "Literal['sma', 'dema', 'ema', 'hma', 'rma']", "sma")],
        ["QS_10"],
        lambda d: ta.qstick(d["OPEN"], d["CLOSE"], length=10, ma="sma"),
        [("Q Stick", "", "시가와 종가의 차이를 평균하여 추세를 수치로 나타내는 지표", "", DF),
         COLUMNS + ' 디폴트 ["OPEN", "CLOSE"]', ":param int length: 구간. 디폴트 10",
         ":param Literal['sma', 'dema', 'ema', 'hma', 'rma'] ma: 이동평균의 종류 "
         '("sma", "dema", "ema", "hma", "rma"). 디폴트 "sma"', RETURN, IMPORT, LOAD, ">>> df2 = tn.qstick(df)",
         '>>> print(df2["QS_10"])'],
        typing=["Literal"]),
    "amat": Indicator(
        "trend", [("column", "str", "CLOSE"), ("fast", "int", 8), ("slow", "int", 21), ("lookback", "int", 2)],
        ["AMATe_LR_8_21_2", "AMATe_SR_8_21_2"],
        lambda d: ta.amat(C(d), fast=8, slow=21, lookback=2),
        [("AMAT (Archer Moving Averages Trends)", "", DF, COLUMN, ":param int fast: 단기 이동평균 구간. 디폴트 8",
          ":param int slow: 장기 이동평균 구간. 디폴트 21", ":param int lookback: 추세를 판정할 구간. 디폴트 2"), RETURN,
         IMPORT, LOAD, ">>> df2 = tn.amat(df)",
         '>>> print(df2[["AMATe_LR_8_21_2", "AMATe_SR_8_21_2"]])']),
    "decay": Indicator(
        "trend", [("column", "str", "CLOSE"), ("length", "int", 5), ("mode", "Literal['exp', 'lin']", "lin")],
        ["LDECAY_5"],
        lambda d: ta.decay(C(d), length=5, mode="lin"),
        [("Decay", "", "지수함수적 혹은 선형적 감쇄(decay) 신호", "", DF), COLUMN, ":param int length: length 인수. 디폴트 5",
         ":param Literal['exp', 'lin'] mode: 지수함수적(\"exp\") 혹은 선형적(\"lin\") 감쇄. 디폴트 \"lin\"", INPLACE,
         RETURN, IMPORT, LOAD, ">>> df2 = tn.decay(df)", ">>> df2.LDECAY_5",
         "Name: LDECAY_5, Length: 246, dtype: float64"],
        typing=["Literal"]),
    "dpo": Indicator(
        "trend", [("column", "str", "CLOSE"), ("length", "int", 20), ("centered", "bool", True)],
        ["DPO_20"],
        lambda d: ta.dpo(C(d), length=20, centered=True),
        [("추세제거 가격 오실레이터 (Detrend Price Oscillator)", "",
          "가격에서 추세를 제거하고 주기를 더 쉽게 식별할 수 있도록 설계된 지표입니다.", "", DF), COLUMN,
         ":param int length: length 인수. 디폴트 20", ":param bool centered: centered 인수. 디폴트 True", INPLACE,
         RETURN, IMPORT, LOAD, ">>> df2 = tn.dpo(df, length=5)", ">>> df2.DPO_5",
         "Name: DPO_5, Length: 246, dtype: float64"]),
    **{name: Indicator(
        "trend", [("column", "str", "CLOSE"), ("length", "int", 1), ("strict", "bool", False),
                  ("asint", "bool", True)],
        [f"{short}_1"],
        lambda d, name=name: getattr(ta, name)(C(d), length=1, strict=False, asint=True),
        [(title, "", f"일정 기간에 걸쳐 값이 {verb}하는 경우 True를 반환하고, 그렇지 않으면 False를 반환합니다.",
          f"kwarg 'strict'가 True인 경우, 기간 동안 지속적으로 {verb}하는 경우 True를 반환합니다.",
          "kwarg 'asint'를 사용하는 경우 True이면 1을, False이면 0을 반환합니다.", "", DF), COLUMN,
         ":param int length: 구간 길이. 디폴트 1", ":param bool strict: 단조적 변화. 디폴트 False",
         ":param bool asint: 정수 반환. 디폴트 True", INPLACE, RETURN, IMPORT, LOAD, f">>> df2 = tn.{name}(df)",
         f">>> df2.{short}_1", f"Name: {short}_1, Length: 246, dtype: int64"])
       for name, short, title, verb in [("increasing", "INC", "증가 확인", "증가"),
                                        ("decreasing", "DEC", "감소 확인", "감소")]},
}
NAMES = sorted(TABLE)

globals().update(checks.table_tests(TABLE))


# ---- departures ----

def test_psar_zero_factors_mean_pandas_ta_defaults(price_frame, monkeypatch):
    psar = checks.function(TABLE, "psar")
    assert_frame_equal(psar(price_frame), psar(price_frame, af0=0.02, af=0.02, max_af=0.2))
    out = psar(price_frame, af0=0.01, af=0.03, max_af=0.3)
    assert list(out.columns)[-4:] == ["PSARl_0.01_0.3", "PSARs_0.01_0.3", "PSARaf_0.01_0.3", "PSARr_0.01_0.3"]


@pytest.mark.parametrize("name, kwargs, handed", [
    ("adx", {"length": 20, "lensig": 10}, {"length": 20, "lensig": 10, "scalar": 100.0, "drift": 1}),
    ("adx", {"scalar": 100}, {"length": 14, "lensig": 14, "scalar": 100.0, "drift": 1}),
    ("cksp", {"x": 2}, {"p": 10, "x": 2.0, "q": 9}),
    ("chop", {"scalar": 100}, {"atr_length": 14, "drift": 1, "scalar": 100.0}),
    ("qstick", {"ma": "nonsense"}, {"length": 10, "ma": "nonsense"}),
    ("qstick", {"ma": None}, {"length": 10, "ma": None}),
    ("decay", {"mode": "exp"}, {"length": 5, "mode": "exp"}),
    ("increasing", {"strict": 1, "asint": 0}, {"length": 1, "strict": 1, "asint": 0}),
    ("dpo", {"centered": "no"}, {"length": 20, "centered": "no"}),
])
def test_values_handed_over(name, kwargs, handed, price_frame, monkeypatch):
    fake = checks.fake_ta(TABLE, name, monkeypatch)
    checks.function(TABLE, name)(price_frame, **kwargs)
    [(_, _, got)] = fake.calls
    assert got == handed and [type(v) for v in got.values()] == [type(v) for v in handed.values()]
    for key, value in kwargs.items():
        if not isinstance(value, (int, float)) or type(handed[key]) is type(value):
            assert got[key] is value


def test_column_list_goes_over_in_list_order(price_frame, monkeypatch):
    fake = checks.fake_ta(TABLE, "cksp", monkeypatch)
    checks.function(TABLE, "cksp")(price_frame, ["LOW", "HIGH", "CLOSE", "LOW"])
    assert [s.name for s in fake.calls[0][1]] == ["LOW", "HIGH", "CLOSE", "LOW"]


def test_aroon_needs_no_close(price_frame):
    no_close = price_frame.drop(columns="CLOSE")
    assert list(checks.function(TABLE, "aroon")(no_close).columns)[-3:] == ["AROOND_10", "AROONU_10", "AROONOSC_10"]
    with pytest.raises(KeyError, match="CLOSE"):
        checks.function(TABLE, "vortex")(no_close)


def test_decay_modes_and_dpo_length(price_frame):
    decay = checks.function(TABLE, "decay")
    out = decay(price_frame, mode="exp")
    pd.testing.assert_series_equal(out["EXPDECAY_5"], ta.decay(price_frame["CLOSE"], length=5, mode="exp"))
    out = checks.function(TABLE, "dpo")(price_frame, length=5, centered=False)
    pd.testing.assert_series_equal(out["DPO_5"], ta.dpo(price_frame["CLOSE"], length=5, centered=False))


def test_decay_on_a_slice_starts_from_its_first_row(price_frame):
    # pandas_ta seeds decay from the label 0; a slice has no such label.
    part = price_frame.iloc[100:]
    with pytest.raises(KeyError):
        ta.decay(part["CLOSE"], length=5, mode="lin")
    out = checks.function(TABLE, "decay")(part)
    assert out["LDECAY_5"].iloc[0] == part["CLOSE"].iloc[0]
    expected = ta.decay(part["CLOSE"].reset_index(drop=True), length=5, mode="lin")
    np.testing.assert_array_equal(out["LDECAY_5"].to_numpy(), expected.to_numpy())


def test_single_column_functions_look_up_pandas_ta_before_the_column(price_frame, monkeypatch):
    # `ta.<name>(df[column], ...)`: the function is looked up first; a column list is read first.
    for name in NAMES:
        monkeypatch.setattr(checks.module(TABLE, name), "ta", object())
        row = TABLE[name]
        missing = "NOPE" if row.input_param() == "column" else ["NOPE"]
        expected = AttributeError if row.input_param() == "column" else KeyError
        with pytest.raises(expected):
            checks.function(TABLE, name)(price_frame, **{row.input_param(): missing})


def test_applied_twice_gives_the_columns_twice(price_frame):
    vortex = checks.function(TABLE, "vortex")
    twice = vortex(vortex(price_frame))
    assert list(twice.columns) == [*price_frame.columns, "VTXP_14", "VTXM_14", "VTXP_14", "VTXM_14"]


def test_empty_column_list_lets_pandas_ta_fail(price_frame):
    with pytest.raises(TypeError, match="missing"):
        checks.function(TABLE, "cksp")(price_frame, [])
