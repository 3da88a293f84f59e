"""tarnic 공용 타입과 경고 분류."""

import datetime
from typing import Union

import pandas as pd

__all__ = [
    "DATE_IN",
    "TarnicWarning",
    "TarnicInvalidSymbol",
    "TarnicNotAllowShort",
    "TarnicNotAllowLoan",
    "TarnicUpperLimit",
    "TarnicLowerLimit",
    "TarnicDuplicatedSymbolInPort",
]

# 날짜 인자의 타입: "20230102", "2023-01-02" 같은 날짜 텍스트, date, datetime, Timestamp
DATE_IN = Union[str, datetime.date, datetime.datetime, pd.Timestamp]


class TarnicWarning(Warning):
    """tarnic 경고의 공통 상위 분류."""


class TarnicInvalidSymbol(TarnicWarning):
    """유효하지 않은 종목코드."""


class TarnicNotAllowShort(TarnicWarning):
    """공매도 불가: 보유 수량보다 많은 매도 주문."""


class TarnicNotAllowLoan(TarnicWarning):
    """대출 불가: 현금이 음수가 되는 매수 주문."""


class TarnicUpperLimit(TarnicWarning):
    """상한가 종목 매수 불가."""


class TarnicLowerLimit(TarnicWarning):
    """하한가 종목 매도 불가."""


class TarnicDuplicatedSymbolInPort(TarnicWarning):
    """포트폴리오에 중복된 종목코드."""
