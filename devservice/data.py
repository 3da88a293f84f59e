"""Synthetic sample market data for the development market data service.

NOTHING HERE IS REAL MARKET DATA. Prices, volumes and FX swap points come from
seeded pseudo-random walks; apart from a few well-known stock codes the company
names are invented, and the holiday calendar is an approximation. The data only
has to look like what the real service delivers, so that the client, the
backtests and the indicators can be exercised against it. It is generated in
memory with fixed seeds, so every process sees the same values.

What it holds:

- Stock lists of KOSPI (`KOSPI_STOCKS`) and KOSDAQ (`KOSDAQ_STOCKS`) and index
  lists of both markets (`KOSPI_INDEXES`, `KOSDAQ_INDEXES`), served in the order
  listed, which is not the order of the codes.
- Daily bars of every listed stock on every trading day (weekdays without
  `FIXED_HOLIDAYS` and `LUNAR_HOLIDAYS`) from `FIRST_DAY` to `LAST_DAY`.
  Prices follow the unified tick table and the +-30 % daily price limit.
  Stocks with a non-zero `limit_rate` get upper-limit (CHG_TYPE 1) and
  lower-limit (CHG_TYPE 4) days; other days are 2 (up), 3 (unchanged) or 5
  (down).
- One stock split (`SPLITS`): before the split day the unadjusted close is the
  adjusted close times the split ratio; everywhere else the two are equal.
- Daily FX swap history (`FX_SWAPS`: USDKRW1W, USDKRW1M, USDKRW3M, USDKRW6M,
  USDKRW1Y, in swap points of KRW) from `FX_FIRST_DAY` to `LAST_DAY`;
  MATURITY is the tenor in days.
- Rankings, all built from the daily bars: prices of `RANKING_DAY` (the
  service's "today") by sector (`SECTORS`), block trades, short sales and
  investor figures of a period or of `RANKING_DAY`, and per-broker totals of
  the brokers in `BROKERS`. Besides the listed stocks the rankings hold the
  stocks of `RANKED_UNLISTED`, which the stock lists lack; the stocks of
  `ZERO_PREV_CLOSE` are ranked with a previous close of 0 (listed that day).
  Investor figures add up: the categories of a measure sum to their totals,
  every share bought was sold (net of all investors 0), net is buy minus sell.
- Intraday data (`intraday.py`): order book, trade ticks and 10-second and
  1-minute bars of a stock's trading day, drawn to match its daily bar, and
  10-second bars of the indexes.
"""

from __future__ import annotations

import math
import random
import threading
from bisect import bisect_left, bisect_right
from dataclasses import dataclass
from datetime import date, timedelta
from functools import lru_cache
from typing import Callable, Iterable

KOSPI = "KOSPI"
KOSDAQ = "KOSDAQ"

FIRST_DAY = date(2018, 1, 2)
LAST_DAY = date(2026, 12, 31)
FX_FIRST_DAY = date(2020, 1, 2)

# Fixed-date market holidays, plus the last day of the year (year-end closing).
FIXED_HOLIDAYS = ((1, 1), (3, 1), (5, 5), (6, 6), (8, 15), (10, 3), (10, 9), (12, 25), (12, 31))
# Seollal and Chuseok: the day itself; the day before and after are closed too.
LUNAR_HOLIDAYS = (
    date(2018, 2, 16), date(2018, 9, 24), date(2019, 2, 5), date(2019, 9, 13),
    date(2020, 1, 25), date(2020, 10, 1), date(2021, 2, 12), date(2021, 9, 21),
    date(2022, 2, 1), date(2022, 9, 10), date(2023, 1, 22), date(2023, 9, 29),
    date(2024, 2, 10), date(2024, 9, 17), date(2025, 1, 29), date(2025, 10, 6),
    date(2026, 2, 17), date(2026, 9, 25),
)


@dataclass(frozen=True)
class Listing:
    symbol: str
    name: str
    name_en: str
    anchor: int  # price level the random walk reverts to
    sigma: float = 0.02  # daily volatility of the log close
    sec_type: str = "ST"
    admin_issue: int = 0
    limit_rate: float = 0.0  # chance per day of a forced upper- or lower-limit day
    turnover: float = 2e10  # typical traded value in won, sets the volume level


KOSPI_STOCKS = (
    Listing("005930", "삼성전자", "Samsung Electronics", 68_000, 0.013, turnover=1e12),
    Listing("000660", "SK하이닉스", "SK hynix", 120_000, 0.022, turnover=4e11),
    Listing("012450", "한빛 정밀화학", "Hanbit Precision Chemical", 42_000, 0.02),
    Listing("004170", "대성 식품", "Daesung Foods", 15_000, 0.015),
    Listing("009150", "서해 조선", "Seohae Shipbuilding", 8_500, 0.025, limit_rate=0.002),
    Listing("010130", "금강 철강", "Geumgang Steel", 3_200, 0.03, admin_issue=20),
    Listing("017800", "동방 항공", "Dongbang Airlines", 23_000, 0.02),
    Listing("028260", "한국가스에너지", "Korea Gas Energy", 31_000, 0.015),
    Listing("032830", "미래 생명보험", "Mirae Life Insurance", 56_000, 0.015),
    Listing("051910", "누리 화학", "Nuri Chemical", 380_000, 0.02),
    Listing("003550", "한성 홀딩스", "Hansung Holdings", 620_000, 0.015, admin_issue=89),
    Listing("096770", "태양 에너지", "Taeyang Energy", 1_450, 0.03, admin_issue=50, limit_rate=0.003),
    Listing("002380", "동해 건설", "Donghae Construction", 6_700, 0.02, admin_issue=60),
    Listing("069500", "가온 200", "GAON 200", 33_000, 0.012, sec_type="EF", turnover=2e11),
    Listing("360750", "가온 미국S&P500", "GAON US S&P500", 14_000, 0.01, sec_type="EF"),
    Listing("500031", "가온 인버스 원유선물 ETN", "GAON Inverse Crude Oil Futures ETN", 9_000, 0.025,
            sec_type="EN"),
    Listing("330590", "한울 리츠", "Hanul REIT", 4_800, 0.01, sec_type="RT"),
    Listing("071050", "한국 투자금융", "Korea Investment Finance", 61_000, 0.018),
)

KOSDAQ_STOCKS = (
    Listing("035720", "카카오", "Kakao", 54_000, 0.025, turnover=2e11),
    Listing("086520", "청솔 바이오", "Cheongsol Bio", 24_000, 0.035, limit_rate=0.004),
    Listing("196170", "알파 테라퓨틱스", "Alpha Therapeutics", 68_000, 0.04, limit_rate=0.004),
    Listing("263750", "픽셀 게임즈", "Pixel Games", 41_000, 0.03, limit_rate=0.002),
    Listing("293490", "하늘 엔터테인먼트", "Haneul Entertainment", 18_000, 0.035, admin_issue=80,
            limit_rate=0.004),
    Listing("041510", "별빛 미디어", "Byeolbit Media", 52_000, 0.025),
    Listing("058470", "한결 반도체", "Hangyeol Semiconductor", 140_000, 0.028, limit_rate=0.002),
    Listing("068760", "온누리 제약", "Onnuri Pharm", 4_200, 0.04, admin_issue=21, limit_rate=0.005),
    Listing("112040", "새롬 소프트", "Saerom Soft", 1_200, 0.04, admin_issue=50, limit_rate=0.005),
    Listing("240810", "미소 로보틱스", "Miso Robotics", 11_000, 0.035, admin_issue=30, limit_rate=0.003),
    Listing("078340", "누리 통신", "Nuri Telecom", 2_600, 0.045, admin_issue=22, limit_rate=0.006),
    Listing("900250", "중화 식품 그룹", "China Foods Group", 900, 0.03, sec_type="FS"),
    Listing("950130", "글로벌 진단 KDR", "Global Diagnostics KDR", 6_500, 0.03, sec_type="DR"),
    Listing("122870", "우리 기술투자", "Woori Technology Investment", 7_800, 0.025),
    Listing("000250", "새솔 제약", "Saesol Pharm", 52_000, 0.03),
)

# symbol -> (first day at the new share count, shares after the split per share before)
SPLITS = {"012450": (date(2021, 5, 14), 10)}

KOSPI_INDEXES = (
    ("1001", "코스피", "KOSPI"),
    ("1028", "코스피 200", "KOSPI 200"),
    ("1002", "코스피 대형주", "KOSPI Large Cap"),
    ("1003", "코스피 중형주", "KOSPI Middle Cap"),
    ("1004", "코스피 소형주", "KOSPI Small Cap"),
    ("1005", "음식료품", "Food & Beverage"),
    ("1013", "전기 전자", "Electrical & Electronic Equipment"),
    ("1021", "금융업", "Finance"),
    ("1167", "코스피 200 동일가중", "KOSPI 200 Equal Weight"),
)

KOSDAQ_INDEXES = (
    ("2001", "코스닥", "KOSDAQ"),
    ("2203", "코스닥 150", "KOSDAQ 150"),
    ("2002", "코스닥 대형주", "KOSDAQ Large Cap"),
    ("2003", "코스닥 중형주", "KOSDAQ Middle Cap"),
    ("2004", "코스닥 소형주", "KOSDAQ Small Cap"),
    ("2015", "IT 서비스", "IT Services"),
    ("2024", "제약", "Pharmaceutical"),
)


@dataclass(frozen=True)
class FxSwap:
    code: str
    tenor_days: int
    anchor: float  # swap points the walk reverts to
    sigma: float


FX_SWAPS = (
    FxSwap("USDKRW1W", 7, -0.35, 0.03),
    FxSwap("USDKRW1M", 30, -1.5, 0.08),
    FxSwap("USDKRW3M", 91, -4.6, 0.15),
    FxSwap("USDKRW6M", 182, -9.0, 0.25),
    FxSwap("USDKRW1Y", 365, -17.0, 0.4),
)

REVERSION = 0.01  # daily pull of a price walk towards its anchor
FX_REVERSION = 0.05  # swap points revert faster than share prices

CHG_UPPER_LIMIT, CHG_UP, CHG_UNCHANGED, CHG_LOWER_LIMIT, CHG_DOWN = 1, 2, 3, 4, 5


# --- prices -------------------------------------------------------------------

# Tick of a price: TICKS[i] below TICK_BOUNDS[i], the last tick above them all.
TICK_BOUNDS = (2_000, 5_000, 20_000, 50_000, 200_000, 500_000)
TICKS = (1, 5, 10, 50, 100, 500, 1_000)


def tick_size(price: float) -> int:
    return TICKS[bisect_right(TICK_BOUNDS, price)]


# Every band bound is a multiple of the next band's tick, so a price moved to a
# multiple of its own band's tick is aligned wherever it lands.
def round_to_tick(price: float) -> int:
    tick = tick_size(price)
    return int(round(price / tick)) * tick


def floor_to_tick(price: int) -> int:
    return price - price % tick_size(price)


def ceil_to_tick(price: int) -> int:
    return price + (-price) % tick_size(price)


def price_limits(prev_close: int) -> tuple[int, int]:
    """Lowest and highest allowed price of a day: +-30 % of the previous close, on ticks."""
    upper = floor_to_tick(prev_close * 13 // 10)
    lower = ceil_to_tick(-(-prev_close * 7 // 10))
    return lower, upper


def isin_for(symbol: str) -> str:
    """Korean ISIN of a share code: "KR7", the code, "00" and the ISIN check digit."""
    body = f"KR7{symbol}00"
    digits = "".join(str(int(char, 36)) for char in body)
    total = 0
    # Luhn over the digit string, doubling from the rightmost digit on.
    for position, char in enumerate(reversed(digits)):
        value = int(char) * (2 if position % 2 == 0 else 1)
        total += value // 10 + value % 10
    return body + str((10 - total % 10) % 10)


# --- calendar -----------------------------------------------------------------

def trading_days(first: date, last: date) -> list[date]:
    holidays = {day + timedelta(days=shift) for day in LUNAR_HOLIDAYS for shift in (-1, 0, 1)}
    days = []
    day = first
    while day <= last:
        if day.weekday() < 5 and (day.month, day.day) not in FIXED_HOLIDAYS and day not in holidays:
            days.append(day)
        day += timedelta(days=1)
    return days


def as_number(day: date) -> int:
    return day.year * 10_000 + day.month * 100 + day.day


# --- series -------------------------------------------------------------------

STOCK_BAR_FIELDS = ("F20044", "F16013", "F15009", "F15010", "F15011", "F15001", "F15015", "F15007", "F15006")
FX_SWAP_FIELDS = (
    "F12506", "F16013", "F15009", "F15010", "F15011", "F15001", "F15174",
    "F15015", "F15472", "F15004", "F14501", "F14763", "F14531", "F16228",
)


@dataclass(frozen=True)
class DailySeries:
    """Rows of one instrument in date order; `dates` holds their dates as YYYYMMDD numbers.

    Rows are kept as tuples of the values of `fields` and only turned into
    answer records for the days asked for, which keeps building the set cheap.
    """

    fields: tuple[str, ...]
    dates: list[int]
    rows: list[tuple]

    def between(self, start: int, end: int) -> list[dict]:
        selected = self.rows[bisect_left(self.dates, start):bisect_right(self.dates, end)]
        return [dict(zip(self.fields, row)) for row in selected]


def next_bar(rng: random.Random, listing: Listing, prev_close: int) -> tuple[int, int, int, int, int, int]:
    """One day's (open, high, low, close, volume, change type) after a close of `prev_close`."""
    lower, upper = price_limits(prev_close)
    close = _next_close(rng, listing, prev_close, lower, upper)
    # Uniform draws are several times cheaper than normal ones, and good enough
    # for where the day opened and how far it strayed from its body.
    spread = listing.sigma
    open_ = min(max(round_to_tick(prev_close * (1 + spread * (rng.random() - 0.5))), lower), upper)
    body_top, body_bottom = max(open_, close), min(open_, close)
    high = min(max(round_to_tick(body_top * (1 + spread * rng.random() * 0.7)), body_top), upper)
    low = max(min(round_to_tick(body_bottom * (1 - spread * rng.random() * 0.7)), body_bottom), lower)
    chg_type = _change_type(prev_close, close, lower, upper)
    heat = 3 if chg_type in (CHG_UPPER_LIMIT, CHG_LOWER_LIMIT) else 1
    volume = max(1, int(listing.turnover / close * heat * (0.4 + 1.2 * rng.random())))
    return open_, high, low, close, volume, chg_type


def _next_close(rng: random.Random, listing: Listing, prev_close: int, lower: int, upper: int) -> int:
    draw = rng.random()
    if draw < listing.limit_rate / 2:
        return upper
    if draw < listing.limit_rate:
        return lower
    pull = REVERSION * math.log(listing.anchor / prev_close)
    close = round_to_tick(prev_close * math.exp(pull + rng.gauss(0, listing.sigma)))
    return min(max(close, lower), upper)


def _change_type(prev_close: int, close: int, lower: int, upper: int) -> int:
    if close == upper and upper > prev_close:
        return CHG_UPPER_LIMIT
    if close == lower and lower < prev_close:
        return CHG_LOWER_LIMIT
    if close > prev_close:
        return CHG_UP
    return CHG_UNCHANGED if close == prev_close else CHG_DOWN


def stock_series(listing: Listing, days: list[date]) -> DailySeries:
    rng = random.Random(f"bars:{listing.symbol}")
    split_day, ratio = SPLITS.get(listing.symbol, (FIRST_DAY, 1))
    close = round_to_tick(listing.anchor)
    dates, rows = [as_number(day) for day in days], []
    for day, number in zip(days, dates):
        open_, high, low, close, volume, chg_type = next_bar(rng, listing, close)
        close_notadj = close * ratio if day < split_day else close
        rows.append((number, listing.symbol, open_, high, low, close, volume, close_notadj, chg_type))
    return DailySeries(STOCK_BAR_FIELDS, dates, rows)


def fx_swap_series(swap: FxSwap, days: list[date]) -> DailySeries:
    rng = random.Random(f"fxswap:{swap.code}")
    wick = swap.sigma / 2
    half_spread = max(round(swap.sigma / 10, 2), 0.01)
    close = swap.anchor
    dates, rows = [as_number(day) for day in days], []
    for number in dates:
        prev_close = close
        close = round(prev_close + FX_REVERSION * (swap.anchor - prev_close) + rng.gauss(0, swap.sigma), 2)
        open_ = round(prev_close + rng.gauss(0, wick), 2)
        high = round(max(open_, close) + abs(rng.gauss(0, wick)), 2)
        low = round(min(open_, close) - abs(rng.gauss(0, wick)), 2)
        average = round((open_ + high + low + close) / 4, 2)
        volume = float(round(rng.lognormvariate(math.log(800), 0.4)))
        change = round(close - prev_close, 2)
        change_pct = round(change / abs(prev_close) * 100, 2) if prev_close else 0.0
        ask, bid = round(close + half_spread, 2), round(close - half_spread, 2)
        rows.append((number, swap.code, open_, high, low, close, average, volume, change, change_pct,
                     ask, close, bid, swap.tenor_days))
    return DailySeries(FX_SWAP_FIELDS, dates, rows)


# --- lists --------------------------------------------------------------------

def stock_list_rows(listings: tuple[Listing, ...]) -> list[dict]:
    # In the order listed, which is not by code: the service does not sort either.
    return [
        {
            "F16012": isin_for(listing.symbol),
            "F16013": listing.symbol,
            "F16002": listing.name,
            "F16004": listing.name_en,
            "F34501": listing.sec_type,
            "F18070": listing.admin_issue,
        }
        for listing in listings
    ]


def index_list_rows(indexes: tuple[tuple[str, str, str], ...]) -> list[dict]:
    return [{"F16013": code, "F16002": name, "F16004": name_en} for code, name, name_en in indexes]


class SampleData:
    """The whole sample data set.

    The lists are built at construction; the daily series of an instrument on
    its first use (some milliseconds each), so that a service starts at once.
    Being seeded, a series comes out the same whenever it is built.
    """

    def __init__(self) -> None:
        self._days = trading_days(FIRST_DAY, LAST_DAY)
        self._day_numbers = [as_number(day) for day in self._days]
        listings = {KOSPI: KOSPI_STOCKS, KOSDAQ: KOSDAQ_STOCKS}
        self._listings = {market: {item.symbol: item for item in rows} for market, rows in listings.items()}
        self._swaps = {swap.code: swap for swap in FX_SWAPS}
        self.stock_lists = {market: stock_list_rows(rows) for market, rows in listings.items()}
        self.index_lists = {KOSPI: index_list_rows(KOSPI_INDEXES), KOSDAQ: index_list_rows(KOSDAQ_INDEXES)}
        self._series: dict[str, DailySeries] = {}
        self._lock = threading.Lock()
        self.rankings = RankingData(self)

    def bars(self, market: str, symbol: str, start: int, end: int) -> list[dict]:
        """Daily bars of a stock of `market` from `start` to `end` (YYYYMMDD, inclusive)."""
        listing = self._listings[market].get(symbol)
        if listing is None:
            return []
        return self.series(listing).between(start, end)

    @property
    def trading_days(self) -> list[date]:
        return self._days

    def daily_bar(self, market: str, symbol: str, day: date) -> tuple[Listing, int, tuple] | None:
        """The listing, the previous close and (open, high, low, close, volume) of a stock of
        `market` on `day`; None when it has no bar that day."""
        listing = self._listings[market].get(symbol)
        if listing is None:
            return None
        series = self.series(listing)
        number = as_number(day)
        position = bisect_left(series.dates, number)
        if position == len(series.dates) or series.dates[position] != number:
            return None
        prev_close = series.rows[position - 1][5] if position else round_to_tick(listing.anchor)
        _, _, open_, high, low, close, volume, _, _ = series.rows[position]
        return listing, prev_close, (open_, high, low, close, volume)

    def fx_swap(self, code: str, start: int, end: int) -> list[dict]:
        """FX swap rows of instrument `code` from `start` to `end` (YYYYMMDD, inclusive)."""
        swap = self._swaps.get(code)
        if swap is None:
            return []
        series = self._cached(f"fxswap:{code}", lambda: fx_swap_series(swap, self._fx_days()))
        return series.between(start, end)

    def listings(self, market: str) -> list[Listing]:
        """The listed stocks of `market`, in the order of its list."""
        return list(self._listings[market].values())

    def listing(self, market: str, symbol: str) -> Listing:
        return self._listings[market][symbol]

    def series(self, listing: Listing) -> DailySeries:
        """Daily bars of a stock, listed or not."""
        return self._cached(f"bars:{listing.symbol}", lambda: stock_series(listing, self._days))

    def trading_day_numbers(self, start: int, end: int) -> list[int]:
        """The trading days from `start` to `end` (YYYYMMDD, inclusive)."""
        numbers = self._day_numbers
        return numbers[bisect_left(numbers, start):bisect_right(numbers, end)]

    def _fx_days(self) -> list[date]:
        return [day for day in self._days if day >= FX_FIRST_DAY]

    def _cached(self, key: str, build: Callable[[], DailySeries]) -> DailySeries:
        with self._lock:
            series = self._series.get(key)
            if series is None:
                series = self._series[key] = build()
            return series


# --- rankings -----------------------------------------------------------------

# The service's "today": the day of the price rankings and of today's investor figures.
RANKING_DAY = date(2024, 12, 30)

# Ranked by the service, missing from its stock lists.
RANKED_UNLISTED = {
    KOSPI: (Listing("005935", "삼성전자우", "Samsung Electronics Pref", 55_000, 0.012, turnover=8e10),),
    KOSDAQ: (Listing("091990", "한빛 헬스케어", "Hanbit Healthcare", 33_000, 0.03),
             Listing("418550", "바다 로지스", "Bada Logis", 12_000, 0.04, limit_rate=0.004)),
}
ZERO_PREV_CLOSE = frozenset({"950130"})

# Sector codes (up_code) of each market: "1" is the whole market, the others some of its
# index codes with the listed stocks they hold.
WHOLE_MARKET = "1"
SECTORS = {
    KOSPI: {"1005": ("004170",), "1013": ("005930", "000660"), "1021": ("032830", "071050")},
    KOSDAQ: {"2015": ("035720", "263750"), "2024": ("068760", "000250", "086520")},
}

PRICE_RANK_FIELDS = ("F16013", "F15009", "F15010", "F15011", "F15001", "F15015", "F15023", "F03003",
                     "F15004", "F15006", "F15028", "F16002", "F16004")
PRICE_CRITERIA = ("F15015", "F15023", "F15028", "F15004", "F15001")


@dataclass(frozen=True)
class Broker:
    code: int
    name: str
    name_en: str
    markets: tuple[str, ...] = (KOSPI, KOSDAQ)
    scale: float = 1.0  # size of the broker's client business


BROKERS = (
    Broker(2, "한빛증권", "HANBIT", scale=3.0),
    Broker(5, "대양투자증권", "DAEYANG"),
    Broker(10, "누리증권", "NURI", scale=2.0),
    Broker(17, "가온증권", "GAON", markets=(KOSPI,)),
    Broker(36, "새솔증권", "SAESOL", markets=(KOSDAQ,)),
    Broker(44, "별빛투자증권", "BYEOLBIT", scale=0.5),
    Broker(50, "한결증권", "HANGYEOL"),
    Broker(103, "동방증권", "DONGBANG", scale=0.2),
)
# Answers that differ from the broker table: a market's answer lacking a broker's name, or
# naming it otherwise.
BROKER_ANSWER_TEXTS = {(KOSPI, 44): {"KORBRKNAME": None}, (KOSDAQ, 50): {"BRKNAMEE": "HANGYEOL SEC"}}
BROKER_CRITERIA = ("BRKBUYVOL", "BRKBUYAMT", "BRKSELLVOL", "BRKSELLAMT")

# Block trades: the criterion is the total block-trade volume, which no field carries.
BLOCK_CRITERION = "F33368"
SHORT_CRITERIA = ("F33094", "F33095")

# Investor categories: the numbers of the leaf categories, and each total over its leaves.
INVESTOR_MEASURES = ("F06507", "F06505", "F06508", "F06510", "F06509", "F06511")
INVESTOR_LEAVES = ("01", "02", "03", "04", "05", "06", "07", "13", "10", "14", "15", "09")
INVESTOR_TOTALS = {
    "08": ("01", "02", "03", "04", "05", "06", "07", "13"),  # institutions
    "11": ("14", "15"),  # foreigners
    "12": INVESTOR_LEAVES,  # all investors
}
INVESTOR_CRITERIA = tuple(f"{measure}_{number:02d}" for measure in INVESTOR_MEASURES for number in range(1, 16))


def split_whole(total: int, weights: Iterable[float]) -> list[int]:
    """`total` split in proportion to `weights`, in whole numbers that add up to it exactly."""
    weights = list(weights)
    scale = sum(weights)
    exact = [total * weight / scale for weight in weights]
    parts = [int(value) for value in exact]
    by_remainder = sorted(range(len(parts)), key=lambda i: exact[i] - parts[i], reverse=True)
    for i in by_remainder[:total - sum(parts)]:
        parts[i] += 1
    return parts


def shares_outstanding(listing: Listing) -> int:
    return int(listing.turnover / listing.anchor * 150)


@dataclass(frozen=True)
class Totals:
    """Volume and value traded by one stock over some trading days."""

    first: int  # first and last of the days, YYYYMMDD
    last: int
    volume: int
    amount: int


class RankingData:
    """The rankings, computed on request from the bars of `SampleData`."""

    def __init__(self, data: SampleData) -> None:
        self._data = data

    # --- prices of the ranking day ---

    def prices(self, market: str, sector: str, criterion: str) -> list[dict]:
        """Stocks of a sector ranked by `criterion`, largest first; [] for an unknown sector."""
        if sector == WHOLE_MARKET:
            listings = self._ranked(market)
        elif sector in SECTORS[market]:
            listings = [self._data.listing(market, symbol) for symbol in SECTORS[market][sector]]
        else:
            return []
        day = as_number(RANKING_DAY)
        rows = []
        for listing in listings:
            series = self._data.series(listing)
            i = bisect_left(series.dates, day)
            _, _, open_, high, low, close, volume, _, chg_type = series.rows[i]
            prev_close = 0 if listing.symbol in ZERO_PREV_CLOSE else series.rows[i - 1][5]
            rate = round((close - prev_close) / prev_close * 100, 2) if prev_close else 0.0
            values = (listing.symbol, open_, high, low, close, volume, volume * close, prev_close, rate, chg_type,
                      close * shares_outstanding(listing), listing.name, listing.name_en)
            rows.append(dict(zip(PRICE_RANK_FIELDS, values)))
        return sorted(rows, key=lambda row: row[criterion], reverse=True)

    # --- per-broker totals of a period ---

    def brokers(self, market: str, start: int, end: int, criterion: str) -> list[dict]:
        days = self._data.trading_day_numbers(start, end)
        if not days:
            return []
        rows = []
        for broker in BROKERS:
            if market not in broker.markets:
                continue
            rng = random.Random(f"broker:{market}:{broker.code}")
            buy_volume = int(len(days) * broker.scale * rng.uniform(2e5, 1e6))
            sell_volume = int(len(days) * broker.scale * rng.uniform(2e5, 1e6))
            buy_price, sell_price = rng.randint(8_000, 60_000), rng.randint(8_000, 60_000)
            row = {"BRKCODE": broker.code, "SDATE": str(days[0]), "EDATE": str(days[-1]),
                   "KORBRKNAME": broker.name, "BRKNAMEE": broker.name_en,
                   "BRKBUYVOL": buy_volume, "BRKBUYAMT": buy_volume * buy_price,
                   "BRKSELLVOL": sell_volume, "BRKSELLAMT": sell_volume * sell_price}
            row.update(BROKER_ANSWER_TEXTS.get((market, broker.code), {}))
            rows.append(row)
        return sorted(rows, key=lambda row: row[criterion], reverse=True)

    # --- per-stock figures of a period ---

    def block_trades(self, market: str, start: int, end: int) -> list[dict]:
        """Stocks with block trades in the period, most block-trade volume first."""
        rows = []
        for listing, totals in self._totals(market, start, end):
            rng = random.Random(f"block:{listing.symbol}")
            if rng.random() < 0.3:
                continue  # no block trades
            regular = totals.volume
            pre_closing, post_closing, post_single, pre_block, regular_block, post_block = (
                int(regular * rng.uniform(0.0005, 0.01)) for _ in range(6))
            rows.append({
                "F16013": listing.symbol, "SDATE": str(totals.first), "EDATE": str(totals.last),
                "F33371": pre_closing + pre_block, "F33372": regular + regular_block,
                "F33373": post_closing + post_single + post_block, "F30600": pre_closing, "F15292": regular,
                "F15041": post_closing, "F30718": post_single, "F30601": pre_block, "F30696": regular_block,
                "F15085": post_block,
            })
        return sorted(rows, key=lambda row: row["F30601"] + row["F30696"] + row["F15085"], reverse=True)

    def short_sales(self, market: str, start: int, end: int, criterion: str) -> list[dict]:
        rows = []
        for listing, totals in self._totals(market, start, end):
            share = random.Random(f"short:{listing.symbol}").uniform(0.001, 0.08)
            rows.append({"F16013": listing.symbol, "SDATE": str(totals.first), "EDATE": str(totals.last),
                         "F15015": totals.volume, "F15023": totals.amount,
                         "F33094": int(totals.volume * share), "F33095": int(totals.amount * share)})
        return sorted(rows, key=lambda row: row[criterion], reverse=True)

    def investors(self, market: str, start: int, end: int, criterion: str, descending: bool,
                  dated: bool) -> list[dict]:
        rows = []
        for listing, totals in self._totals(market, start, end):
            row = {"F16013": listing.symbol}
            if dated:
                row.update(SDATE=str(totals.first), EDATE=str(totals.last))
            row.update(investor_figures(listing.symbol, totals))
            rows.append(row)
        return sorted(rows, key=lambda row: row[criterion], reverse=descending)

    # --- helpers ---

    def _ranked(self, market: str) -> list[Listing]:
        return [*self._data.listings(market), *RANKED_UNLISTED[market]]

    def _totals(self, market: str, start: int, end: int) -> list[tuple[Listing, Totals]]:
        found = []
        for listing in self._ranked(market):
            series = self._data.series(listing)
            rows = series.rows[bisect_left(series.dates, start):bisect_right(series.dates, end)]
            if rows:
                # close and volume stand at 5 and 6 of a bar row
                found.append((listing, Totals(rows[0][0], rows[-1][0], sum(row[6] for row in rows),
                                              sum(row[5] * row[6] for row in rows))))
        return found


def investor_figures(symbol: str, totals: Totals) -> dict[str, int]:
    """The 90 investor fields of a stock: each side's volume and value split over the leaf
    categories with weights of the stock's own, totals summed from the leaves."""
    rng = random.Random(f"investors:{symbol}")
    buy_weights = [rng.random() for _ in INVESTOR_LEAVES]
    sell_weights = [rng.random() for _ in INVESTOR_LEAVES]
    sides = {}
    for measure, total, weights in (("F06507", totals.volume, buy_weights), ("F06505", totals.volume, sell_weights),
                                    ("F06510", totals.amount, buy_weights), ("F06509", totals.amount, sell_weights)):
        leaves = dict(zip(INVESTOR_LEAVES, split_whole(total, weights)))
        for number, members in INVESTOR_TOTALS.items():
            leaves[number] = sum(leaves[member] for member in members)
        sides[measure] = leaves
    figures = {}
    for measure in INVESTOR_MEASURES:
        for number in range(1, 16):
            key = f"{number:02d}"
            if measure == "F06508":
                value = sides["F06507"][key] - sides["F06505"][key]
            elif measure == "F06511":
                value = sides["F06510"][key] - sides["F06509"][key]
            else:
                value = sides[measure][key]
            figures[f"{measure}_{key}"] = value
    return figures


@lru_cache(maxsize=None)
def sample_data() -> SampleData:
    """The data set shared by every service of the process; treat it as read-only."""
    return SampleData()
