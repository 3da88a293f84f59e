"""주식 일간 시세: 종목 하나의 일별 가격 데이터프레임."""

import datetime
from bisect import bisect_left, bisect_right

import numpy as np
import pandas as pd

from tarnic import _utils
from tarnic.data import _core_
from tarnic.data.stock import symbol as _symbol
from tarnic.types import DATE_IN

__all__ = ["daily_stock"]

# 시장별 일간 시세 주소
_HIST_PATHS = {"유가증권": "/stock/m001/hist_info", "코스닥": "/stock/m003/hist_info"}

_NO_DATA = "데이터 없음"

_PRICE_COLUMNS = ("OPEN", "HIGH", "LOW", "CLOSE", "VOLUME", "CLOSE_NOTADJ", "CHG_TYPE")

_NS_PER_DAY = 86_400 * 1_000_000_000
_EPOCH_ORDINAL = datetime.date(1970, 1, 1).toordinal()


def _column_info():
    return [
        ("F20044", "DATE", datetime.datetime),
        ("F16013", "SYMBOL", "string"),
        ("F15009", "OPEN", np.int64),
        ("F15010", "HIGH", np.int64),
        ("F15011", "LOW", np.int64),
        ("F15001", "CLOSE", np.int64),
        ("F15015", "VOLUME", np.int64),
        ("F15007", "CLOSE_NOTADJ", np.int64),
        ("F15006", "CHG_TYPE", np.int64),
    ]


def _empty_frame():
    # The dtypes of the service's frames on every pandas: SYMBOL in pandas' string dtype of
    # Python storage (pandas 3 would choose pyarrow where it is installed), the labels in an
    # object Index (pandas 3 would infer its str dtype).
    columns = {"DATE": pd.Series([], dtype="datetime64[ns]"), "SYMBOL": pd.Series([], dtype=pd.StringDtype("python"))}
    for name in _PRICE_COLUMNS:
        columns[name] = pd.Series([], dtype="int64")
    frame = pd.DataFrame(columns)
    frame.columns = pd.Index(list(columns), dtype=object)
    return frame


def _midnight_ns(day):
    """The DATE column's int64 value (nanoseconds since 1970) of a day's midnight."""
    return (day.toordinal() - _EPOCH_ORDINAL) * _NS_PER_DAY


# ---- 과거 구간 캐시 ----
#
# An order-function backtest asks for the prices of one stock once per trading day, always
# inside the range it fetched at the start. Answers for ranges that lie wholly before today in
# Korea cannot change any more, so they are kept for the process and such requests are served
# by slicing; a range that reaches today is always fetched anew.


class _Segment:
    __slots__ = ("start", "end", "frame", "dates")

    def __init__(self, start, end, frame):
        self.start = start  # the requested range, datetime.date
        self.end = end
        self.frame = frame  # never handed out: callers get new frames
        self.dates = frame["DATE"].to_numpy().view("i8").tolist()

    def covers(self, start, end):
        return self.start <= start and end <= self.end

    def slice(self, start, end):
        i = bisect_left(self.dates, _midnight_ns(start))
        j = bisect_right(self.dates, _midnight_ns(end))
        # reset_index makes a new frame with its own data, numbered 0..n-1
        return self.frame.iloc[i:j].reset_index(drop=True)


_segments = {}  # stock code -> [_Segment]


def _cached(symbol, start, end):
    for segment in _segments.get(symbol, ()):
        if segment.covers(start, end):
            return segment.slice(start, end)
    return None


def _remember(symbol, start, end, frame):
    kept = [s for s in _segments.get(symbol, ()) if not (start <= s.start and s.end <= end)]
    kept.append(_Segment(start, end, frame))
    _segments[symbol] = kept


def _fetch(symbol, start, end):
    market = _symbol.get_stock_market(symbol)
    payload = {"jcode": symbol, "sdate": start.strftime("%Y%m%d"), "edate": end.strftime("%Y%m%d")}
    try:
        return _core_.call_api(_HIST_PATHS[market], payload, column_info=_column_info(), sort_key="DATE")
    except ValueError as error:
        # Only the service's "no rows" answer means an empty range; conversion errors go on.
        if error.args == (_NO_DATA,):
            return _empty_frame()
        raise


def daily_stock(symbol: str, start: DATE_IN = None, end: DATE_IN = None) -> pd.DataFrame:
    """주식 종목의 일간 시세 데이터프레임을 반환하는 함수

    :param str symbol: 단축 종목코드 (예: "005930")
    :param DATE_IN start: 조회 시작일 (예: "20230102", "2023-01-02", date).
        생략하면 조회 종료일로부터 1년 전 날짜
    :param DATE_IN end: 조회 종료일 (시작일과 함께 포함). 생략하면 오늘(한국 날짜)
    :return pd.DataFrame: 날짜순 일간 시세. 거래일이 없으면 같은 컬럼의 빈 데이터프레임

    | 열 이름 | 뜻 | 데이터 타입 |
    |---|---|---|
    | DATE | 날짜 | datetime64[ns] |
    | SYMBOL | 단축 종목코드 | str |
    | OPEN | 시가 | int64 |
    | HIGH | 고가 | int64 |
    | LOW | 저가 | int64 |
    | CLOSE | 종가 (수정주가) | int64 |
    | VOLUME | 거래량 | int64 |
    | CLOSE_NOTADJ | 종가 (수정 전) | int64 |
    | CHG_TYPE | 등락구분 (1, 6 상한가; 4, 8 하한가) | int64 |

    오늘(한국 날짜) 전에 끝나는 구간의 시세는 프로세스 동안 보관해 그 안의 구간은 다시 요청하지
    않는다. 보관한 시세는 daily_stock.cache_clear() 로 비운다.
    """
    start, end = _utils._date2dt_startend(start, end)
    past = end < _utils._korea_today()
    if past:
        frame = _cached(symbol, start, end)
        if frame is not None:
            return frame
    if start > end:
        _symbol.get_stock_market(symbol)  # an unknown code is an error even for an empty range
        return _empty_frame()
    frame = _fetch(symbol, start, end)
    if not past:
        return frame
    _remember(symbol, start, end, frame)
    return frame.copy()


def _clear_cache():
    """과거 구간 시세 캐시를 비운다."""
    _segments.clear()


daily_stock.cache_clear = _clear_cache
