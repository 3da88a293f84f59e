"""패키지 내부 공용 도구: 날짜 변환, 그림 설정."""

import datetime
import zoneinfo

import numpy as np
import pandas as pd

from tarnic.types import DATE_IN  # noqa: F401  (also imported from here by the data modules)

# ---- 날짜 ----

_date = datetime.date
_datetime = datetime.datetime
_Timestamp = pd.Timestamp

# 날짜 텍스트의 구분자: "2023-01-02", "2023.01.02", "2023/01/02"
_DATE_SEPS = ("-", ".", "/")


def _load_korea_tz():
    # Without tzdata (some Windows installs) Asia/Seoul cannot be loaded; Korea
    # has kept UTC+9 without daylight saving since 1988, so a fixed offset is exact.
    try:
        return zoneinfo.ZoneInfo("Asia/Seoul")
    except (zoneinfo.ZoneInfoNotFoundError, ValueError, OSError):
        return datetime.timezone(datetime.timedelta(hours=9), "KST")


_KOREA_TZ = _load_korea_tz()


def _korea_today():
    return _datetime.now(_KOREA_TZ).date()


def _bad_date(value):
    text = repr(value)
    if len(text) > 60:
        text = text[:57] + "..."
    return ValueError(f"날짜로 변환할 수 없는 값: {text} (예: '20230102', '2023-01-02')")


def _parse_date_text(value):
    s = value.strip()
    try:
        if len(s) == 8 and s.isascii() and s.isdigit():
            return _date(int(s[:4]), int(s[4:6]), int(s[6:]))
        if len(s) == 10 and s[4] in _DATE_SEPS and s[7] == s[4]:
            y, m, d = s[:4], s[5:7], s[8:]
            if (y + m + d).isascii() and (y + m + d).isdigit():
                return _date(int(y), int(m), int(d))
    except ValueError:
        # a well-formed text of a day that does not exist, e.g. "20230230"
        pass
    raise _bad_date(value)


def _date2dt(value: DATE_IN) -> datetime.date:
    """날짜 값을 datetime.date 로 바꾼다. None 이면 한국의 오늘 날짜.

    :param value: "20230102", "2023-01-02" 같은 날짜 텍스트, date, datetime, Timestamp, numpy datetime64 또는 None
    :return: datetime.date
    """
    # Exact-type checks first: backtests call this once per trading day,
    # mostly with Timestamps from the price frame.
    t = type(value)
    if t is _Timestamp or t is _datetime:
        return value.date()
    if t is str:
        return _parse_date_text(value)
    if t is _date:
        return value
    if value is None:
        return _korea_today()
    # Subclasses. A datetime is also a date, and pd.NaT is a datetime, so the
    # order of these checks matters.
    if isinstance(value, _datetime):
        if value is pd.NaT:
            raise _bad_date(value)
        value = value.date()
        return _date(value.year, value.month, value.day)
    if isinstance(value, _date):
        return _date(value.year, value.month, value.day)
    if isinstance(value, str):
        return _parse_date_text(value)
    if isinstance(value, np.datetime64):
        if np.isnat(value):
            raise _bad_date(value)
        # .item() gives an int instead of a date outside the years 1..9999
        day = value.astype("datetime64[D]").item()
        if type(day) is _date:
            return day
    raise _bad_date(value)


def _date2dt_startend(start_date: DATE_IN, end_date: DATE_IN):
    """조회 기간의 시작일과 종료일을 datetime.date 로 구한다.

    종료일이 없으면 한국의 오늘, 시작일이 없으면 종료일의 1년 전(최대 365일 전).

    :return: (start_date, end_date)
    """
    end = _date2dt(end_date)
    if start_date is not None:
        return _date2dt(start_date), end
    if end.month == 2 and end.day == 29:
        start = _date(end.year - 1, 2, 28)
    else:
        start = end.replace(year=end.year - 1)
    # A calendar year that spans 29 February has 366 days; keep the window at 365.
    start = max(start, end - datetime.timedelta(days=365))
    return start, end


# ---- 그림 ----

# 한글이 깨지지 않도록 운영체제마다 있는 한글 글꼴을 차례로 지정
_HANGUL_FONT_FAMILY = "Malgun Gothic, AppleGothic, NanumGothic, Noto Sans KR, sans-serif"


def _modify_fig_config(fig):
    """그림에 한글 글꼴을 지정하고 같은 그림을 돌려준다."""
    fig.update_layout(font_family=_HANGUL_FONT_FAMILY)
    return fig


# ---- 종목코드 ----

# (the stock list frame the codes were taken from, the codes)
_stock_symbols_memo = (None, frozenset())


def _get_stock_symbols():
    """상장 종목의 단축 종목코드 집합 (frozenset). `in` 으로 종목코드가 유효한지 확인한다.

    종목 목록(symbol_stock)은 프로세스 동안 캐시되므로 집합도 한 번만 만든다. 종목 목록의
    캐시를 비워 목록이 새로 만들어지면 집합도 새로 만든다.
    """
    global _stock_symbols_memo
    # Imported here: the data modules import this module while they load.
    from tarnic.data.stock.symbol import symbol_stock

    frame = symbol_stock()
    source, symbols = _stock_symbols_memo
    # Holding the frame keeps its identity from being reused by another object.
    if source is not frame:
        symbols = frozenset(frame["SYMBOL"].dropna().tolist())
        _stock_symbols_memo = (frame, symbols)
    return symbols
