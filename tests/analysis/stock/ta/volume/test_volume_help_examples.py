"""The help examples that load a year of prices run as written against the development service,
and the output they show is what they print."""
import contextlib
import importlib
import io

import pandas as pd
import pytest

import tarnic

# pandas_ta's mfi writes floats into an int column and its vp splits a frame with numpy: pandas
# warns about both, naming the caller (pandas_ta's frames pass for pandas' own).
pytestmark = [
    pytest.mark.filterwarnings("ignore:Setting an item of incompatible dtype:FutureWarning"),
    pytest.mark.filterwarnings("ignore:'DataFrame.swapaxes' is deprecated:FutureWarning"),
]

# Every function whose example loads the frame with tn.daily_stock and calls the function; the
# ones in SHOWS_OUTPUT print what the example shows after its last line.
FIRST_FORM = ["ad", "adosc", "cmf", "vp", "obv", "pvol", "pvr", "pvi", "nvi", "efi", "eom", "kvo", "mfi"]
SHOWS_OUTPUT = {"ad", "adosc", "cmf", "vp", "obv", "pvi", "efi", "eom", "kvo", "mfi"}


# The exchange was closed on these weekdays of 2022 (elections, substitute holidays, the year-end
# closing), which the development service's approximate calendar trades: without them the year
# has its 246 trading days, as the examples show.
CLOSED_2022 = pd.to_datetime(["2022-03-09", "2022-06-01", "2022-09-12", "2022-10-10", "2022-12-30"])


@pytest.fixture
def exchange_year(svc, monkeypatch):
    """tn.daily_stock answering with the trading days the exchange really had."""
    service_daily_stock = tarnic.daily_stock

    def daily_stock(*args, **kwargs):
        df = service_daily_stock(*args, **kwargs)
        return df[~df["DATE"].isin(CLOSED_2022)].reset_index(drop=True)

    monkeypatch.setattr(tarnic, "daily_stock", daily_stock)


def example_steps(doc):
    """(input line, shown output lines) of each '>>>' line of the example section."""
    lines = [line[4:] for line in doc.split("##### 예제 코드\n", 1)[1].split("\n")]
    steps = []
    for line in lines:
        if line.startswith(">>> "):
            steps.append((line[4:], []))
        elif steps:
            steps[-1][1].append(line)
    return [(source, "\n".join(shown).rstrip("\n")) for source, shown in steps]


def run(source, namespace):
    """Runs one input line as the interactive interpreter does and returns what it prints."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            code = compile(source, "<example>", "eval")
        except SyntaxError:
            exec(compile(source, "<example>", "exec"), namespace)
        else:
            value = eval(code, namespace)
            if value is not None:
                print(repr(value))
    return out.getvalue().rstrip("\n")


@pytest.mark.parametrize("name", FIRST_FORM)
def test_example_runs_and_shows_its_output(name, exchange_year):
    fn = getattr(importlib.import_module(f"tarnic.analysis.stock.ta.volume._{name}"), name)
    steps = example_steps(fn.__doc__)
    assert steps[0][0] == "import tarnic as tn" and f"tn.{name}(df)" in steps[2][0]
    namespace = {}
    printed = [run(source, namespace) for source, _ in steps]
    assert len(namespace["df"]) == 246
    assert all(shown == "" for _, shown in steps[:-1])
    if name in SHOWS_OUTPUT:
        assert printed[-1] == steps[-1][1]
    else:
        assert steps[-1][1] == "" and printed[-1] != ""
