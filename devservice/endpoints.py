"""The service protocol: credential check, endpoint routing and answers."""

from __future__ import annotations

import hmac
from datetime import datetime
from functools import partial
from typing import Callable, Mapping, Sequence

from .data import KOSDAQ, KOSPI, SampleData

Answer = dict[str, object]
Handler = Callable[[Mapping[str, str]], list[dict]]

AUTH_FAILED = "인증 실패"
UNKNOWN_PATH = "존재하지 않는 API 주소"
POST_ONLY = "POST 요청만 허용됨"

STOCK_FAMILIES = {"/stock/m001": KOSPI, "/stock/m003": KOSDAQ}
INDEX_FAMILIES = {"/stock/m002": KOSPI, "/stock/m004": KOSDAQ}


class PayloadError(Exception):
    """A request field is missing or malformed; the text goes back as `message`."""


def success(results: list[dict]) -> Answer:
    return {"success": True, "message": "", "results": results}


def failure(message: str) -> Answer:
    return {"success": False, "message": message}


class ServiceProtocol:
    """Answers service requests from a data set for one pair of credentials."""

    def __init__(self, data: SampleData, cust_id: str, auth_key: str) -> None:
        self._data = data
        self._credentials = (cust_id.encode(), auth_key.encode())
        self._routes: dict[str, Handler] = {"/bond/m026/hist_info": self._fx_swap}
        for family, market in STOCK_FAMILIES.items():
            self._routes[f"{family}/code_info"] = partial(self._stock_list, market)
            self._routes[f"{family}/hist_info"] = partial(self._stock_bars, market)
        for family, market in INDEX_FAMILIES.items():
            self._routes[f"{family}/code_info"] = partial(self._index_list, market)

    def answer(self, method: str, path: str, fields: Sequence[tuple[str, str]]) -> tuple[int, Answer]:
        """HTTP status and JSON answer for a request with the decoded form `fields`."""
        handler = self._routes.get(path)
        if handler is None:
            return 404, failure(UNKNOWN_PATH)
        if method != "POST":
            return 405, failure(POST_ONLY)
        form = dict(fields)
        if not self._authorised(form):
            return 200, failure(AUTH_FAILED)
        try:
            return 200, success(handler(form))
        except PayloadError as error:
            return 200, failure(str(error))

    def _authorised(self, form: Mapping[str, str]) -> bool:
        given = (form.get("cust_id", "").encode(), form.get("auth_key", "").encode())
        # Both comparisons always run, in constant time, so timing tells nothing.
        matches = [hmac.compare_digest(value, expected) for value, expected in zip(given, self._credentials)]
        return all(matches)

    def _stock_list(self, market: str, form: Mapping[str, str]) -> list[dict]:
        return self._data.stock_lists[market]

    def _index_list(self, market: str, form: Mapping[str, str]) -> list[dict]:
        return self._data.index_lists[market]

    def _stock_bars(self, market: str, form: Mapping[str, str]) -> list[dict]:
        symbol, start, end = required(form, "jcode"), date_field(form, "sdate"), date_field(form, "edate")
        return self._data.bars(market, symbol, start, end)

    def _fx_swap(self, form: Mapping[str, str]) -> list[dict]:
        code, start, end = required(form, "jcode"), date_field(form, "sdate"), date_field(form, "edate")
        return self._data.fx_swap(code, start, end)


def required(form: Mapping[str, str], name: str) -> str:
    value = form.get(name, "")
    if not value:
        raise PayloadError(f"필수 입력값 누락: {name}")
    return value


def date_field(form: Mapping[str, str], name: str) -> int:
    """A "%Y%m%d" date field as the number YYYYMMDD."""
    value = required(form, name)
    # strptime alone would also take "2023011" or " 20230101"; insist on eight digits.
    if len(value) == 8 and value.isascii() and value.isdigit():
        try:
            datetime.strptime(value, "%Y%m%d")
            return int(value)
        except ValueError:
            pass
    raise PayloadError(f"날짜 형식 오류: {name}")
