"""Stock and index lists, symbol lookup and search, over real HTTP against the development
service; and the set of valid stock codes built on the stock list."""
import functools
import inspect
import pickle
import re

import numpy as np
import pandas as pd
import pytest

from devservice.data import KOSPI_INDEXES
from tarnic import _utils
from tarnic.data.stock import symbol as sym

KOSPI_LIST = "/stock/m001/code_info"
KOSDAQ_LIST = "/stock/m003/code_info"
KOSPI_INDEX = "/stock/m002/code_info"
KOSDAQ_INDEX = "/stock/m004/code_info"

PUBLIC = ["symbol_stock", "symbol_kospi_stock", "symbol_kosdaq_stock", "get_stock_market", "get_stock_type",
          "symbol_search_stock", "symbol_index", "symbol_kospi_index", "symbol_kosdaq_index",
          "symbol_search_index"]
STOCK_DTYPES = {"ISIN": "string", "SYMBOL": "string", "NAME": "string", "NAME_EN": "string",
                "SEC_TYPE": "string", "ADMIN_ISSUE": "int64", "MARKET": "string"}
INDEX_DTYPES = {"SYMBOL": "string", "NAME": "string", "NAME_EN": "string"}


def clear_all():
    for name in PUBLIC:
        getattr(sym, name).cache_clear()


@pytest.fixture
def fresh(svc):
    """The service with empty memos before and after: programmed lists must not leak into
    other tests, which share the process-wide memos."""
    clear_all()
    yield svc
    clear_all()


def stock_row(isin, code, name, name_en="X", sec_type="ST", admin=0):
    return {"F16012": isin, "F16013": code, "F16002": name, "F16004": name_en, "F34501": sec_type,
            "F18070": admin}


def answer(rows):
    return {"success": True, "message": "", "results": rows}


def assert_schema(df, dtypes):
    assert list(df.columns) == list(dtypes)
    assert {c: str(t) for c, t in df.dtypes.items()} == dtypes
    assert isinstance(df.index, pd.RangeIndex) and list(df.index) == list(range(len(df)))


# ---- the module -----------------------------------------------------------------------

def test_module_surface():
    assert sym.__module_order__ == 1
    assert sym.__all__ == PUBLIC
    assert sym.cache is functools.cache
    for name in PUBLIC:
        f = getattr(sym, name)
        # the standard memo around the module's own function, same object to every caller
        assert hasattr(f, "cache_clear") and hasattr(f, "cache_info")
        assert f.__wrapped__.__name__ == name and f.__module__ == "tarnic.data.stock.symbol"
        assert pickle.loads(pickle.dumps(f)) is f
    for name in ("symbol_stock", "symbol_kospi_stock", "symbol_kosdaq_stock", "symbol_index",
                 "symbol_kospi_index", "symbol_kosdaq_index"):
        assert str(inspect.signature(getattr(sym, name))) == "() -> 'pd.DataFrame'"
    assert str(inspect.signature(sym.get_stock_market)) == "(symbol: 'str') -> 'str'"
    assert str(inspect.signature(sym.get_stock_type)) == "(symbol: 'str') -> 'str'"
    assert str(inspect.signature(sym.symbol_search_stock)) == "(*keyword_list: 'str') -> 'pd.DataFrame'"
    assert str(inspect.signature(sym.symbol_search_index)) == "(*keyword_list: 'str') -> 'pd.DataFrame'"


SUMMARIES = {
    "symbol_kospi_stock": ("유가증권시장 종목 목록을 반환하는 함수", "유가증권시장 종목 목록 데이터프레임"),
    "symbol_kosdaq_stock": ("코스닥시장 종목 목록을 반환하는 함수", "코스닥시장 종목 목록 데이터프레임"),
    "symbol_stock": ("한국거래소(유가증권시장 및 코스닥시장) 종목 목록을 반환하는 함수",
                     "한국거래소 종목 목록 데이터프레임"),
    "symbol_kospi_index": ("유가증권시장 지수 목록을 반환하는 함수", "유가증권시장 지수 목록 데이터프레임"),
    "symbol_kosdaq_index": ("코스닥시장 지수 목록을 반환하는 함수", "코스닥시장 지수 목록 데이터프레임"),
    "symbol_index": ("한국거래소(유가증권시장 및 코스닥시장) 지수 목록을 반환하는 함수",
                     "한국거래소 지수 목록 데이터프레임"),
}


@pytest.mark.parametrize("name", list(SUMMARIES))
def test_list_help_texts(name):
    doc = getattr(sym, name).__doc__
    summary, frame = SUMMARIES[name]
    assert doc.startswith(f"\n    {summary}\n") and doc.endswith("\n    ")
    assert f":return pd.DataFrame: {frame}" in doc
    assert "| 열 이름 | 뜻 | 데이터 타입 |" in doc
    assert f"    >>> import tarnic as tn\n    >>> tn.{name}()\n" in doc
    assert "##### 예제 코드" in doc
    is_stock = "stock" in name
    assert ("ISIN 종목코드순으로 정렬." in doc) is is_stock
    assert ("SEC_TYPE 증권그룹 값의 의미" in doc) is is_stock
    assert ("ADMIN_ISSUE 주식통합시장조치 값의 의미" in doc) is is_stock
    if is_stock:
        for text in ("| ST | 주권(주식) |", "| SC | 선박투자회사 |", "| 89 | 공매도금지 |", "| 91 | 기타 |",
                     "| ADMIN_ISSUE | 주식통합시장조치 | int64 |"):
            assert text in doc


def test_lookup_and_search_help_texts():
    market = sym.get_stock_market.__doc__
    assert "주식 종목의 해당 시장을 나타내는 문자열을 반환하는 함수" in market
    assert ":param str symbol: 조회할 종목의 단축 종목코드" in market and 'tn.get_stock_market("005930")' in market
    kind = sym.get_stock_type.__doc__
    assert "주식 종목의 상품 증권그룹(유형 코드)를 반환하는 함수" in kind
    assert ":return str: 주식 종목의 상품 유형 코드" in kind and "| EN | 상장지수증권 (ETN: Exchange Traded Note) |" in kind
    assert 'tn.get_stock_type("000250")' in kind
    stock = sym.symbol_search_stock.__doc__
    assert ":param str: 주식 한글이름에 들어가는 문자열, 여러개의 인수를 넣으면 모두 포함된 경우만 검색" in stock
    assert ":return pd.DataFrame: 검색 문자열을 한글이름에 포함하는 주식 종목코드 데이터프레임" in stock
    assert 'tn.symbol_search_stock("한국", "금융")' in stock
    index = sym.symbol_search_index.__doc__
    assert "지수 종목코드를 검색하는 함수" in index and 'tn.symbol_search_index("동일가중")' in index
    # the keywords are regular expressions, and the help says so
    assert "정규표현식" in stock and "정규표현식" in index


# ---- the lists ------------------------------------------------------------------------

@pytest.mark.parametrize("name, path, market", [
    ("symbol_kospi_stock", KOSPI_LIST, "유가증권"),
    ("symbol_kosdaq_stock", KOSDAQ_LIST, "코스닥"),
])
def test_per_market_stock_list(fresh, name, path, market):
    df = getattr(sym, name)()
    assert_schema(df, STOCK_DTYPES)
    assert (df["MARKET"] == market).all()
    assert df["ISIN"].is_monotonic_increasing and len(df) > 5
    assert not df["NAME"].str.contains(" ").any()
    assert getattr(sym, name)() is df
    assert fresh.count(path) == 1
    # no payload: only the credentials are posted
    assert [k for k, _ in fresh.requests(path)[0].fields] == ["cust_id", "auth_key"]


def test_names_lose_only_plain_spaces_and_codes_pass_through(fresh):
    fresh.program(KOSPI_LIST, json=answer([
        stock_row("KR7000003000", "000003", "다 섯 째", "Fifth One", "ZZ", 77),
        stock_row("KR7000001000", "000001", "탭\t이름", "Tab Name"),
        stock_row("KR7000002000", "000002", "전각\u3000공백", "Wide Space"),
    ]))
    df = sym.symbol_kospi_stock()
    assert_schema(df, STOCK_DTYPES)
    # sorted by ISIN, not in the service's order
    assert df["SYMBOL"].tolist() == ["000001", "000002", "000003"]
    assert df["NAME"].tolist() == ["탭\t이름", "전각\u3000공백", "다섯째"]
    assert df["NAME_EN"].tolist() == ["Tab Name", "Wide Space", "Fifth One"]
    # values outside the documented tables are passed on unchanged
    assert df.loc[2, "SEC_TYPE"] == "ZZ" and df.loc[2, "ADMIN_ISSUE"] == 77


def test_missing_name_stays_missing(fresh):
    fresh.program(KOSPI_LIST, json=answer([stock_row("KR7000001000", "000001", None)]))
    assert sym.symbol_kospi_stock()["NAME"].isna().all()


def test_combined_stock_list_reuses_the_per_market_memos(fresh):
    kospi = sym.symbol_kospi_stock()
    assert fresh.counts() == {KOSPI_LIST: 1}
    both = sym.symbol_stock()
    assert fresh.counts() == {KOSPI_LIST: 1, KOSDAQ_LIST: 1}
    assert sym.symbol_stock() is both and sym.symbol_kospi_stock() is kospi
    assert fresh.counts() == {KOSPI_LIST: 1, KOSDAQ_LIST: 1}

    assert_schema(both, STOCK_DTYPES)
    kosdaq = sym.symbol_kosdaq_stock()
    assert len(both) == len(kospi) + len(kosdaq)
    assert both["ISIN"].tolist() == sorted(kospi["ISIN"].tolist() + kosdaq["ISIN"].tolist())
    # the markets interleave by ISIN rather than following each other
    markets = both["MARKET"].tolist()
    assert markets != sorted(markets, key=["유가증권", "코스닥"].index)
    # the per-market frames were not changed by the join
    assert_schema(kospi, STOCK_DTYPES)
    assert (kospi["MARKET"] == "유가증권").all()


def test_index_lists(fresh):
    fresh.program(KOSPI_INDEX, json=answer([
        {"F16013": "1028", "F16002": "코스피 200", "F16004": "KOSPI 200"},
        {"F16013": "1001", "F16002": "코스피", "F16004": "KOSPI"},
    ]))
    kospi = sym.symbol_kospi_index()
    assert_schema(kospi, INDEX_DTYPES)
    # the service's order, even where it is not by code
    assert kospi["SYMBOL"].tolist() == ["1028", "1001"]
    assert kospi["NAME"].tolist() == ["코스피200", "코스피"] and kospi.loc[0, "NAME_EN"] == "KOSPI 200"

    both = sym.symbol_index()
    kosdaq = sym.symbol_kosdaq_index()
    assert list(both.columns) == ["SYMBOL", "NAME", "NAME_EN", "MARKET"]
    assert str(both["MARKET"].dtype) == "object" and all(type(v) is str for v in both["MARKET"])
    assert both["MARKET"].tolist() == ["유가증권"] * 2 + ["코스닥"] * len(kosdaq)
    assert both["SYMBOL"].tolist() == ["1028", "1001"] + kosdaq["SYMBOL"].tolist()
    assert list(both.index) == list(range(len(both)))
    # MARKET went on copies: the memoised per-market frames keep their three columns
    assert sym.symbol_kospi_index() is kospi and list(kospi.columns) == list(INDEX_DTYPES)
    assert list(kosdaq.columns) == list(INDEX_DTYPES)
    assert sym.symbol_index() is both
    assert fresh.counts() == {KOSPI_INDEX: 1, KOSDAQ_INDEX: 1}


def test_failed_list_is_requested_again(fresh):
    fresh.program(KOSDAQ_LIST, json={"success": False, "message": "점검 중"}, times=1)
    kospi = sym.symbol_kospi_stock()
    with pytest.raises(Exception, match="점검 중") as info:
        sym.symbol_stock()
    assert type(info.value) is Exception
    # the part fetched before the failure stays stored; the failed parts do not
    assert sym.symbol_kospi_stock() is kospi
    both = sym.symbol_stock()
    assert len(both) > len(kospi)
    assert fresh.counts() == {KOSPI_LIST: 1, KOSDAQ_LIST: 2}


def test_empty_list_answer_raises_and_is_not_stored(fresh):
    fresh.program(KOSPI_INDEX, json=answer([]), times=1)
    with pytest.raises(ValueError, match="^데이터 없음$"):
        sym.symbol_kospi_index()
    # asked again, the service's own list: its order, names without plain spaces
    listed = sym.symbol_kospi_index()
    assert_schema(listed, INDEX_DTYPES)
    assert listed.values.tolist() == [[code, name.replace(" ", ""), name_en] for code, name, name_en in KOSPI_INDEXES]
    assert fresh.count(KOSPI_INDEX) == 2


# ---- lookups --------------------------------------------------------------------------

def test_get_stock_market_reads_kosdaq_only_when_needed(fresh):
    assert sym.get_stock_market("005930") == "유가증권"
    assert fresh.counts() == {KOSPI_LIST: 1}
    assert sym.get_stock_market("035720") == "코스닥"
    assert fresh.counts() == {KOSPI_LIST: 1, KOSDAQ_LIST: 1}
    # the answers are memoised per code: the lists are not consulted again
    sym.symbol_kospi_stock.cache_clear()
    assert sym.get_stock_market("005930") == "유가증권"
    assert fresh.counts() == {KOSPI_LIST: 1, KOSDAQ_LIST: 1}


@pytest.mark.parametrize("function", [sym.get_stock_market, sym.get_stock_type])
@pytest.mark.parametrize("code", ["5930", " 005930", "005930 ", "", "Kakao"])
def test_unlisted_codes(fresh, function, code):
    with pytest.raises(ValueError) as info:
        function(code)
    assert str(info.value) == f'symbol="{code}" : 알 수 없는 종목코드입니다'


def test_failed_lookup_is_not_stored(fresh):
    for _ in range(2):
        with pytest.raises(ValueError):
            sym.get_stock_market("999999")
    assert sym.get_stock_market.cache_info().misses == 2 and sym.get_stock_market.cache_info().currsize == 0


@pytest.mark.parametrize("function", [sym.get_stock_market, sym.get_stock_type])
@pytest.mark.parametrize("code, got", [(5930, "int"), (None, "NoneType")])
def test_lookup_arguments(fresh, function, code, got):
    with pytest.raises(TypeError) as info:
        function(code)
    assert str(info.value) == f"Argument 'symbol' has incorrect type (expected str, got {got})"
    assert fresh.counts() == {}


def test_lookup_memo_keys_by_how_the_code_is_passed(fresh):
    assert sym.get_stock_type("069500") == "EF"
    assert sym.get_stock_type(symbol="069500") == "EF"
    assert sym.get_stock_type.cache_info().currsize == 2
    with pytest.raises(TypeError):
        sym.get_stock_market(["005930"])  # unhashable: the memo refuses it first


def test_code_in_both_markets(fresh):
    fresh.program(KOSPI_LIST, json=answer([stock_row("KR7000001000", "000001", "가", sec_type="ST")]))
    fresh.program(KOSDAQ_LIST, json=answer([stock_row("KR7000001001", "000001", "나", sec_type="EF"),
                                            stock_row("KR7000002000", "000002", "다", sec_type="DR")]))
    assert sym.get_stock_market("000001") == "유가증권"
    assert sym.get_stock_market("000002") == "코스닥"
    assert sym.get_stock_type("000002") == "DR"
    with pytest.raises(ValueError, match='^symbol="000001" : 알 수 없는 종목코드입니다$'):
        sym.get_stock_type("000001")


def test_missing_security_type(fresh):
    fresh.program(KOSPI_LIST, json=answer([stock_row("KR7000001000", "000001", "가", sec_type=None)]))
    with pytest.raises(TypeError) as info:
        sym.get_stock_type("000001")
    assert str(info.value) == "Expected str, got NAType"


def test_stock_types_of_the_sample_lists(fresh):
    kinds = {code: sym.get_stock_type(code) for code in ("005930", "069500", "500031", "900250")}
    assert kinds == {"005930": "ST", "069500": "EF", "500031": "EN", "900250": "FS"}
    assert all(type(v) is str for v in kinds.values())


# ---- searches -------------------------------------------------------------------------

def test_stock_search(fresh):
    stocks = sym.symbol_stock()
    found = sym.symbol_search_stock("한", "화학")
    assert_schema(found, STOCK_DTYPES)
    expected = [n for n in stocks["NAME"] if "한" in n and "화학" in n]
    assert found["NAME"].tolist() == expected and len(expected) >= 1
    # the same keywords again give the stored frame; another order a separate, equal one
    assert sym.symbol_search_stock("한", "화학") is found
    other = sym.symbol_search_stock("화학", "한")
    assert other is not found
    pd.testing.assert_frame_equal(other, found)
    assert sym.symbol_search_stock() is stocks
    assert fresh.counts() == {KOSPI_LIST: 1, KOSDAQ_LIST: 1}


def test_search_keeps_source_order_and_renumbers(fresh):
    stocks = sym.symbol_stock()
    found = sym.symbol_search_stock("한")
    assert found["ISIN"].tolist() == [i for i, n in zip(stocks["ISIN"], stocks["NAME"]) if "한" in n]
    assert list(found.index) == list(range(len(found))) and len(found) >= 3
    assert sym.symbol_search_stock(".")["ISIN"].tolist() == stocks["ISIN"].tolist()


@pytest.mark.parametrize("keywords, expected", [
    (("가온 200",), []),                 # names hold no spaces
    (("가온 ?200",), ["가온200"]),       # unless the pattern makes it optional
    ((200,), ["가온200"]),               # a number searches for its digits
    (("^삼성",), ["삼성전자"]),          # a regular expression, matched anywhere in the name
    (("전자$", "삼"), ["삼성전자"]),
])
def test_search_keywords_are_regular_expressions(fresh, keywords, expected):
    assert sym.symbol_search_stock(*keywords)["NAME"].tolist() == expected


def test_search_errors(fresh):
    with pytest.raises(re.error):
        sym.symbol_search_stock("(")


def test_search_skips_missing_names(fresh):
    fresh.program(KOSPI_LIST, json=answer([stock_row("KR7000001000", "000001", None),
                                           stock_row("KR7000002000", "000002", "가나")]))
    found = sym.symbol_search_stock(".")
    assert found["SYMBOL"].tolist() == ["000002"] + sym.symbol_kosdaq_stock()["SYMBOL"].tolist()


def test_index_search(fresh):
    indexes = sym.symbol_index()
    found = sym.symbol_search_index("소형주")
    assert list(found.columns) == ["SYMBOL", "NAME", "NAME_EN", "MARKET"]
    assert str(found["MARKET"].dtype) == "object"
    assert found["MARKET"].tolist() == ["유가증권", "코스닥"]
    assert list(found.index) == [0, 1]
    assert sym.symbol_search_index() is indexes
    assert sym.symbol_search_index("코스피", "200$")["NAME"].tolist() == ["코스피200"]


def test_help_examples_on_the_sample_data(fresh):
    assert sym.get_stock_market("005930") == "유가증권"
    assert sym.get_stock_type("000250") == "ST"
    assert sym.symbol_search_stock("한국", "금융")["NAME"].tolist() == ["한국투자금융"]
    assert sym.symbol_search_index("동일가중")["NAME"].tolist() == ["코스피200동일가중"]


# ---- the set of valid stock codes -----------------------------------------------------

def test_stock_symbols_set(fresh):
    codes = _utils._get_stock_symbols()
    assert type(codes) is frozenset
    assert "005930" in codes and "035720" in codes
    assert "5930" not in codes and "1001" not in codes  # an index code is no stock
    assert codes == set(sym.symbol_stock()["SYMBOL"])
    assert _utils._get_stock_symbols() is codes
    assert fresh.counts() == {KOSPI_LIST: 1, KOSDAQ_LIST: 1}


def test_stock_symbols_follow_the_list_memo(fresh):
    before = _utils._get_stock_symbols()
    fresh.program(KOSDAQ_LIST, json=answer([stock_row("KR7999999000", "999999", "새종목")]))
    # while the list is memoised, the set stays as it was
    assert _utils._get_stock_symbols() is before
    sym.symbol_kosdaq_stock.cache_clear()
    sym.symbol_stock.cache_clear()
    after = _utils._get_stock_symbols()
    assert "999999" in after and "035720" not in after and "005930" in after
