"""Synthetic intraday data of the development service: one trading day of a stock or an index.

NOTHING HERE IS REAL MARKET DATA. A stock's day is a stream of trade ticks drawn so that its
open, high, low, close and volume are exactly those of the stock's daily bar of that day; the
order book, the 10-second and the 1-minute bars are all derived from that stream. An index
day is built the same way from a daily walk of the index level. Every day is seeded by the
instrument and the date, so it comes out the same in every process.

The shape of a day:

- 09:00:00 the opening call auction fills once at the open (session code 1, trade type 3);
- 09:00:00.01 to 15:20:00 continuous trading (session code 2), trades in every 10 seconds;
- 15:20 to 15:30 the closing call auction: no trades, so no bars (the session break);
- 15:30:00 the closing auction fills once at the close.

A bar stamped t covers the trades after t minus its length up to and including t, so the
auction fills make bars of their own at 09:00:00 and 15:30:00. The bars of one minute,
`MISSING_MINUTE`, are left out of both bar series, as the real service's intraday data may
lack rows; the trades of that minute are still in the trade stream and the accumulated
volume and value.
"""

from __future__ import annotations

import math
import random
import threading
from bisect import bisect_right
from collections import OrderedDict
from dataclasses import dataclass
from datetime import date, datetime, timedelta, timezone
from typing import Callable

from .data import _change_type, isin_for, price_limits, round_to_tick, tick_size

KOREA = timezone(timedelta(hours=9))  # Korea keeps UTC+9 all year

OPEN_SECOND = 9 * 3600
CONTINUOUS_END_SECOND = 15 * 3600 + 20 * 60
CLOSE_SECOND = 15 * 3600 + 30 * 60
MISSING_MINUTE = (11 * 3600 + 13 * 60, 11 * 3600 + 14 * 60)  # bars in (start, end] are missing

SESSION_CALL_AUCTION, SESSION_CONTINUOUS = 1, 2
TRADE_BUY, TRADE_BUY_SWEEP, TRADE_AUCTION, TRADE_SELL, TRADE_SELL_SWEEP = 1, 2, 3, 4, 5

BOOK_LEVELS = 10


def korea_today() -> date:
    return datetime.now(KOREA).date()


def time_field(centiseconds: int) -> int:
    """The service's time of day: HHMMSS followed by hundredths of a second, as one number."""
    seconds, hundredths = divmod(centiseconds, 100)
    hours, rest = divmod(seconds, 3600)
    minutes, seconds = divmod(rest, 60)
    return ((hours * 100 + minutes) * 100 + seconds) * 100 + hundredths


# --- ticks ----------------------------------------------------------------------

@dataclass(frozen=True)
class Tick:
    centisecond: int  # time of day in hundredths of a second
    price: float  # int for stocks
    volume: int
    amount: int
    session: int
    trade_type: int


@dataclass(frozen=True)
class DayBar:
    """What a day's ticks must add up to."""

    day: date
    prev_close: float
    open: float
    high: float
    low: float
    close: float
    volume: int
    amount: int | None = None  # None: each tick's value is price times volume


@dataclass(frozen=True)
class PriceRules:
    """How prices move: snapped to ticks and kept within the day's limits for stocks, to two
    decimals without limits for indexes."""

    snap: Callable[[float], float]
    lower: float
    upper: float
    ticks_per_window: tuple[int, ...]  # choices for the trades of one 10-second window


def stock_rules(prev_close: int) -> PriceRules:
    lower, upper = price_limits(prev_close)
    return PriceRules(round_to_tick, lower, upper, (1, 1, 2, 2, 3))


INDEX_RULES = PriceRules(lambda value: round(value, 2), -math.inf, math.inf, (2, 3))


def day_ticks(bar: DayBar, rules: PriceRules, rng: random.Random) -> list[Tick]:
    """The trades of one day in time order, matching `bar` exactly."""
    windows = list(range(OPEN_SECOND + 10, CONTINUOUS_END_SECOND + 1, 10))  # ends of the 10-second windows
    targets = _window_closes(bar, len(windows), rules, rng)
    counts = [rng.choice(rules.ticks_per_window) for _ in windows]

    opening_share, closing_share = rng.uniform(0.01, 0.03), rng.uniform(0.03, 0.08)
    opening_volume = max(1, int(bar.volume * opening_share))
    closing_volume = max(1, int(bar.volume * closing_share))
    continuous_volume = bar.volume - opening_volume - closing_volume
    while sum(counts) > continuous_volume and max(counts) > 1:
        counts = [max(1, count - 1) for count in counts]
    # A stock too thin to trade in every window: most windows go without (never the extremes).
    if sum(counts) > continuous_volume:
        keep = set(rng.sample(range(len(windows)), max(continuous_volume - 2, 0)))
        keep |= {targets.index(bar.high), targets.index(bar.low)}
        counts = [1 if index in keep else 0 for index in range(len(windows))]

    steps = []  # (centisecond, price) of the continuous trades
    price = bar.open
    for end, target, count in zip(windows, targets, counts):
        if count == 0:
            continue
        times = sorted(rng.randint(1, 1000) for _ in range(count))
        for position, offset in enumerate(times, 1):
            if position == count:
                price = target
            else:
                price = _between(price, target, rng, rules)
            steps.append(((end - 10) * 100 + offset, price))

    opening = _auction(bar, OPEN_SECOND, bar.open, opening_volume, opening_share)
    closing = _auction(bar, CLOSE_SECOND, bar.close, closing_volume, closing_share)
    weights = [_intraday_weight(centisecond) * rng.expovariate(1.0) for centisecond, _ in steps]
    volumes = _split(continuous_volume, weights, rng)
    amounts = None if bar.amount is None else _split(bar.amount - opening.amount - closing.amount, weights, rng)

    ticks = [opening]
    previous = bar.open
    for index, ((centisecond, price), volume) in enumerate(zip(steps, volumes)):
        amount = int(price * volume) if amounts is None else amounts[index]
        ticks.append(Tick(centisecond, price, volume, amount, SESSION_CONTINUOUS,
                          _trade_type(previous, price, rng, rules)))
        previous = price
    ticks.append(closing)
    return ticks


def _auction(bar: DayBar, second: int, price: float, volume: int, share: float) -> Tick:
    amount = int(price * volume) if bar.amount is None else max(1, int(bar.amount * share))
    return Tick(second * 100, price, volume, amount, SESSION_CALL_AUCTION, TRADE_AUCTION)


def _window_closes(bar: DayBar, count: int, rules: PriceRules, rng: random.Random) -> list[float]:
    """The last price of every continuous window: a noisy path from the open through the day's
    high and low to the close, within the high and the low."""
    # The extremes fall where the bars show them, outside the missing minute.
    shown = [index for index in range(count - 1)
             if not MISSING_MINUTE[0] < OPEN_SECOND + 10 * (index + 1) <= MISSING_MINUTE[1]]
    high_at, low_at = rng.sample(shown, 2)
    anchors = sorted([(-1, bar.open), (high_at, bar.high), (low_at, bar.low), (count - 1, bar.close)])
    span = bar.high - bar.low
    path = []
    for (start, start_price), (end, end_price) in zip(anchors, anchors[1:]):
        length = end - start
        walk, noise = [], 0.0
        for _ in range(length):
            noise += rng.gauss(0, 1)
            walk.append(noise)
        scale = span * 0.35 / math.sqrt(max(count, 1))
        for step in range(1, length + 1):
            share = step / length
            bridge = (walk[step - 1] - share * walk[-1]) * scale
            value = start_price + (end_price - start_price) * share + bridge
            path.append(min(max(rules.snap(min(max(value, bar.low), bar.high)), bar.low), bar.high))
    path[high_at], path[low_at], path[-1] = bar.high, bar.low, bar.close
    return path


def _between(price: float, target: float, rng: random.Random, rules: PriceRules) -> float:
    low, high = min(price, target), max(price, target)
    return min(max(rules.snap(rng.uniform(low, high)), low), high)


def _intraday_weight(centisecond: int) -> float:
    """Trading is busiest after the open and before the close."""
    middle = (OPEN_SECOND + CONTINUOUS_END_SECOND) * 50
    half = (CONTINUOUS_END_SECOND - OPEN_SECOND) * 50
    return 1.0 + 2.0 * ((centisecond - middle) / half) ** 2


def _split(total: int, weights: list[float], rng: random.Random) -> list[int]:
    """`total` as positive whole parts in proportion to `weights` (total >= len(weights))."""
    rest = total - len(weights)
    scale = rest / sum(weights)
    parts = [1 + int(weight * scale) for weight in weights]
    for _ in range(total - sum(parts)):
        parts[rng.randrange(len(parts))] += 1
    return parts


def _trade_type(previous: float, price: float, rng: random.Random, rules: PriceRules) -> int:
    if price == previous:
        return rng.choice((TRADE_BUY, TRADE_SELL))
    sweep = abs(price - previous) > (tick_size(min(price, previous)) if rules.snap is round_to_tick else 0.05)
    if price > previous:
        return TRADE_BUY_SWEEP if sweep else TRADE_BUY
    return TRADE_SELL_SWEEP if sweep else TRADE_SELL


# --- answers ----------------------------------------------------------------------

def tick_down(price: int) -> int:
    return price - tick_size(price - 1)


def change_fields(price: float, bar: DayBar, rules: PriceRules) -> tuple[float, float, int]:
    """Change, change in percent and change type against the previous close."""
    change = price - bar.prev_close
    if isinstance(change, float):
        change = round(change, 2)
    percent = round(change / bar.prev_close * 100, 2) + 0.0  # never -0.0
    return change, percent, _change_type(bar.prev_close, price, rules.lower, rules.upper)


def trade_rows(symbol: str, bar: DayBar, ticks: list[Tick], shares: int, rng: random.Random) -> list[dict]:
    """The answer rows of `ticks` in time order, serial numbers from 1."""
    rules = stock_rules(bar.prev_close)
    rows, volume_acc, amount_acc = [], 0, 0
    for serial, tick in enumerate(ticks, 1):
        volume_acc += tick.volume
        amount_acc += tick.amount
        change, percent, change_type = change_fields(tick.price, bar, rules)
        if tick.trade_type in (TRADE_SELL, TRADE_SELL_SWEEP):
            bid, ask = tick.price, tick.price + tick_size(tick.price)
        else:
            ask, bid = tick.price, tick_down(tick.price)
        ask = ask if ask <= rules.upper else 0
        bid = bid if bid >= rules.lower else 0
        rows.append({
            "F16013": symbol, "F16604": serial, "F15312": tick.session, "F30612": time_field(tick.centisecond),
            "F30613": tick.price, "F30614": change_type, "F30615": change, "F30616": percent,
            "F30617": volume_acc, "F30618": tick.volume, "F15022": tick.trade_type, "F15023": amount_acc,
            "F14501": ask, "F14531": bid, "F14511": rng.randint(1, 40) * 10 if ask else 0,
            "F14541": rng.randint(1, 40) * 10 if bid else 0, "F15028": tick.price * shares,
        })
    return rows


def book_row(symbol: str, bar: DayBar, rng: random.Random) -> dict:
    """The order book after the close: ten levels a side, empty (0) beyond the price limits."""
    rules = stock_rules(bar.prev_close)
    close = bar.close
    if rng.random() < 0.5:
        ask, bid = close, tick_down(close)
    else:
        ask, bid = close + tick_size(close), close
    asks, bids = [], []
    for _ in range(BOOK_LEVELS):
        asks.append(ask if ask <= rules.upper else 0)
        bids.append(bid if bid >= rules.lower else 0)
        ask, bid = ask + tick_size(ask), tick_down(bid) if bid > 1 else 0
    ask_qty = [rng.randint(1, 500) * 10 if price else 0 for price in asks]
    bid_qty = [rng.randint(1, 500) * 10 if price else 0 for price in bids]
    row = {"F16012": isin_for(symbol), "F16013": symbol}
    for level in range(BOOK_LEVELS):
        row[f"F145{1 + level:02d}"] = asks[level]
        row[f"F145{11 + level:02d}"] = ask_qty[level]
        row[f"F145{31 + level:02d}"] = bids[level]
        row[f"F145{41 + level:02d}"] = bid_qty[level]
    ask_total, bid_total = sum(ask_qty), sum(bid_qty)
    # the ten-level totals and their change since the previous quote, in the order of the codes
    row["F14565"] = ask_total
    row["F14566"] = rng.randint(-ask_total // 5, ask_total // 5)
    row["F14567"] = bid_total
    row["F14568"] = rng.randint(-bid_total // 5, bid_total // 5)
    return row


BAR_FIELDS = ("F20044", "F20004", "F16013", "F20005", "F20006", "F20007", "F20008", "F20010", "F20011",
              "F20012", "F20013", "F20019", "F20041", "F20046")


def bar_rows(symbol: str, bar: DayBar, ticks: list[Tick], seconds: int, suffix: str, rules: PriceRules) -> list[dict]:
    """Bars of `seconds` each, newest first as the service sends them; fields end in `suffix`."""
    names = [code if code == "F16013" else code + suffix for code in BAR_FIELDS]
    day = bar.day.year * 10_000 + bar.day.month * 100 + bar.day.day
    rows, volume_acc, amount_acc = [], 0, 0
    current = None  # [end, open, high, low, close, volume, amount]
    for tick in ticks + [None]:
        end = None if tick is None else -(-tick.centisecond // (seconds * 100)) * seconds
        if current is not None and end != current[0]:
            stamp, open_, high, low, close, volume, amount = current
            if not MISSING_MINUTE[0] < stamp <= MISSING_MINUTE[1]:
                change, percent, change_type = change_fields(close, bar, rules)
                values = (day, time_field(stamp * 100), symbol, open_, high, low, close, volume, amount,
                          volume_acc, amount_acc, change, percent, change_type)
                rows.append(dict(zip(names, values)))
            current = None
        if tick is None:
            break
        volume_acc += tick.volume
        amount_acc += tick.amount
        if current is None:
            current = [end, tick.price, tick.price, tick.price, tick.price, 0, 0]
        current[2] = max(current[2], tick.price)
        current[3] = min(current[3], tick.price)
        current[4] = tick.price
        current[5] += tick.volume
        current[6] += tick.amount
    rows.reverse()
    return rows


# --- indexes ----------------------------------------------------------------------

@dataclass(frozen=True)
class IndexProfile:
    anchor: float  # level the daily walk reverts to
    sigma: float
    volume: int  # typical volume of a day, thousands of shares
    amount: int  # typical value of a day, millions of won


INDEX_PROFILES = {
    "1001": IndexProfile(2_600.0, 0.010, 450_000, 9_500_000),
    "1028": IndexProfile(345.0, 0.011, 120_000, 6_800_000),
    "1002": IndexProfile(2_550.0, 0.011, 160_000, 6_900_000),
    "1003": IndexProfile(2_900.0, 0.010, 110_000, 1_600_000),
    "1004": IndexProfile(2_300.0, 0.009, 150_000, 900_000),
    "1005": IndexProfile(4_100.0, 0.009, 9_000, 250_000),
    "1013": IndexProfile(23_000.0, 0.014, 40_000, 3_900_000),
    "1021": IndexProfile(480.0, 0.010, 30_000, 600_000),
    "1167": IndexProfile(1_350.0, 0.010, 120_000, 6_800_000),
    "2001": IndexProfile(850.0, 0.013, 1_100_000, 8_200_000),
    "2203": IndexProfile(1_300.0, 0.015, 90_000, 2_500_000),
    "2002": IndexProfile(1_700.0, 0.014, 60_000, 2_100_000),
    "2003": IndexProfile(780.0, 0.012, 200_000, 2_000_000),
    "2004": IndexProfile(2_400.0, 0.011, 600_000, 2_600_000),
    "2015": IndexProfile(820.0, 0.015, 40_000, 500_000),
    "2024": IndexProfile(9_800.0, 0.018, 70_000, 1_400_000),
}


def index_days(code: str, days: list[date]) -> list[DayBar]:
    """One bar per trading day of index `code`: a walk of its level with the day's extremes."""
    profile = INDEX_PROFILES[code]
    rng = random.Random(f"index:{code}")
    close = profile.anchor
    bars = []
    for day in days:
        prev_close = close
        pull = 0.02 * math.log(profile.anchor / prev_close)
        close = round(prev_close * math.exp(pull + rng.gauss(0, profile.sigma)), 2)
        open_ = round(prev_close * (1 + rng.gauss(0, profile.sigma / 4)), 2)
        high = round(max(open_, close) * (1 + abs(rng.gauss(0, profile.sigma / 2))), 2)
        low = round(min(open_, close) * (1 - abs(rng.gauss(0, profile.sigma / 2))), 2)
        scale = 0.6 + 0.8 * rng.random()
        bars.append(DayBar(day, prev_close, open_, high, low, close, int(profile.volume * scale),
                           int(profile.amount * scale)))
    return bars


def session_day(days: list[date], today: date) -> date:
    """The trading day the service's current-day endpoints answer for: the last one up to
    `today`, kept within the data set."""
    position = bisect_right(days, today)
    return days[max(position - 1, 0)]


# --- the data set's intraday side -------------------------------------------------

@dataclass
class StockDay:
    bar: DayBar
    ticks: list[Tick]
    trades: list[dict]  # answer rows in time order


def shares_outstanding(turnover: float, anchor: int) -> int:
    return int(turnover * 300 / anchor) // 1_000 * 1_000


class IntradayData:
    """Intraday answers on top of the daily data set. Days are built on first use (some tens of
    milliseconds each) and the latest few are kept."""

    KEEP = 64

    def __init__(self, data) -> None:
        self._data = data
        self._lock = threading.Lock()
        self._built: OrderedDict[tuple, object] = OrderedDict()

    def session_day(self) -> date:
        return session_day(self._data.trading_days, korea_today())

    def quote(self, market: str, symbol: str) -> list[dict]:
        day = self._stock_day(market, symbol, self.session_day())
        if day is None:
            return []
        return [book_row(symbol, day.bar, random.Random(f"book:{symbol}:{day.bar.day}"))]

    def trades(self, market: str, symbol: str, count: int, ascending: bool) -> list[dict]:
        """The first `count` trades of the session day in time order, or the latest `count`
        newest first."""
        day = self._stock_day(market, symbol, self.session_day())
        if day is None:
            return []
        if ascending:
            return day.trades[:count]
        return day.trades[::-1][:count]

    def stock_bars(self, market: str, symbol: str, day: date | None, seconds: int, suffix: str) -> list[dict]:
        """Bars of a stock on `day` (None: the session day); none after the session day."""
        if day is None:
            day = self.session_day()
        if day > self.session_day():
            return []
        built = self._stock_day(market, symbol, day)
        if built is None:
            return []
        return bar_rows(symbol, built.bar, built.ticks, seconds, suffix, stock_rules(built.bar.prev_close))

    def index_bars(self, market: str, code: str) -> list[dict]:
        """10-second bars of an index of `market` on the session day."""
        if code not in {row["F16013"] for row in self._data.index_lists[market]}:
            return []
        day = self.session_day()
        bars = self._build(("index", code), lambda: index_days(code, self._data.trading_days))
        bar = bars[self._data.trading_days.index(day)]
        ticks = self._build(("index", code, day), lambda: day_ticks(bar, INDEX_RULES, random.Random(f"{code}:{day}")))
        return bar_rows(code, bar, ticks, 10, "_01", INDEX_RULES)

    def _stock_day(self, market: str, symbol: str, day: date) -> StockDay | None:
        found = self._data.daily_bar(market, symbol, day)
        if found is None:
            return None
        listing, prev_close, (open_, high, low, close, volume) = found

        def build() -> StockDay:
            bar = DayBar(day, prev_close, open_, high, low, close, volume)
            ticks = day_ticks(bar, stock_rules(prev_close), random.Random(f"ticks:{symbol}:{day}"))
            shares = shares_outstanding(listing.turnover, listing.anchor)
            trades = trade_rows(symbol, bar, ticks, shares, random.Random(f"quotes:{symbol}:{day}"))
            return StockDay(bar, ticks, trades)

        return self._build(("stock", symbol, day), build)

    def _build(self, key: tuple, build: Callable[[], object]):
        with self._lock:
            if key in self._built:
                self._built.move_to_end(key)
                return self._built[key]
        value = build()  # outside the lock: a day takes a while; a second build gives the same
        with self._lock:
            self._built[key] = value
            while len(self._built) > self.KEEP:
                self._built.popitem(last=False)
        return value
