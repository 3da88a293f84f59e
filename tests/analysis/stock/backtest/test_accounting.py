"""The accounting layer of the backtests on its own, through the test-only module
_tarnic_testing_accounting: the 256-bit integers and the correctly rounded quotient, the calendar
and the texts of the log lines, and one stock's book settled day by day (the fill price with its
ticks of slippage, fees and tax, first-in-first-out parcels, the short-sale and loan rules, amounts
beyond int64). Expected values are worked out from the rules; where the rule is Python's own
arithmetic (exact integers, float(), true division, the Gregorian calendar) Python gives them."""
import datetime
import math

import pytest

from tarnic.utils import ticksize
from tests.support.testenv import extension_for_tests

acc = extension_for_tests("_tarnic_testing_accounting")

INT64_MIN, INT64_MAX = -2 ** 63, 2 ** 63 - 1
INT128_MIN, INT128_MAX = -2 ** 127, 2 ** 127 - 1
EPOCH = datetime.date(1970, 1, 1)


def day(text):
    return (datetime.date.fromisoformat(text) - EPOCH).days


# ---- 256-bit integers ----------------------------------------------------------------------

def exact(steps):
    """The value the steps give in Python's integers."""
    value = 0
    for step in steps:
        if step == ("neg",):
            value = -value
            continue
        sign, kind, *operands = step
        term = operands[0] * operands[1] if kind == "product" else int(operands[0])
        value = value + term if sign == "+" else value - term
    return value


@pytest.mark.parametrize("steps", [
    [],
    [("-", "int64", 1)],
    [("+", "int64", INT64_MIN), ("neg",)],
    [("+", "int128", INT128_MIN), ("neg",)],
    # carries and borrows through every 64-bit word
    [("+", "int128", INT128_MAX), ("+", "int128", INT128_MAX), ("+", "int64", 2)],
    [("+", "product", INT64_MAX, INT128_MAX), ("+", "product", INT64_MAX, INT128_MAX), ("+", "int64", 2)],
    [("-", "product", INT64_MAX, INT128_MAX), ("-", "product", INT64_MAX, INT128_MAX), ("+", "int64", 1)],
    [("+", "whole", 2.0 ** 249), ("-", "whole", 2.0 ** 249), ("-", "int64", 1), ("+", "int64", 1)],
    # products of the extremes, each sign
    [("+", "product", INT64_MIN, INT128_MIN)],
    [("+", "product", INT64_MIN, INT128_MAX)],
    [("+", "product", INT64_MAX, INT128_MIN)],
    [("+", "product", -1, 0)],
    [("+", "product", INT64_MAX, 3 * 2 ** 64 - 1)],  # a carry out of the middle word
    # whole doubles from the smallest to the largest taken
    [("+", "whole", -0.0), ("+", "whole", 1.0), ("+", "whole", -(2.0 ** 53 - 1))],
    [("+", "whole", (2.0 ** 53 - 1) * 2.0 ** 197)],
    [("-", "whole", 2.0 ** 200), ("+", "whole", 2.0 ** 64)],
    # the magnitude rounded half to even, the bits below the half counted wherever they lie
    [("+", "int64", 2 ** 53 + 1)],
    [("+", "int64", 2 ** 53 + 3)],
    [("+", "whole", 2.0 ** 200), ("+", "whole", 2.0 ** 147)],
    [("+", "whole", 2.0 ** 200), ("+", "whole", 2.0 ** 147), ("+", "int64", 1)],
    [("+", "whole", 2.0 ** 200), ("+", "whole", 3 * 2.0 ** 147)],
    [("-", "whole", 2.0 ** 200), ("-", "whole", 2.0 ** 147), ("-", "int64", 1)],
    # the exact cash of a trade beyond int64: cash before, amount, fees
    [("+", "int64", 10 ** 6), ("-", "product", 2 ** 62, 1_000 + 3 * 10), ("-", "whole", 3.7e17), ("-", "whole", 1.0)],
], ids=repr)
def test_int256_sums_are_exact(steps):
    value = exact(steps)
    assert acc.int256(steps) == (value < 0, float(abs(value)))


@pytest.mark.parametrize("a, b", [
    (1, 3), (-1, 3), (2, -3), (0, 5), (0, -5), (7, 7),
    # beyond 2**53, where one division of two doubles is not enough
    (2 ** 53 + 1, 1), (2 ** 53 + 3, 1), (-(2 ** 53 + 1), 1), (INT64_MAX, 1), (INT64_MIN, 1), (INT64_MIN, -1),
    (INT64_MAX, 3), (INT64_MAX, INT64_MAX), (INT64_MIN, INT64_MAX), (1, INT64_MIN), (10 ** 18 + 1, 10 ** 18),
    (3 * (2 ** 53 + 1), 3), (2 ** 62 + 1, 2 ** 62 - 1), (2 ** 54 + 2, 4), (-(2 ** 60) - 7, 2 ** 7),
    # the quotient's bits below the 53 kept are exactly a half, and the division leaves a remainder
    (5_017_919_688_286_512_655, 3_597_408_227_937_969_974),
])
def test_true_division_is_correctly_rounded(a, b):
    # Python's int / int is correctly rounded; the sign of a zero counts too
    assert repr(acc.true_divide(a, b)) == repr(a / b)
    assert repr(acc.wide_true_divide(a, b)) == repr(a / b)


# ---- calendar and log texts ----------------------------------------------------------------

@pytest.mark.parametrize("date", [
    "1970-01-01", "1969-12-31", "1970-03-01", "2000-02-29", "2000-03-01", "1900-02-28", "1900-03-01",
    "2100-02-28", "2100-03-01", "1600-02-29", "2400-02-29", "2400-12-31",
    "0001-01-01", "9999-12-31", "1677-09-21", "2262-04-11",  # the ends of datetime.date and datetime64[ns]
])
def test_calendar_dates(date):
    d = datetime.date.fromisoformat(date)
    days = (d - EPOCH).days
    assert acc.days_from_civil(d.year, d.month, d.day) == days
    assert acc.civil_from_days(days) == (d.year, d.month, d.day)
    assert acc.weekday(days) == d.weekday()
    if d.year >= 1000:  # the log lines' dates, of four digits in the frames' range of years
        assert acc.iso_date(days) == date


def test_calendar_agrees_with_datetime_every_day_of_three_centuries_turns():
    d, last = datetime.date(1896, 1, 1), datetime.date(2104, 12, 31)
    days = (d - EPOCH).days
    while d <= last:
        assert acc.civil_from_days(days) == (d.year, d.month, d.day), d
        assert acc.days_from_civil(d.year, d.month, d.day) == days, d
        assert acc.weekday(days) == d.weekday(), d
        d += datetime.timedelta(days=1)
        days += 1


def test_calendar_beyond_the_date_type():
    days = (datetime.date(9999, 12, 31) - EPOCH).days + 1
    assert acc.days_from_civil(10000, 1, 1) == days and acc.civil_from_days(days) == (10000, 1, 1)
    assert acc.iso_date(days) == "10000-01-01"
    first = (datetime.date(1, 1, 1) - EPOCH).days
    assert acc.civil_from_days(first - 1) == (0, 12, 31) and acc.days_from_civil(0, 3, 1) == first - 306


NS_PER_DAY = 86_400 * 10 ** 9


@pytest.mark.parametrize("ns", [0, 1, -1, NS_PER_DAY - 1, NS_PER_DAY, -NS_PER_DAY, -NS_PER_DAY - 1,
                                1_672_617_600 * 10 ** 9, INT64_MAX, INT64_MIN])
def test_day_of_a_timestamp_is_its_floor(ns):
    assert acc.day_of_ns(ns) == ns // NS_PER_DAY


@pytest.mark.parametrize("value, text", [
    (0, "     0"), (7, "     7"), (999, "   999"), (1_000, " 1,000"), (-1_000, "-1,000"), (99_999, "99,999"),
    (123_456, "123,456"), (-12_345, "-12,345"), (1_000_000, "1,000,000"),
    (INT64_MAX, "9,223,372,036,854,775,807"), (INT64_MIN, "-9,223,372,036,854,775,808"),
])
def test_counts_of_the_log_lines(value, text):
    assert acc.format_count(value) == text == format(value, "6,")


# ---- one stock's book ----------------------------------------------------------------------

D0, D1, D2, D3, D4 = (day(f"2023-01-0{i}") for i in (2, 3, 4, 5, 6))
NO_COSTS = (0.0, 0.0, 0.0, 0)


def tick_10(price, up):
    return 10


def settle(days, costs=NO_COSTS, init_cash=10_000_000, tick=tick_10, **options):
    """The rows, the parcels after the last day, and the calls out of the engine."""
    return acc.settle([d if len(d) == 4 else (*d, False) for d in days], costs, init_cash, tick, **options)


def only(row, expected):
    return {name: row[name] for name in expected}


def parcel(date, qty, price, fee=0, kept=True):
    """A bought parcel: its book value at its own price."""
    return (date, qty, price, qty * price, fee, kept)


@pytest.mark.parametrize("order, price, costs, held, expected", [
    # each fee is rounded up to a whole won on its own, then they are added
    (1, 1_000, (0.015, 0.0036, 0.2, 0), [],
     {"TRADE_PRICE": 1_000, "FEE": 2, "TRADE_TAX": 0, "SLIPPAGE": 0, "CASHFLOW": -1_002, "CASH": 9_998_998}),
    # |amount| x rate, then x 0.01, in doubles: 7,000,000 x 0.0088 % is 616 won in decimals
    (100, 70_000, (0.0088, 0.0, 0.0, 0), [], {"FEE": 617, "CASHFLOW": -7_000_617, "CASH": 2_999_383}),
    # ... and not |amount| x (rate x 0.01), which gives 351 for each
    (10, 50_000, (0.07, 0.07, 0.0, 0), [], {"FEE": 700, "CASHFLOW": -500_700}),
    (-10, 50_000, (0.0, 0.0, 0.07, 0), [parcel(D0, 10, 50_000)], {"TRADE_TAX": 350, "CASHFLOW": 499_650}),
    # a sale pays the tax as well, on the same amount
    (-10, 50_000, (0.015, 0.0036, 0.2, 0), [parcel(D0, 10, 50_000)],
     {"FEE": 93, "TRADE_TAX": 1_000, "CASHFLOW": 498_907, "CASH": 10_498_907, "REAL_PROFIT": -1_093}),
    # slippage: whole ticks up from the close for a buy, down for a sale
    (3, 10_000, (0.0, 0.0, 0.0, 2), [], {"TRADE_PRICE": 10_020, "SLIPPAGE": 60, "CASHFLOW": -30_060}),
    (-3, 10_000, (0.0, 0.0, 0.0, 2), [parcel(D0, 3, 10_000)],
     {"TRADE_PRICE": 9_980, "SLIPPAGE": 60, "CASHFLOW": 29_940, "REAL_PROFIT": -60}),
    # slippage and fees together: the fees are on the amount at the fill price
    (10, 50_000, (0.015, 0.0036, 0.0, 1), [], {"TRADE_PRICE": 50_010, "FEE": 95, "CASHFLOW": -500_195}),
    # no trade, no costs
    (0, 10_000, (0.015, 0.0036, 0.2, 2), [],
     {"TRADE_PRICE": 0, "FEE": 0, "TRADE_TAX": 0, "SLIPPAGE": 0, "CASHFLOW": 0, "CASH": 10_000_000}),
])
def test_costs_of_a_day(order, price, costs, held, expected):
    (row,), _, events = settle([(D1, order, price)], costs, parcels=held)
    assert only(row, expected) == expected
    # the tick is asked once for a trade, at the close, in the trade's direction
    assert events == ([("tick", price, order > 0)] if order else [])


@pytest.mark.parametrize("price, order, ticks, fill", [
    (1_500, -1, 1, 1_499),
    (1_999, 1, 3, 2_002),  # the tick of the close, not one band after another
    (2_000, 1, 2, 2_010),  # a band's lower edge: its own tick upwards ...
    (2_000, -1, 2, 1_998),  # ... and the finer tick of the band below downwards
    (5_000, -1, 1, 4_995),
    (20_000, 1, 1, 20_050),
    (49_950, 1, 1, 50_000),
    (200_000, -1, 2, 199_800),
    (500_000, 1, 1, 501_000),
    (500_000, -1, 1, 499_500),
])
def test_fill_price_with_the_price_ticks(price, order, ticks, fill):
    held = [parcel(D0, 1, price)] if order < 0 else []
    (row,), _, events = settle([(D1, order, price)], (0.0, 0.0, 0.0, ticks), tick=ticksize, parcels=held)
    assert (row["TRADE_PRICE"], row["SLIPPAGE"]) == (fill, abs(fill - price))
    assert events == [("tick", price, order > 0)]


@pytest.mark.parametrize("held, days, rows, left", [
    # a sale takes the oldest parcels first, the last of them in part: its book value at its own
    # price, its fee in proportion (truncated)
    ([parcel(D1, 10, 1_000, fee=10), parcel(D2, 20, 2_000, fee=30)], [(D3, -15, 3_000)],
     [{"POSITION": 15, "CASHFLOW": 45_000, "REAL_PROFIT": 25_000, "AVG_PRICE": 2_000.0, "HIST_VALUE": 30_000}],
     [(D2, 15, 2_000, 30_000, 22, True)]),
    ([parcel(D1, 10, 1_000, fee=10), parcel(D2, 20, 2_000, fee=30)], [(D3, -10, 3_000)],
     [{"POSITION": 20, "REAL_PROFIT": 20_000, "AVG_PRICE": 2_000.0}], [parcel(D2, 20, 2_000, fee=30)]),
    ([parcel(D1, 10, 1_000, fee=10), parcel(D2, 20, 2_000, fee=30)], [(D3, -30, 3_000)],
     [{"POSITION": 0, "REAL_PROFIT": 40_000, "AVG_PRICE": 0.0, "HIST_VALUE": 0}], []),
    ([parcel(D1, 3, 1_000, fee=7)], [(D2, -1, 1_000)], [{"POSITION": 2}], [parcel(D1, 2, 1_000, fee=4)]),
    # buys, day after day: the average is that of the parcels' amounts
    ([], [(D1, 10, 1_000), (D2, 30, 2_000), (D3, -20, 1_500)],
     [{"AVG_PRICE": 1_000.0}, {"AVG_PRICE": 1_750.0, "HIST_VALUE": 70_000},
      {"REAL_PROFIT": 30_000 - 10_000 - 20_000, "AVG_PRICE": 2_000.0, "HIST_VALUE": 40_000}],
     [parcel(D2, 20, 2_000)]),
    # a buy stands in date order, before the parcels of its own date
    ([parcel(D1, 1, 100), parcel(D3, 1, 300)], [(D2, 2, 200), (D3, 3, 330)],
     [{"AVG_PRICE": 200.0}, {"POSITION": 7}],
     [parcel(D1, 1, 100), parcel(D2, 2, 200), parcel(D3, 3, 330), parcel(D3, 1, 300)]),
    # parcels out of date order are sold in their order, then sorted by date
    ([parcel(D3, 10, 3_000), parcel(D1, 10, 1_000)], [(D4, -5, 2_000)],
     [{"REAL_PROFIT": 10_000 - 15_000, "AVG_PRICE": 25_000 / 15, "HIST_VALUE": 25_000}],
     [parcel(D1, 10, 1_000), parcel(D3, 5, 3_000)]),
    ([parcel(D3, 10, 3_000), parcel(D1, 10, 1_000)], [(D4, 0, 2_000)],
     [{"AVG_PRICE": 2_000.0, "HIST_VALUE": 40_000}], [parcel(D1, 10, 1_000), parcel(D3, 10, 3_000)]),
    # a parcel without a date sorts last
    ([parcel(None, 1, 100), parcel(D1, 1, 200)], [(D2, 0, 150)], [{"POSITION": 2}],
     [parcel(D1, 1, 200), parcel(None, 1, 100)]),
])
def test_parcels_first_in_first_out(held, days, rows, left):
    got, parcels, _ = settle(days, parcels=held)
    assert [only(row, want) for row, want in zip(got, rows)] == rows
    assert parcels == left


@pytest.mark.parametrize("held, day_, options, events, expected", [
    # more sold than held: refused before any cost is worked out
    ([parcel(D0, 5, 1_000)], (D1, -6, 1_000), {}, [("short refused",)], {"QTY": 0, "POSITION": 5}),
    # closing: whatever the order, everything held is sold
    ([parcel(D0, 5, 1_000)], (D1, 3, 1_000, True), {}, [("closing",), ("tick", 1_000, False)],
     {"ORDER": 3, "QTY": -5, "POSITION": 0}),
    ([], (D1, 3, 1_000, True), {}, [("closing",)], {"ORDER": 3, "QTY": 0}),
    # cash below 0 asks for a loan; refused, the day is worked out again without the trade
    ([], (D1, 2, 1_000), {"init_cash": 1_000, "allow_loan": False},
     [("tick", 1_000, True), ("loan asked",), ("loan refused",)], {"QTY": 0, "TRADE_PRICE": 0, "CASH": 1_000}),
    ([], (D1, 2, 1_000), {"init_cash": 1_000}, [("tick", 1_000, True), ("loan asked",)], {"QTY": 2, "CASH": -1_000}),
    ([], (D1, 2, 1_000), {"init_cash": 2_000, "allow_loan": False}, [("tick", 1_000, True)], {"QTY": 2, "CASH": 0}),
    # amounts beyond int64 still meet the rules, worked out exactly
    ([], (D1, 2 ** 62, 1_000), {"init_cash": 10 ** 6, "allow_loan": False},
     [("tick", 1_000, True), ("loan asked",), ("loan refused",)], {"QTY": 0, "CASH": 10 ** 6}),
    ([], (D1, 1, 1_000), {"costs": (1e300, 0.0, 0.0, 0), "allow_loan": False},
     [("tick", 1_000, True), ("loan asked",), ("loan refused",)], {"QTY": 0, "FEE": 0}),
    ([], (D1, INT64_MIN, 1_000), {}, [("short refused",)], {"ORDER": INT64_MIN, "QTY": 0}),
])
def test_short_sale_and_loan_rules(held, day_, options, events, expected):
    (row,), _, seen = settle([day_], parcels=held, **options)
    assert seen == events
    assert only(row, expected) == expected


@pytest.mark.parametrize("held, order, price, options", [
    ([], 2 ** 62, 1_000, {"init_cash": 10 ** 6}),  # the loan allowed: the trade must fit
    ([], 1, 1_000, {"costs": (1e300, 0.0, 0.0, 0)}),
    ([parcel(D0, 2 ** 62, 1)], -(2 ** 62), 4, {}),  # a sale whose cash leaves int64
    ([parcel(D0, 2 ** 30, 1)], -1, 2 ** 40, {}),  # what is left is worth more than int64 holds
])
def test_a_trade_beyond_int64_that_goes_through_raises_and_changes_nothing(held, order, price, options):
    (failed, after), parcels, _ = settle([(D1, order, price), (D2, 0, 1)], parcels=held, **options)
    assert type(failed) is OverflowError and str(failed) == "integer overflow in int64 arithmetic"
    # the next day starts from the book as it was before
    assert parcels == held
    assert (after["POSITION"], after["CASH"]) == (sum(p[1] for p in held), options.get("init_cash", 10_000_000))


def test_a_day_whose_call_out_fails_changes_nothing():
    def tick(price, up):
        if price == 999:
            raise ZeroDivisionError("no tick")
        return 10

    held = [parcel(D0, 10, 1_000), parcel(D1, 10, 2_000)]
    (failed, after), parcels, _ = settle([(D2, -15, 999), (D3, -15, 1_000)], tick=tick, parcels=held)
    assert type(failed) is ZeroDivisionError
    assert (after["POSITION"], after["REAL_PROFIT"]) == (5, 15_000 - 10_000 - 10_000)
    assert parcels == [parcel(D1, 5, 2_000)]


def test_values_and_running_totals():
    rows, _, _ = settle([(D1, 10, 1_000), (D2, 0, 1_500), (D3, 0, 1_200), (D4, -10, 1_300)], init_cash=100_000)
    assert [only(row, ["STOCK_VALUE", "UNREAL_PROFIT", "TOTAL_VALUE", "PROFIT", "HIGHWATERMARK", "DRAWDOWN"])
            for row in rows] == [
        {"STOCK_VALUE": 10_000, "UNREAL_PROFIT": 0, "TOTAL_VALUE": 100_000, "PROFIT": 0,
         "HIGHWATERMARK": 100_000, "DRAWDOWN": 0},
        {"STOCK_VALUE": 15_000, "UNREAL_PROFIT": 5_000, "TOTAL_VALUE": 105_000, "PROFIT": 5_000,
         "HIGHWATERMARK": 105_000, "DRAWDOWN": 0},
        {"STOCK_VALUE": 12_000, "UNREAL_PROFIT": 2_000, "TOTAL_VALUE": 102_000, "PROFIT": 2_000,
         "HIGHWATERMARK": 105_000, "DRAWDOWN": 3_000},
        {"STOCK_VALUE": 0, "UNREAL_PROFIT": 0, "TOTAL_VALUE": 103_000, "PROFIT": 3_000,
         "HIGHWATERMARK": 105_000, "DRAWDOWN": 2_000},
    ]
    # the first day's high-water mark may stand above the starting cash already
    (row,), _, _ = settle([(D1, 0, 2_000)], init_cash=100_000, parcels=[parcel(D0, 10, 1_000)])
    assert only(row, ["TOTAL_VALUE", "PROFIT", "HIGHWATERMARK"]) == {
        "TOTAL_VALUE": 120_000, "PROFIT": 20_000, "HIGHWATERMARK": 120_000}
    # after a row, its totals are carried instead of the starting cash
    (row,), _, _ = settle([(D1, 0, 1_000)], last=(50_000, 120_000, 20_000, 130_000))
    assert only(row, ["CASH", "TOTAL_VALUE", "PROFIT", "HIGHWATERMARK", "DRAWDOWN"]) == {
        "CASH": 50_000, "TOTAL_VALUE": 50_000, "PROFIT": -50_000, "HIGHWATERMARK": 130_000, "DRAWDOWN": 80_000}


# ---- a ledger's rows -----------------------------------------------------------------------

def ledger_model(steps):
    """The int columns of each row the steps leave: an appended row takes its value in every
    column, a grown row in PRICE alone and zero in the others, whatever rows stood there before."""
    rows = []
    for op, *args in steps:
        if op == "append":
            rows.append({"all": args[0]})
        elif op == "grow":
            rows += [{"PRICE": args[1]} for _ in range(args[0])]
        else:
            del rows[args[0]:]
    return rows


@pytest.mark.parametrize("steps", [
    [("grow", 3, 7)],
    [("append", 5), ("grow", 40, 7)],  # past the first arrays: the rows copied into larger ones
    # rows cut and grown again over where written rows stood
    [("append", 5), ("append", 6), ("append", 9), ("truncate", 1), ("grow", 4, 7)],
    [("append", 5), ("append", 6), ("truncate", 0), ("grow", 1, 7), ("append", 8), ("grow", 2, 3)],
    [("grow", 10, 7), ("append", 5), ("truncate", 9), ("grow", 30, 3)],
], ids=repr)
def test_grown_rows_are_zero_but_for_their_written_column(steps):
    rows = acc.ledger_rows(steps)
    expected = ledger_model(steps)
    assert len(rows) == len(expected)
    ints = [name for name, value in rows[0].items() if type(value) is int and name != "DATE"]
    assert "PRICE" in ints and len(ints) > 8
    for row, want in zip(rows, expected):
        assert {name: row[name] for name in ints} == {
            name: want["all"] if "all" in want else want.get(name, 0) for name in ints}
