"""Cost of the market data client per call against the same rows parsed by hand with pandas.

With the development service on loopback, for daily prices, 1-minute and 10-second bars it times
  tarnic:  the data function (request, checks of the answer, formatting)
  by hand: the same POST through a requests.Session, the JSON answer into a frame, the columns
           renamed and typed, dates and times built from the service's numbers with pandas'
           vectorised operations, the rows sorted
and prints both (best of the rounds, each round the mean of several calls, the two sides
interleaved), their ratio and the targets: 1-minute and 10-second bars within 1.3x. Both sides
are checked to give the same frame first.

    PYTHONPATH=src .venv/bin/python -m bench.bench_data [rounds]
"""
import argparse
import datetime
import os
import timeit

import numpy as np
import pandas as pd
import requests

from devservice import DevService

CUST_ID, AUTH_KEY = "bench-cust", "bench-key"
TARGET = 1.3

# The frames of the data functions on every pandas: texts in pandas' string dtype of Python
# storage, dates in nanoseconds, labels in an object Index (pandas 3 would choose pyarrow where it
# is installed, microseconds and its str dtype).
TEXT = pd.StringDtype("python")
DAILY_COLUMNS = [("F16013", "SYMBOL", TEXT), ("F15009", "OPEN", "int64"), ("F15010", "HIGH", "int64"),
                 ("F15011", "LOW", "int64"), ("F15001", "CLOSE", "int64"), ("F15015", "VOLUME", "int64"),
                 ("F15007", "CLOSE_NOTADJ", "int64"), ("F15006", "CHG_TYPE", "int64")]
BAR_COLUMNS = [("F16013", "SYMBOL", TEXT), ("F20005", "OPEN", "int64"), ("F20006", "HIGH", "int64"),
               ("F20007", "LOW", "int64"), ("F20008", "CLOSE", "int64"), ("F20010", "VOLUME", "int64"),
               ("F20011", "AMOUNT", "int64"), ("F20012", "VOLUME_ACC", "int64"), ("F20013", "AMOUNT_ACC", "int64"),
               ("F20019", "CHG", "int64"), ("F20041", "CHG_PCT", "float64"), ("F20046", "CHG_TYPE", "int64")]


def days(numbers):
    """Dates YYYYMMDD given as numbers, as midnight timestamps."""
    return pd.to_datetime(numbers.astype(str), format="%Y%m%d").dt.as_unit("ns")


def labelled(df):
    df.columns = pd.Index(list(df.columns), dtype=object)
    return df


class ByHand:
    """The requests of the data functions, made and parsed directly."""

    def __init__(self, base_url):
        self.base_url = base_url
        self.session = requests.Session()

    def rows(self, path, **fields):
        form = {"cust_id": CUST_ID, "auth_key": AUTH_KEY, **fields}
        answer = self.session.post(self.base_url + path, data=form, timeout=(10, 60)).json()
        return pd.DataFrame(answer["results"])

    def daily(self, symbol, start, end):
        raw = self.rows("/stock/m001/hist_info", jcode=symbol, sdate=start, edate=end)
        df = pd.DataFrame({"DATE": days(raw["F20044"])})
        for code, name, dtype in DAILY_COLUMNS:
            df[name] = raw[code].astype(dtype)
        return labelled(df.sort_values("DATE").reset_index(drop=True))

    def bars(self, path, suffix, **fields):
        raw = self.rows(path, **fields)
        day = days(raw["F20044" + suffix])
        hhmmss = raw["F20004" + suffix] // 100
        seconds = hhmmss // 10000 * 3600 + hhmmss // 100 % 100 * 60 + hhmmss % 100
        stamp = day + pd.to_timedelta(seconds, unit="s")
        df = pd.DataFrame({"DATETIME": stamp, "DATE": day, "TIME": stamp.dt.time})
        for code, name, dtype in BAR_COLUMNS:
            df[name] = raw[code if code == "F16013" else code + suffix].astype(dtype)
        return labelled(df.sort_values("DATETIME").reset_index(drop=True))


def per_call(fn, number):
    return timeit.timeit(fn, number=number) / number * 1e3


def measure(cases, rounds):
    print(f"{'call':<28}{'rows':>6}{'tarnic ms':>11}{'by hand ms':>12}{'ratio':>8}  target")
    ratios = {}
    for name, tarnic_call, hand_call, target in cases:
        frame = tarnic_call()
        pd.testing.assert_frame_equal(frame, hand_call())
        number = max(1, int(0.2 / (timeit.timeit(hand_call, number=3) / 3)))
        # Interleaved, best of the rounds: load from other processes hits both sides alike and
        # the least disturbed round of each counts.
        ours, theirs = [], []
        for _ in range(rounds):
            ours.append(per_call(tarnic_call, number))
            theirs.append(per_call(hand_call, number))
        best_ours, best_theirs = min(ours), min(theirs)
        ratios[name] = ratio = best_ours / best_theirs
        verdict = "" if target is None else f"<= {target}x {'met' if ratio <= target else 'MISSED'}"
        print(f"{name:<28}{len(frame):>6}{best_ours:>11.2f}{best_theirs:>12.2f}{ratio:>8.2f}  {verdict}")
    return ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rounds", nargs="?", type=int, default=7, help="rounds per call; the best counts")
    rounds = parser.parse_args().rounds
    os.environ["TARNIC_CUST_ID"], os.environ["TARNIC_AUTH_KEY"] = CUST_ID, AUTH_KEY
    import tarnic.data._core_ as core
    from tarnic import _utils
    from tarnic.data.stock import daily, intra

    with DevService(CUST_ID, AUTH_KEY) as service:
        core.API_URL = service.base_url
        hand = ByHand(service.base_url)
        today = _utils._korea_today()
        # A range that reaches today: daily_stock fetches it anew every time.
        start, end = datetime.date(2018, 1, 1), today
        day = datetime.date(2024, 1, 2)
        cases = [
            ("daily prices", lambda: daily.daily_stock("005930", start, end),
             lambda: hand.daily("005930", start.strftime("%Y%m%d"), end.strftime("%Y%m%d")), None),
            ("1-minute bars", lambda: intra.intra_stock("005930", day),
             lambda: hand.bars("/stock/m001/intra_date", "_02", jcode="005930", edate=day.strftime("%Y%m%d")),
             TARGET),
            ("10-second bars", lambda: intra.intra_stock("005930", interval="10S"),
             lambda: hand.bars("/stock/m001/intra_info", "_01", jcode="005930"), TARGET),
        ]
        print(f"development service on loopback, {rounds} rounds, best per call\n")
        ratios = measure(cases, rounds)
    missed = [name for name, _, _, target in cases if target is not None and ratios[name] > target]
    print(f"\ntargets: {'all met' if not missed else 'missed: ' + ', '.join(missed)}")


if __name__ == "__main__":
    main()
