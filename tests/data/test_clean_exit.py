"""A process that used the data client ends with its own status, whatever it was doing when the
interpreter finalized: right after a call or a backtest (the deadline's watchdog waiting), in the
middle of a call or a backtest on a daemon thread (some such threads are ended only after
finalization has finished, while the process runs its exit handlers), in forked children. Each
script runs in many fresh interpreters at once; a rare abort at exit shows in a few of them.

Another library's fault at exit ends the process as it would without tarnic: tarnic's terminate
handler is for threads inside its own calls only.

TARNIC_EXIT_RUNS=few runs each script a few times only (CI runs the full counts once per run, on
the default interpreter; its other passes run a few)."""
import os
import signal
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

from tests.support.testenv import PACKAGE_PATH, ROOT, TEST_AUTH_KEY, TEST_CUST_ID, extension_for_tests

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

# Four daemon threads polling the daily prices while the main thread ends, the pool running more
# processes at once than there are cores and OpenBLAS starting its threads as users have it: a
# thread blocked in the service's answer through the whole finalization gets the GIL back only
# once finalization has finished, while exit() waits for OpenBLAS to join its threads, and is
# ended then, unwinding through the call.
POLLING_ON_DAEMON_THREADS = """
    import threading, time
    import tarnic as tn
    tn.daily_stock

    def poll():
        while True:
            tn.daily_stock.cache_clear()
            tn.daily_stock("005930", "20240102", "20240110")

    for _ in range(4):
        threading.Thread(target=poll, daemon=True).start()
    time.sleep(0.3)
"""

# The same with another library's clean-up taking a while in exit(), as OpenBLAS's may: a thread
# that waited for an answer through finalization is ended then in about one run of five.
POLLING_ON_DAEMON_THREADS_WHILE_EXIT_LINGERS = POLLING_ON_DAEMON_THREADS + """
    import _tarnic_testing_foreign
    _tarnic_testing_foreign.linger_at_exit(0.5)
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


def usable_cpus():
    """The CPUs this process may run on (a CI container may be given 2 of a large machine's)."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 2


def run_many(base_url, script, runs, *, under_load=False):
    """Runs `script` in `runs` fresh interpreters, as many at once as there are usable CPUs (twice
    as many `under_load`, with OpenBLAS's threads left as a user has them)."""
    env = child_env(TARNIC_API_URL=base_url)
    if not under_load:
        env.update(OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    code = textwrap.dedent(script)

    def run(_):
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
        return done.returncode, done.stderr

    workers = max(2, usable_cpus()) * (2 if under_load else 1)
    with ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(run, range(runs)))


FEW_RUNS = os.environ.get("TARNIC_EXIT_RUNS") == "few"


def runs(full, few):
    return few if FEW_RUNS else full


# AddressSanitizer loses track of a thread's stack when the interpreter ends the thread by
# unwinding it through instrumented frames (the poisoning of the frames skipped stays), and then
# reports errors of its own in that thread: those runs are for the plain build.
UNDER_ADDRESS_SANITIZER = "libasan" in os.environ.get("LD_PRELOAD", "")
ENDED_THREAD = pytest.mark.skipif(UNDER_ADDRESS_SANITIZER, reason="AddressSanitizer cannot follow a thread ended by unwinding")


@pytest.fixture(scope="module")
def foreign_library():
    """The test-only module standing for another C++ library (none in an installed package)."""
    return extension_for_tests("_tarnic_testing_foreign")


# (script, runs: the full count and the few, under load, needs the foreign library)
@pytest.mark.parametrize("script, full, few, under_load, foreign", [
    (AFTER_A_CALL, 120, 20, False, False),
    (AFTER_A_BACKTEST, 120, 20, False, False),
    pytest.param(DURING_A_CALL_ON_A_DAEMON_THREAD, 20, 5, False, False, marks=ENDED_THREAD),
    pytest.param(DURING_A_BACKTEST_ON_A_DAEMON_THREAD, 20, 5, False, False, marks=ENDED_THREAD),
    pytest.param(FAILING_CALLS_ON_DAEMON_THREADS, 100, 20, False, False, marks=ENDED_THREAD),
    pytest.param(FINALIZERS_ON_SHOWN_FRAMES_ON_DAEMON_THREADS, 20, 5, False, False, marks=ENDED_THREAD),
    pytest.param(POLLING_ON_DAEMON_THREADS, 200, 20, True, False, marks=ENDED_THREAD),
    pytest.param(POLLING_ON_DAEMON_THREADS_WHILE_EXIT_LINGERS, 40, 16, True, True, marks=ENDED_THREAD),
    pytest.param(IN_FORKED_CHILDREN, 20, 5, False, False, marks=pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork")),
], ids=["after a call", "after a backtest", "during a call on a daemon thread", "during a backtest on a daemon thread",
        "failing calls on daemon threads", "finalizers on shown frames on daemon threads",
        "polling on daemon threads under load", "polling on daemon threads while exit lingers", "in forked children"])
def test_every_run_exits_with_its_own_status(request, service_process, script, full, few, under_load, foreign):
    if foreign:
        request.getfixturevalue("foreign_library")
    count = runs(full, few)
    outcomes = run_many(service_process, script, count, under_load=under_load)
    failed = [(status, stderr) for status, stderr in outcomes if status != 0 or stderr]
    assert not failed, f"{len(failed)} of {count} runs failed; the first: {failed[0]}"


# Another C++ library's thread faults once the interpreter finalizes, having let the GIL go: it
# calls std::terminate, as finalization begins or once it has finished (while exit() runs the
# library's clean-up, no thread holding the GIL), or throws out of a noexcept function while
# holding its own lock, which its clean-up in exit() takes. Parked instead of ended, the thread
# would keep that lock for good and the process would hang, or exit with status 0.
FOREIGN_FAULT_AT_EXIT = """
    import threading, time
    {imports}
    import _tarnic_testing_foreign as foreign
    threading.Thread(target=foreign.{fault}, daemon=True).start()
    time.sleep(0.05)
"""


@pytest.mark.parametrize("fault, message", [
    ("terminate_at_finalization", "terminate called without an active exception\n"),
    ("terminate_after_finalization", "terminate called without an active exception\n"),
    ("throw_in_noexcept_at_finalization",
     "terminate called after throwing an instance of 'std::runtime_error'\n  what():  the library's own fault\n"),
], ids=["std::terminate", "std::terminate after finalization", "throw out of noexcept holding a lock"])
@pytest.mark.parametrize("imports", [
    "",
    "import tarnic as tn; tn.daily_stock; tn.backtest_stock_daily",
], ids=["without tarnic", "with tarnic"])
def test_another_librarys_fault_at_exit_aborts_as_the_cpp_runtime_ends_it(foreign_library, fault, message, imports):
    code = textwrap.dedent(FOREIGN_FAULT_AT_EXIT.format(imports=imports, fault=fault))
    try:
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=child_env(), timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("the process hung at exit")
    assert (done.returncode, done.stderr) == (-signal.SIGABRT, message)
