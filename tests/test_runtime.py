"""The native function type and its argument parser, seen through existing module functions:
keyword binding, defaults changed after load, recursion, garbage collection and reference
counts. Crashes are checked in a child interpreter so that a fault fails one test only."""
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

import tarnic.analysis.stock.backtest.solvane as solvane
import tarnic.data._core_ as core
import tarnic.data.stock.symbol as symbol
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

class Key(str):
    pass


@pytest.mark.parametrize("key", [
    "".join(["column", "_info"]),  # equal but not the interned parameter name
    Key("column_info"),
])
def test_keyword_found_by_equality(key):
    with pytest.raises(TypeError) as info:
        core.format_columns(None, **{key: ()})
    assert str(info.value) == "Argument 'column_info' has incorrect type (expected list, got tuple)"


@pytest.mark.parametrize("call", [
    lambda kw: core.format_columns(None, [], **kw),
    lambda kw: type(core.format_columns).__call__(core.format_columns, None, [], **kw),
    lambda kw: symbol.symbol_search_stock.__wrapped__("a", **kw),
])
def test_non_string_keyword_names(call):
    with pytest.raises(TypeError, match="keywords must be strings"):
        call({"sort_key": None, 1: 2})


@pytest.mark.parametrize("value, error, message", [
    ("1", TypeError, "must be real number, not str"),
    (10 ** 400, OverflowError, "int too large to convert to float"),
    # any real number passes the conversion: the symbol check that follows fails
    (np.float32(0.5), TypeError, "Argument 'symbol'"),
    (np.int64(1), TypeError, "Argument 'symbol'"),
    (True, TypeError, "Argument 'symbol'"),
    (type("Rate", (float,), {})(0.5), TypeError, "Argument 'symbol'"),
])
def test_float_conversion_before_type_checks(value, error, message):
    args = [None, None, 0, 0, None, None, 0, False, False, value, 0.0, 0.0, 0, None]
    with pytest.raises(error, match=message):
        solvane._backtest_update_stock_daily(*args)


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


def test_calls_leave_reference_counts_alone():
    items = [object() for _ in range(4)]
    rate = type("Rate", (), {"__float__": lambda self: 0.5})()
    defaults = list(core.format_columns.__defaults__) + list(core.call_api.__defaults__)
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
