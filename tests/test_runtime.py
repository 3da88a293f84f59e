"""The native function type and its argument parser, seen through existing module functions:
argument counts, keyword binding, every entry check with its texts and order, defaults changed
after load, recursion, garbage collection and reference counts. Crashes are checked in a child
interpreter so that a fault fails one test only."""
import collections
import copy
import gc
import importlib
import importlib.util
import os
import subprocess
import sys
import textwrap
import weakref

import numpy as np
import pytest

import tarnic.analysis.stock.backtest.log as log
import tarnic.analysis.stock.backtest.portfolio as portfolio
import tarnic.analysis.stock.backtest.solvane as solvane
import tarnic.data._core_ as core
import tarnic.data.stock.rank as rank
import tarnic.data.stock.symbol as symbol
from tarnic.analysis.stock.ta.moving_average._kama import kama
from tarnic.analysis.stock.ta.statistics._quantile import quantile
from tarnic.analysis.stock.ta.utility._cross_value import cross_value
from tarnic.analysis.stock.ta.volatility._hwc import hwc
from tests.support.testenv import PACKAGE_PATH


def fresh_module(name):
    """A new instance of an extension module: its own function objects, free to change."""
    found = importlib.util.find_spec(name)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.fixture
def get_logger():
    return fresh_module("tarnic.analysis.stock.backtest.log").get_logger


def run_child(code):
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_PATH))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=env, timeout=120)


# ---- parsing -----------------------------------------------------------------------------
# Every module's functions share one parser: how arguments bind, what each entry check refuses
# and in which order, and every text it raises, are tested here once. The tests of a module hold
# only its own declarations (signatures, and for the indicators which parameters are checked).

class Key(str):
    pass


class StrSubclass(str):
    pass


class ListSubclass(list):
    pass


class Count(int):
    pass


class Rate(float):
    pass


class Unusable:
    """An argument that fails on any use: the parser's errors come before a body runs."""

    def __getattr__(self, name):
        raise AssertionError(f"argument used: {name}")


def failing_float():
    class Failing:
        def __float__(self):
            raise ZeroDivisionError("no float")

    return Failing()


UNUSED = Unusable()
one_day = solvane._backtest_update_stock_daily


def one_day_with_rate(rate):
    """The one-day step with a broker fee of `rate` and every other argument valid but `symbol`."""
    return one_day(None, None, 0, 0, None, None, 0, False, False, rate, 0.0, 0.0, 0, None)


def arg_error(name, expected, got):
    return f"Argument '{name}' has incorrect type (expected {expected}, got {got})"


def case(case_id, call, message, error=TypeError):
    return pytest.param(call, error, message, id=case_id)


PARSER_CASES = [
    # -- how many positional arguments --
    case("no parameters, positional", lambda: symbol.symbol_stock(1), "symbol_stock() takes no arguments (1 given)"),
    case("no parameters, keyword", lambda: symbol.symbol_stock(x=1), "symbol_stock() takes no keyword arguments"),
    case("all required, too few", lambda: symbol.get_stock_market(),
         "get_stock_market() takes exactly 1 positional argument (0 given)"),
    case("all required, too many", lambda: symbol.get_stock_market("005930", "000660"),
         "get_stock_market() takes exactly 1 positional argument (2 given)"),
    case("all required, plural", lambda: one_day(1, 2, 3, 4),
         "_backtest_update_stock_daily() takes exactly 14 positional arguments (4 given)"),
    case("defaults, too few", lambda: kama(), "kama() takes at least 1 positional argument (0 given)"),
    case("defaults, only keywords", lambda: kama(columns=["CLOSE"]),
         "kama() takes at least 1 positional argument (0 given)"),
    case("defaults, too few, plural", lambda: cross_value(UNUSED, "A"),
         "cross_value() takes at least 3 positional arguments (2 given)"),
    # the count given is that of the leading parameters before the first missing one
    case("missing before a keyword", lambda: cross_value(UNUSED, value=1.0),
         "cross_value() takes at least 3 positional arguments (1 given)"),
    case("missing before an unknown keyword", lambda: cross_value(UNUSED, value=1.0, bogus=1),
         "cross_value() takes at least 3 positional arguments (1 given)"),
    case("all required, missing before an unknown keyword", lambda: symbol.get_stock_market(code="005930"),
         "get_stock_market() takes exactly 1 positional argument (0 given)"),
    case("defaults, too many", lambda: kama(UNUSED, ["CLOSE"], 0, 0, 0, 0, False, 1),
         "kama() takes at most 7 positional arguments (8 given)"),
    case("defaults, too many, singular", lambda: rank.rank_stocks("VOLUME", "1"),
         "rank_stocks() takes at most 1 positional argument (2 given)"),
    # -- keywords --
    case("unknown keyword", lambda: kama(UNUSED, bogus=1), "kama() got an unexpected keyword argument 'bogus'"),
    case("keyword given by position too", lambda: kama(UNUSED, ["CLOSE"], columns=["OPEN"]),
         "kama() got multiple values for keyword argument 'columns'"),
    case("first parameter twice", lambda: kama(UNUSED, df=UNUSED),
         "kama() got multiple values for keyword argument 'df'"),
    case("binding before entry checks", lambda: kama(UNUSED, ("CLOSE",), fast=True, bogus=1),
         "kama() got an unexpected keyword argument 'bogus'"),
    case("required parameters by keyword", lambda: cross_value(df=UNUSED, value=1.0, column=1),
         arg_error("column", "str", "int")),
    case("keyword equal to the name", lambda: core.format_columns(None, **{"".join(["column", "_info"]): ()}),
         arg_error("column_info", "list", "tuple")),
    case("keyword of a str subclass", lambda: core.format_columns(None, **{Key("column_info"): ()}),
         arg_error("column_info", "list", "tuple")),
    # `*keyword_list`: keywords bind only the parameters before it, and there are none
    case("varargs, unknown keyword", lambda: symbol.symbol_search_stock.__wrapped__("a", x=1),
         "symbol_search_stock() got an unexpected keyword argument 'x'"),
    case("varargs, its own name", lambda: symbol.symbol_search_stock.__wrapped__(keyword_list="a"),
         "symbol_search_stock() got an unexpected keyword argument 'keyword_list'"),
    # keyword-only parameters are not counted among the positional ones
    case("keyword-only, by position", lambda: portfolio.interpolate_df_result(None, None, [], False),
         "interpolate_df_result() takes exactly 3 positional arguments (4 given)"),
    case("keyword-only, unknown keyword", lambda: portfolio.interpolate_df_result(None, None, [], other=1),
         "interpolate_df_result() got an unexpected keyword argument 'other'"),
    case("keyword-only, by keyword", lambda: portfolio.interpolate_df_result(None, None, (), use_notadj=1),
         arg_error("dates", "list", "tuple")),
    # -- float conversion: any real number, as float() takes it, before every exact-type check --
    *[case(f"float refuses {got}", lambda value=value: one_day_with_rate(value), f"must be real number, not {got}")
      for value, got in [("1", "str"), (None, "NoneType"), ([1.0], "list")]],
    case("float refuses a huge int", lambda: one_day_with_rate(10 ** 400), "int too large to convert to float",
         OverflowError),
    case("float conversion that fails", lambda: one_day_with_rate(failing_float()), "no float", ZeroDivisionError),
    *[case(f"float takes {type(rate).__name__}", lambda rate=rate: one_day_with_rate(rate),
           arg_error("symbol", "str", "NoneType"))
      for rate in [1, True, np.float32(0.5), np.int64(1), Rate(0.5), type("Real", (), {"__float__": lambda s: 0.5})()]],
    case("float conversion first", lambda: quantile(UNUSED, 5, True, None), "must be real number, not NoneType"),
    # -- exact-type checks, in parameter order --
    case("checks in parameter order", lambda: kama(UNUSED, ("CLOSE",), fast=True),
         arg_error("columns", "list", "tuple")),
    case("checks in parameter order, later", lambda: kama(UNUSED, offset=None, slow=1.0, fast=True),
         arg_error("fast", "int", "bool")),
    *[case(f"str refuses {got}", lambda value=value: quantile(UNUSED, value), arg_error("column", "str", got))
      for value, got in [(None, "NoneType"), (5, "int"), (b"CLOSE", "bytes"), (["CLOSE"], "list"),
                         (StrSubclass("CLOSE"), "StrSubclass"), (np.str_("CLOSE"), "numpy.str_")]],
    *[case(f"int refuses {got}", lambda value=value: quantile(UNUSED, length=value), arg_error("length", "int", got))
      for value, got in [(True, "bool"), (30.0, "float"), (np.int64(30), "numpy.int64"), (None, "NoneType"),
                         (Count(30), "Count"), ("30", "str")]],
    *[case(f"list refuses {got}", lambda value=value: kama(UNUSED, value), arg_error("columns", "list", got))
      for value, got in [(("CLOSE",), "tuple"), ("CLOSE", "str"), (None, "NoneType"),
                         (ListSubclass(["CLOSE"]), "ListSubclass")]],
    *[case(f"dict refuses {got}", lambda value=value: core.call_api("/a", value), arg_error("payload", "dict", got))
      for value, got in [(None, "NoneType"), ([], "list"), (collections.OrderedDict(), "collections.OrderedDict")]],
    *[case(f"float or None refuses {got}", lambda value=value: hwc(UNUSED, na=value), arg_error("na", "float", got))
      for value, got in [(1, "int"), (True, "bool"), (np.float64(0.5), "numpy.float64"), (Rate(0.5), "Rate"),
                         ("0.5", "str")]],
    case("float or None takes None", lambda: hwc(UNUSED, na=None, nb=1), arg_error("nb", "float", "int")),
    case("str or None refuses int", lambda: log.get_logger(1), arg_error("logname", "str", "int")),
    case("str or None takes None", lambda: log.get_logger(None, None, "x"), arg_error("loglevel", "int", "str")),
    case("int or None refuses bool", lambda: log.get_logger(loglevel=True), arg_error("loglevel", "int", "bool")),
    case("int or None takes None", lambda: solvane.backtest_plot_stock_daily(UNUSED, None, None, "x"),
         arg_error("width", "int", "str")),
    case("list or None refuses tuple", lambda: core.call_api("/a", {}, ()), arg_error("column_info", "list", "tuple")),
    case("dict or None refuses list", lambda: portfolio.backtest_update_stock_port_daily([], UNUSED, dict_df_result=[]),
         arg_error("dict_df_result", "dict", "list")),
    case("dict or None takes None",
         lambda: portfolio.backtest_update_stock_port_daily([], UNUSED, dict_df_result=None, dict_df_position=()),
         arg_error("dict_df_position", "dict", "tuple")),
]


@pytest.mark.parametrize("call, error, message", PARSER_CASES)
def test_parser(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error and str(info.value) == message


@pytest.mark.parametrize("call", [
    lambda kw: core.format_columns(None, [], **kw),
    lambda kw: type(core.format_columns).__call__(core.format_columns, None, [], **kw),
    lambda kw: symbol.symbol_search_stock.__wrapped__("a", **kw),
])
def test_non_string_keyword_names(call):
    # the interpreter may refuse them before the call (its text, without the function's name)
    with pytest.raises(TypeError, match="keywords must be strings"):
        call({"sort_key": None, 1: 2})


@pytest.mark.parametrize("defaults, message", [
    (None, "get_logger() takes exactly 3 positional arguments (0 given)"),
    ((None, None), "get_logger() takes at least 1 positional argument (0 given)"),
    # more defaults than parameters: the last ones count, as for a def
    (("unused", None, None, "x"), "Argument 'loglevel' has incorrect type (expected int, got str)"),
])
def test_defaults_set_after_load(get_logger, defaults, message):
    get_logger.__defaults__ = defaults
    with pytest.raises(TypeError) as info:
        get_logger()
    assert str(info.value) == message


def test_keyword_only_defaults_set_after_load():
    fill = fresh_module("tarnic.analysis.stock.backtest.portfolio").interpolate_df_result
    fill.__kwdefaults__ = None
    with pytest.raises(TypeError) as info:
        fill(None, None, [])
    assert str(info.value) == "interpolate_df_result() needs keyword-only argument use_notadj"


# ---- crashes -----------------------------------------------------------------------------

@pytest.mark.parametrize("code", [
    # a module global rebound to the function itself: recursion with no Python frame between
    """
    import tarnic.data.stock.symbol as symbol
    symbol.symbol_stock = symbol.symbol_search_stock.__wrapped__
    try:
        symbol.symbol_search_stock.__wrapped__("a")
    except RecursionError:
        print("ok")
    """,
    # a function emptied by the collector stays safe to use (finalizers can still reach it)
    """
    import ctypes, importlib.util
    found = importlib.util.find_spec("tarnic.data._core_")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    f = module.call_api
    get_slot = ctypes.pythonapi.PyType_GetSlot
    get_slot.restype, get_slot.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_int]
    tp_clear = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)(get_slot(type(f), 51))
    tp_clear(f)
    repr(f), f.__reduce__(), f.__name__, f.__qualname__
    for kwargs in ({"url": "/a"}, {}):
        try:
            f("/a", {}, None, None, True, None, None, **kwargs)
        except (TypeError, SystemError):
            pass
    print("ok")
    """,
], ids=["recursion", "cleared"])
def test_no_crash(code):
    result = run_child(code)
    assert result.returncode == 0 and result.stdout == "ok\n", result.stderr[-2000:]


# ---- module bodies -------------------------------------------------------------------------

@pytest.mark.parametrize("names, error, message", [
    (["np", 1], TypeError, "Item in tarnic.analysis.stock.backtest.const.__all__ must be str, not int"),
    (["np\x00x"], AttributeError, None),  # the name as it is, not cut at the NUL
])
def test_star_import_takes_the_names_of_all_as_they_are(monkeypatch, names, error, message):
    import tarnic.analysis.stock.backtest.const as const

    monkeypatch.setattr(const, "__all__", names, raising=False)
    monkeypatch.delitem(sys.modules, "tarnic.analysis.stock.backtest.ordwork")
    with pytest.raises(error) as info:
        importlib.import_module("tarnic.analysis.stock.backtest.ordwork")
    assert message is None or str(info.value) == message


# ---- object protocols ----------------------------------------------------------------------

def test_copies_and_weak_references():
    f = core.format_columns
    assert copy.copy(f) is f and copy.deepcopy([f])[0] is f
    assert weakref.ref(f)() is f


@pytest.mark.parametrize("attribute", ["__dict__", "__defaults__", "__kwdefaults__", "__annotations__",
                                       "__doc__", "__module__", "__name__", "__globals__"])
def test_cycles_are_collected(attribute):
    module = fresh_module("tarnic.analysis.stock.backtest.log")
    f = module.get_logger
    if attribute == "__dict__":
        f.me = f
    elif attribute == "__defaults__":
        f.__defaults__ = (f, None, None)
    elif attribute in ("__kwdefaults__", "__annotations__"):
        setattr(f, attribute, {"me": f})
    elif attribute == "__name__":
        name = Key("get_logger")
        name.me = f
        f.__name__ = name
        del name
    elif attribute == "__globals__":
        pass  # module dict -> function -> module dict
    else:
        setattr(f, attribute, [f])
    alive = weakref.ref(f)
    del f, module
    gc.collect()
    assert alive() is None


@pytest.fixture
def private_defaults():
    """Gives the data functions defaults of their own for the test's length. None and True are
    shared by the whole interpreter: before 3.12 their counts move with whatever else runs (the
    collector, a worker's message thread), so only private objects show what a call keeps."""
    functions = (core.format_columns, core.call_api)
    saved = [f.__defaults__ for f in functions]
    for f in functions:
        f.__defaults__ = tuple(object() for _ in f.__defaults__)
    try:
        yield [d for f in functions for d in f.__defaults__]
    finally:
        for f, d in zip(functions, saved):
            f.__defaults__ = d


def test_calls_leave_reference_counts_alone(private_defaults):
    items = [object() for _ in range(4)]
    rate = type("Rate", (), {"__float__": lambda self: 0.5})()
    defaults = private_defaults
    search = symbol.symbol_search_stock.__wrapped__
    calls = [
        (core.format_columns, (items[0],), {}),
        (core.format_columns, (items[0], items[1]), {}),
        (core.format_columns, (items[0], []), {"bogus": items[2]}),
        (core.format_columns, (items[0], []), {"df": items[2]}),
        (core.format_columns, (), {"df": items[0], "column_info": items[1], "sort_key": items[2]}),
        (core.call_api, (items[0], items[1]), {}),
        (search, (items[0], items[1]), {"x": items[2]}),
        (solvane._backtest_update_stock_daily,
         (items[0], items[1], 0, 0, items[2], items[3], 0, False, False, rate, 10 ** 400, 0.0, 0, None), {}),
        (solvane._backtest_update_stock_daily,
         (items[0], items[1], 0, 0, items[2], items[3], 0, False, False, rate, 0.0, 0.0, 0, None), {}),
    ]

    def run():
        for f, args, kwargs in calls:
            with pytest.raises(Exception):
                f(*args, **kwargs)

    watched = items + [rate] + defaults
    run()
    before = [sys.getrefcount(x) for x in watched]
    for _ in range(200):
        run()
    assert [sys.getrefcount(x) for x in watched] == before


def test_what_a_failing_call_drops_is_released_by_the_time_it_returns():
    """The last references a call drops while its error unwinds are released by the time it
    returns: none kept, none released twice, whatever was caught on the way."""
    from tarnic.analysis.stock.backtest.ordwork import handle_stock_split

    finalized = []

    class Floats:
        kind = "f"

    class Dropped:
        dtype = Floats()  # no integer column: the call fails holding the only reference to it

        def __del__(self):
            finalized.append(self.n)

    class Positions:
        made = 0

        @property
        def QTY(self):
            Positions.made += 1
            column = Dropped()
            column.n = Positions.made
            return column

    positions = Positions()
    watched = [positions, Dropped, Floats]
    before = [sys.getrefcount(x) for x in watched]
    for n in range(1, 501):
        with pytest.raises(TypeError, match="^QTY 열 형식이 정수가 아님$"):
            handle_stock_split(2, positions)
        assert len(finalized) == n and finalized[-1] == n
    assert [sys.getrefcount(x) for x in watched] == before


SUB_INTERPRETER_CALLS = """
    import sys
    sys.modules["pyarrow"] = None  # it hangs loading into a sub-interpreter; pandas does without it
    try:
        import numpy
    except Exception as e:  # numpy loads into a sub-interpreter on some versions only
        print("numpy refused:", repr(e))
        raise SystemExit
    from tarnic.analysis.stock.backtest.ordwork import handle_stock_split

    class Floats:
        kind = "f"

    class Dropped:
        dtype = Floats()  # no integer column: the call fails holding the only reference to it

    class Positions:
        @property
        def QTY(self):
            return Dropped()

    positions = Positions()
    watched = [positions, Dropped, Floats]
    before = [sys.getrefcount(x) for x in watched]
    for _ in range(200):
        try:
            handle_stock_split(2, positions)
        except TypeError:
            pass
    print([sys.getrefcount(x) for x in watched] == before)
"""


def test_calls_in_a_sub_interpreter_release_what_they_drop():
    """In a sub-interpreter (one of the kind that shares the GIL) the thread holds that
    interpreter's thread state: our destructors must still see that they may release references,
    the ones a failing call drops as its error unwinds included."""
    testcapi = pytest.importorskip("_testcapi")
    code = f"import _testcapi; _testcapi.run_in_subinterp({textwrap.dedent(SUB_INTERPRETER_CALLS)!r})"
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_PATH))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    if done.stdout.startswith("numpy refused:"):
        pytest.skip(f"this numpy does not load into a sub-interpreter: {done.stdout.strip()}")
    assert (done.returncode, done.stdout) == (0, "True\n"), done.stderr
