"""The service protocol: credential check, endpoint routing and answers."""

from __future__ import annotations

import hmac
from datetime import date, datetime
from functools import partial
from typing import Callable, Mapping, Sequence

from .data import (BLOCK_CRITERION, BROKER_CRITERIA, INVESTOR_CRITERIA, KOSDAQ, KOSPI, PRICE_CRITERIA, RANKING_DAY,
                   SHORT_CRITERIA, SampleData, as_number)
from .intraday import IntradayData

Answer = dict[str, object]
Handler = Callable[[Mapping[str, str]], list[dict]]

AUTH_FAILED = "인증 실패"
UNKNOWN_PATH = "존재하지 않는 API 주소"
POST_ONLY = "POST 요청만 허용됨"
LONGEST_BLOCK_PERIOD_DAYS = 365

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
        self._intraday = IntradayData(data)
        self._credentials = (cust_id.encode(), auth_key.encode())
        self._routes: dict[str, Handler] = {"/bond/m026/hist_info": self._fx_swap}
        for family, market in STOCK_FAMILIES.items():
            self._routes[f"{family}/code_info"] = partial(self._stock_list, market)
            self._routes[f"{family}/hist_info"] = partial(self._stock_bars, market)
            self._routes[f"{family}/rank"] = partial(self._price_ranking, market)
            self._routes[f"{family}/member_date"] = partial(self._broker_totals, market)
            self._routes[f"{family}/rank_mass_date"] = partial(self._block_trades, market)
            self._routes[f"{family}/rank_short_date"] = partial(self._short_sales, market)
            self._routes[f"{family}/rank_invest"] = partial(self._investors_today, market)
            self._routes[f"{family}/rank_invest_date"] = partial(self._investors_period, market)
            self._routes[f"{family}/hoga_info"] = partial(self._quote, market)
            self._routes[f"{family}/tick_info"] = partial(self._trades, market)
            self._routes[f"{family}/intra_info"] = partial(self._stock_intraday_today, market)
            self._routes[f"{family}/intra_date"] = partial(self._stock_intraday_minutes, market)
        for family, market in INDEX_FAMILIES.items():
            self._routes[f"{family}/code_info"] = partial(self._index_list, market)
            self._routes[f"{family}/intra_info"] = partial(self._index_intraday_today, market)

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

    def _quote(self, market: str, form: Mapping[str, str]) -> list[dict]:
        return self._intraday.quote(market, required(form, "jcode"))

    def _trades(self, market: str, form: Mapping[str, str]) -> list[dict]:
        symbol, count = required(form, "jcode"), count_field(form, "dcnt")
        order = required(form, "order")
        if order not in ("ASC", "DESC"):
            raise PayloadError("정렬 방향 오류: order")
        return self._intraday.trades(market, symbol, count, ascending=order == "ASC")

    def _stock_intraday_today(self, market: str, form: Mapping[str, str]) -> list[dict]:
        return self._intraday.stock_bars(market, required(form, "jcode"), None, 10, "_01")

    def _stock_intraday_minutes(self, market: str, form: Mapping[str, str]) -> list[dict]:
        symbol, day = required(form, "jcode"), date_field(form, "edate")
        as_date = datetime.strptime(str(day), "%Y%m%d").date()
        return self._intraday.stock_bars(market, symbol, as_date, 60, "_02")

    def _index_intraday_today(self, market: str, form: Mapping[str, str]) -> list[dict]:
        return self._intraday.index_bars(market, required(form, "jcode"))

    def _fx_swap(self, form: Mapping[str, str]) -> list[dict]:
        code, start, end = required(form, "jcode"), date_field(form, "sdate"), date_field(form, "edate")
        return self._data.fx_swap(code, start, end)

    # --- rankings ---

    def _price_ranking(self, market: str, form: Mapping[str, str]) -> list[dict]:
        sector, criterion = required(form, "up_code"), criterion_field(form, PRICE_CRITERIA)
        return self._data.rankings.prices(market, sector, criterion)

    def _broker_totals(self, market: str, form: Mapping[str, str]) -> list[dict]:
        criterion, (start, end) = criterion_field(form, BROKER_CRITERIA), period_fields(form)
        return self._data.rankings.brokers(market, start, end, criterion)

    def _block_trades(self, market: str, form: Mapping[str, str]) -> list[dict]:
        criterion_field(form, (BLOCK_CRITERION,))
        start, end = period_fields(form)
        if (to_date(end) - to_date(start)).days > LONGEST_BLOCK_PERIOD_DAYS:
            raise PayloadError("조회 기간은 1년 이하만 가능")
        return self._data.rankings.block_trades(market, start, end)

    def _short_sales(self, market: str, form: Mapping[str, str]) -> list[dict]:
        criterion, (start, end) = criterion_field(form, SHORT_CRITERIA), period_fields(form)
        return self._data.rankings.short_sales(market, start, end, criterion)

    def _investors_today(self, market: str, form: Mapping[str, str]) -> list[dict]:
        criterion, descending = criterion_field(form, INVESTOR_CRITERIA), descending_field(form)
        day = as_number(RANKING_DAY)
        return self._data.rankings.investors(market, day, day, criterion, descending, dated=False)

    def _investors_period(self, market: str, form: Mapping[str, str]) -> list[dict]:
        criterion, descending = criterion_field(form, INVESTOR_CRITERIA), descending_field(form)
        start, end = period_fields(form)
        return self._data.rankings.investors(market, start, end, criterion, descending, dated=True)


def required(form: Mapping[str, str], name: str) -> str:
    value = form.get(name, "")
    if not value:
        raise PayloadError(f"필수 입력값 누락: {name}")
    return value


def count_field(form: Mapping[str, str], name: str) -> int:
    """A positive whole number field."""
    value = required(form, name)
    if value.isascii() and value.isdigit() and int(value) > 0:
        return int(value)
    raise PayloadError(f"개수 형식 오류: {name}")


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


def period_fields(form: Mapping[str, str]) -> tuple[int, int]:
    return date_field(form, "sdate"), date_field(form, "edate")


def to_date(number: int) -> date:
    return date(number // 10_000, number // 100 % 100, number % 100)


def criterion_field(form: Mapping[str, str], known: Sequence[str]) -> str:
    """The `criteria_code` field: one of the service field codes the endpoint ranks by."""
    value = required(form, "criteria_code")
    if value not in known:
        raise PayloadError(f"알 수 없는 기준 코드: {value}")
    return value


def descending_field(form: Mapping[str, str]) -> bool:
    """The `sort_code` field: "0" largest first, "1" smallest first."""
    value = required(form, "sort_code")
    if value not in ("0", "1"):
        raise PayloadError(f"알 수 없는 정렬 코드: {value}")
    return value == "0"
