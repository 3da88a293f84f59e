"""A process that used the data client ends with its own status, whatever it was doing when the
interpreter finalized: right after a call or a backtest (the deadline's watchdog waiting), in the
middle of a call or a backtest on a daemon thread, in forked children. Each script runs in many fresh interpreters at once;
a rare abort at exit shows in a few of them."""
import os
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

from tests.support.testenv import PACKAGE_PATH, ROOT, TEST_AUTH_KEY, TEST_CUST_ID

AFTER_A_CALL = """
    import tarnic as tn
    tn.daily_stock("005930", "20240102", "20240110")
"""

AFTER_A_BACKTEST = """
    import logging
    import pandas as pd
    import tarnic as tn
    orders = pd.DataFrame({"DATE": ["2024-01-03", "2024-01-08"], "ORDER": [10, -10]})
    df = tn.backtest_stock_daily("005930", orders, init_cash=10_000_000,
                                 logger=tn.get_logger("quiet", loglevel=logging.WARNING))
    print(df["TOTAL_VALUE"].iloc[-1])
"""

# A daemon thread is ended at finalization (before Python 3.14) as soon as it asks for the GIL
# again, here in the middle of a data call or of a backtest calling its order function. The
# functions are loaded first: the thread is to be ended while it works, not while it imports.
DURING_A_CALL_ON_A_DAEMON_THREAD = """
    import threading, time
    import tarnic as tn
    tn.daily_stock

    def fetch_forever():
        while True:
            tn.daily_stock.cache_clear()
            tn.daily_stock("005930", "20240102", "20240110")

    threading.Thread(target=fetch_forever, daemon=True).start()
    time.sleep(0.5)
"""

DURING_A_BACKTEST_ON_A_DAEMON_THREAD = """
    import logging, threading, time
    import tarnic as tn
    tn.backtest_stock_daily

    def waiting(symbol, date, df_result, df_position, logger):
        time.sleep(0.001)
        return 0

    def backtest_forever():
        while True:
            tn.backtest_stock_daily("005930", waiting, start_date="20230102", end_date="20231229",
                                    init_cash=10_000_000, logger=tn.get_logger("quiet", loglevel=logging.WARNING))

    threading.Thread(target=backtest_forever, daemon=True).start()
    time.sleep(0.3)
"""

# Daemon threads whose calls fail, each dropping the last reference to an object whose finalizer
# hands the GIL over: a thread ended there is ended while the call's error unwinds its stack.
FAILING_CALLS_ON_DAEMON_THREADS = """
    import threading, time
    from tarnic.analysis.stock.backtest.ordwork import handle_stock_split

    class Floats:
        kind = "f"

    class Dropped:
        dtype = Floats()  # no integer column: the call fails holding the only reference to it

        def __del__(self):
            time.sleep(0)

    class Positions:
        @property
        def QTY(self):
            return Dropped()

    def fail_forever():
        positions = Positions()
        while True:
            try:
                handle_stock_split(2, positions)
            except TypeError:
                pass

    for _ in range(4):
        threading.Thread(target=fail_forever, daemon=True).start()
    time.sleep(0.05)
"""

# Daemon threads whose order functions hang an object on the frames they are shown, the object's
# finalizer handing the GIL over: the engine drops the last reference to a frame of an earlier day
# in the middle of its work, where no exception could leave (a container's destructor, say).
FINALIZERS_ON_SHOWN_FRAMES_ON_DAEMON_THREADS = """
    import logging, threading, time
    import tarnic as tn
    tn.backtest_stock_daily

    class Tagged:
        def __del__(self):
            time.sleep(0)

    def tagging(symbol, date, df_result, df_position, logger):
        df_result.attrs["tag"] = Tagged()
        df_position.attrs["tag"] = Tagged()
        return 0

    def backtest_forever():
        while True:
            tn.backtest_stock_daily("005930", tagging, start_date="20230102", end_date="20231229",
                                    init_cash=10_000_000, logger=tn.get_logger("quiet", loglevel=logging.WARNING))

    for _ in range(2):
        threading.Thread(target=backtest_forever, daemon=True).start()
    time.sleep(0.3)
"""

# Children forked one after another, each exiting through the interpreter's finalization with
# a watchdog of its own waiting; the parent passes on the first status that is not 0.
IN_FORKED_CHILDREN = """
    import os, sys
    import tarnic as tn
    tn.daily_stock("005930", "20240102", "20240110")
    for _ in range(10):
        pid = os.fork()
        if pid == 0:
            tn.daily_stock("005930", "20240102", "20240110")
            sys.exit(0)
        _, status = os.waitpid(pid, 0)
        if status:
            sys.exit(os.waitstatus_to_exitcode(status))
"""


def child_env(**settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARNIC_")}
    env.update(settings, PYTHONPATH=os.pathsep.join([str(PACKAGE_PATH), str(ROOT)]),
               TARNIC_CUST_ID=TEST_CUST_ID, TARNIC_AUTH_KEY=TEST_AUTH_KEY)
    return env


@pytest.fixture(scope="module")
def service_process():
    """The development service in a process of its own, so that it answers the many clients as
    fast as a real service would (the one in the test process shares its GIL)."""
    process = subprocess.Popen([sys.executable, "-m", "devservice", "--port", "0"], cwd=ROOT, env=child_env(),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = process.stdout.readline()
        assert line.startswith("devservice listening on "), line
        yield line.split()[-1]
    finally:
        process.terminate()
        process.wait(timeout=30)


def run_many(base_url, script, runs):
    env = child_env(TARNIC_API_URL=base_url, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    code = textwrap.dedent(script)

    def run(_):
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
        return done.returncode, done.stderr

    with ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
        return list(pool.map(run, range(runs)))


# AddressSanitizer loses track of a thread's stack when the interpreter ends the thread by
# unwinding it through instrumented frames (the poisoning of the frames skipped stays), and then
# reports errors of its own in that thread: those runs are for the plain build.
UNDER_ADDRESS_SANITIZER = "libasan" in os.environ.get("LD_PRELOAD", "")
ENDED_THREAD = pytest.mark.skipif(UNDER_ADDRESS_SANITIZER, reason="AddressSanitizer cannot follow a thread ended by unwinding")


@pytest.mark.parametrize("script, runs", [
    (AFTER_A_CALL, 120),
    (AFTER_A_BACKTEST, 120),
    pytest.param(DURING_A_CALL_ON_A_DAEMON_THREAD, 20, marks=ENDED_THREAD),
    pytest.param(DURING_A_BACKTEST_ON_A_DAEMON_THREAD, 20, marks=ENDED_THREAD),
    pytest.param(FAILING_CALLS_ON_DAEMON_THREADS, 100, marks=ENDED_THREAD),
    pytest.param(FINALIZERS_ON_SHOWN_FRAMES_ON_DAEMON_THREADS, 20, marks=ENDED_THREAD),
    pytest.param(IN_FORKED_CHILDREN, 20, marks=pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork")),
], ids=["after a call", "after a backtest", "during a call on a daemon thread", "during a backtest on a daemon thread",
        "failing calls on daemon threads", "finalizers on shown frames on daemon threads", "in forked children"])
def test_every_run_exits_with_its_own_status(service_process, script, runs):
    outcomes = run_many(service_process, script, runs)
    failed = [(status, stderr) for status, stderr in outcomes if status != 0 or stderr]
    assert not failed, f"{len(failed)} of {runs} runs failed; the first: {failed[0]}"
