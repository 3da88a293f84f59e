"""Signatures, module layout and help texts of the volume indicator functions."""
import importlib

import pytest

from tests.support.indicator_signatures import (COLUMNS_LINE, DF_LINE, EXAMPLE_HEADING, EXAMPLE_LOAD_DEFAULT,
                                                EXAMPLE_LOAD_YEAR, INPLACE_APPENDS, REQUIRED, RETURN_LINE,
                                                assert_module_layout, assert_signature, indicator_doc)

HLCVO = ["HIGH", "LOW", "CLOSE", "VOLUME", "OPEN"]
HLCV = ["HIGH", "LOW", "CLOSE", "VOLUME"]
CV = ["CLOSE", "VOLUME"]

COLUMNS_HLCVO_LINE = COLUMNS_LINE + ' 디폴트 ["HIGH", "LOW", "CLOSE", "VOLUME", "OPEN"]'
PVI_LINES = [":param int length: length 인수. 디폴트 13", ":param int initial: initial 인수. 디폴트 1000"]

# name -> (default columns, own parameters (name, default), title, description, columns line and
#          own parameter lines, example lines after the two that load the frame; None: the
#          three-line example that ends with the load)
FUNCTIONS = {
    "ad": (HLCVO, [], "매집/분산 지표 (Accumulation/Distribution)",
           "종가를 고가 및 저가와 비교하고 거래량으로 누적하여 투자 자금의 누적 유입과 유출을 반영하는 거래량 기반 지표",
           [COLUMNS_HLCVO_LINE], [">>> df2 = tn.ad(df)", ">>> df2.ADo"]),
    "adosc": (HLCVO, [("fast", 12), ("slow", 26)],
              "매집/분산 오실레이터 (Accumulation/Distribution Oscillator) 또는 Chaikin 오실레이터",
              "매집/분산 지표를 바탕으로 만든 오실레이터",
              [COLUMNS_HLCVO_LINE, ":param int fast: 단기 구간 인수. 디폴트 12", ":param int slow: 장기 구간 인수. 디폴트 26"],
              [">>> df2 = tn.adosc(df)", ">>> df2.ADOSC_12_26"]),
    "cmf": (HLCVO, [("length", 20)], "Chaikin 자금흐름 (Money Flow) 지표", "일정 기간 동안의 자금 흐름의 양을 측정하는 지표",
            [COLUMNS_HLCVO_LINE, ":param int length: 기간 인수. 디폴트 20"], [">>> df2 = tn.cmf(df)", ">>> df2.CMF_20"]),
    "vp": (CV, [("width", 10)], "거래량 분포 (Volume Profile)", "가격이 오른 날의 거래량과 내린 날의 거래량을 따로 합산하는 지표",
           [COLUMNS_LINE, ":param int width: 가격 구간의 단위. 디폴트 10"],
           [">>> df2 = tn.vp(df)",
            '>>> print(df2[["mean_CLOSE", "high_CLOSE", "pos_VOLUME", "neg_VOLUME", "total_VOLUME"]])']),
    "obv": (CV, [], "잔고 거래량 (On Balance Volume: OBV) 지표", "거래량을 이용하여 매수 압력과 매도 압력을 측정하는 누적 지표",
            [COLUMNS_LINE], [">>> df2 = tn.obv(df)", ">>> df2.OBV"]),
    "pvol": (CV, [], "가격-거래량 곱 지표 (Price-Volume)", "가격과 거래량의 곱",
             [COLUMNS_LINE], [">>> df2 = tn.pvol(df)", ">>> df2.PVOL"]),
    "pvr": (CV, [], "가격 거래량 순위 (Price Volume Rank) 지표",
            "1994년에 발표된 지표로, 값이 2.5 미만이면 매수, 2.5 이상이면 매도 신호로 봄",
            [COLUMNS_LINE], [">>> df2 = tn.pvr(df)", ">>> df2.PVR"]),
    "pvt": (CV, [], "가격-거래량 추세 (Price-Volume Trend) 지표", "거래량으로 가중한 가격 변화율과 그 누적합으로 계산한 자금 흐름",
            [COLUMNS_LINE], None),
    "pvi": (CV, [("length", 13), ("initial", 1000)], "양수 거래량 지수 (Positive Volume Index)",
            "거래량이 늘어난 날의 가격 변동으로 신호를 주는 기술적 지표",
            [COLUMNS_LINE, *PVI_LINES], [">>> df2 = tn.pvi(df)", ">>> df2.PVI_13"]),
    "nvi": (CV, [("length", 13), ("initial", 1000)], "음수 거래량 지수 (Negative Volume Index)",
            "거래량이 줄어든 날의 가격 변동으로 신호를 주는 기술적 지표",
            [COLUMNS_LINE, *PVI_LINES], [">>> df2 = tn.nvi(df)", ">>> df2.NVI_13"]),
    "efi": (CV, [("length", 13), ("drift", 1)], "엘더 포스 지수 (Elder's Force Index)",
            "가격과 거래량을 함께 이용하여 가격을 움직이는 힘을 측정하는 지수로, 잠재적인 반전과 가격 조정도 보여줌",
            [COLUMNS_LINE, ":param int length: 구간 인수. 디폴트 13", ":param int drift: 차분구간 인수. 디폴트 1"],
            [">>> df2 = tn.efi(df)", ">>> df2.EFI_13"]),
    "eom": (HLCV, [("length", 14), ("divisor", 100000000)], "Ease of Movement 지표", "가격과 거래량의 관계를 측정하는 지표",
            [COLUMNS_LINE, ":param int length: 구간 인수. 디폴트 14", ":param int divisor: divisor 인수. 디폴트 100000000"],
            [">>> df2 = tn.eom(df)", ">>> df2.EOM_14_100000000"]),
    "kvo": (HLCV, [("fast", 34), ("long", 55), ("length_sig", 13)], "클린저 거래량 오실레이터 (Klinger Volume Oscillator)",
            "거래량과 가격을 비교하여 시장의 가격 반전을 예측하는 오실레이터",
            [COLUMNS_LINE, ":param int fast: 단기 인수. 디폴트 34", ":param int long: 장기 인수. 디폴트 55",
             ":param int length_sig: 신호 인수. 디폴트 13"],
            [">>> df2 = tn.kvo(df)", '>>> print(df2[["KVO_34_55_13", "KVOs_34_55_13"]])']),
    "mfi": (HLCV, [("length", 14), ("drift", 1)], "자금 흐름 지수 (Money Flow Index)",
            "가격과 거래량을 함께 사용하여 매수 압력과 매도 압력을 측정하는 오실레이터",
            [COLUMNS_LINE, ":param int length: 기간 인수. 디폴트 14", ":param int drift: 차분구간 인수. 디폴트 1"],
            [">>> df2 = tn.mfi(df)", ">>> df2.MFI_14"]),
}


def module(name):
    return importlib.import_module(f"tarnic.analysis.stock.ta.volume._{name}")


def expected_doc_head(title, description, param_lines, example):
    """The help text up to its last example input line (the printed output that may follow is
    held to the function's real output by the help example tests)."""
    example = EXAMPLE_LOAD_DEFAULT if example is None else [*EXAMPLE_LOAD_YEAR, *example]
    doc = indicator_doc([title, "", description, "", DF_LINE, *param_lines, *INPLACE_APPENDS, RETURN_LINE,
                         *EXAMPLE_HEADING, *example])
    return doc.removesuffix("    ")


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_signature(name):
    default_columns, own = FUNCTIONS[name][:2]
    assert_signature(getattr(module(name), name), module(name), [
        ("df", "pd.DataFrame", REQUIRED), ("columns", "list[str]", default_columns),
        *[(n, "int", d) for n, d in own], ("inplace", "bool", False)])


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_module_layout(name):
    assert_module_layout(module(name), name)


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_help_text(name):
    doc = getattr(module(name), name).__doc__
    head = expected_doc_head(*FUNCTIONS[name][2:])
    assert doc.startswith(head) and doc.endswith("\n    ")
    # Whatever follows the last input line is printed output: no further input, no text of ours.
    assert ">>>" not in doc[len(head):]
