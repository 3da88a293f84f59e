import os
import re
import signal
import subprocess
import sys
import threading
from pathlib import Path

import pytest
import requests

REPO_ROOT = Path(__file__).resolve().parents[2]

# Sets SIGINT's disposition (argv[1] names it), then becomes `python -m devservice argv[2:]`: what
# the service inherits does not depend on how the tests were started.
LAUNCH = ("import os, signal, sys; signal.signal(signal.SIGINT, getattr(signal, sys.argv[1])); "
          "os.execv(sys.executable, [sys.executable, '-m', 'devservice', *sys.argv[2:]])")


@pytest.fixture
def run_cli():
    """Start `python -m devservice --port 0` with the given environment, SIGINT at its default
    unless `sigint` says "SIG_IGN"; return (process, base URL)."""
    processes = []

    def run(env_credentials, *args, sigint="SIG_DFL"):
        env = {key: value for key, value in os.environ.items() if not key.startswith("TARNIC_")}
        env.update(env_credentials)
        process = subprocess.Popen([sys.executable, "-c", LAUNCH, sigint, "--port", "0", *args], cwd=REPO_ROOT,
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        processes.append(process)
        watchdog = threading.Timer(20, process.kill)
        watchdog.start()
        line = process.stdout.readline()
        watchdog.cancel()
        match = re.fullmatch(r"devservice listening on (http://127\.0\.0\.1:\d+)\n", line)
        assert match, line
        return process, match.group(1)

    yield run
    for process in processes:
        if process.poll() is None:
            process.kill()
            process.wait()


@pytest.mark.parametrize("env_credentials, accepted, notice", [
    ({"TARNIC_CUST_ID": "cli-id", "TARNIC_AUTH_KEY": "cli-secret"}, ("cli-id", "cli-secret"), False),
    ({}, ("demo", "demo-key"), True),
])
def test_cli_serves_until_sigterm(run_cli, env_credentials, accepted, notice):
    process, base_url = run_cli(env_credentials)
    url = base_url + "/stock/m003/code_info"
    accepted_answer = requests.post(url, data={"cust_id": accepted[0], "auth_key": accepted[1]}, timeout=10).json()
    assert accepted_answer["success"] is True and accepted_answer["results"]
    refused = requests.post(url, data={"cust_id": accepted[0], "auth_key": "nope"}, timeout=10).json()
    assert refused == {"success": False, "message": "인증 실패"}
    process.send_signal(signal.SIGTERM)
    assert process.wait(timeout=10) == 0
    stdout, stderr = process.communicate()
    assert stdout == ""
    assert ("development credentials" in stderr) is notice
    assert "code_info" not in stderr, "requests are not logged by default"
    assert accepted[1] not in stderr


def test_verbose_logging_leaves_out_credentials(run_cli):
    process, base_url = run_cli({"TARNIC_CUST_ID": "cli-id", "TARNIC_AUTH_KEY": "cli-secret"}, "--verbose")
    requests.post(base_url + "/stock/m001/code_info", data={"cust_id": "cli-id", "auth_key": "cli-secret"}, timeout=10)
    process.send_signal(signal.SIGINT)
    assert process.wait(timeout=10) == 0
    stderr = process.communicate()[1]
    assert "POST /stock/m001/code_info" in stderr
    assert "cli-secret" not in stderr and "cli-id" not in stderr


# A non-interactive shell starts background jobs with SIGINT ignored.
@pytest.mark.parametrize("sigint", ["SIG_DFL", "SIG_IGN"])
@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_cli_stops_cleanly_on_either_signal(run_cli, sigint, stop):
    process, base_url = run_cli({}, sigint=sigint)
    process.send_signal(stop)
    assert process.wait(timeout=10) == 0
    stdout, stderr = process.communicate()
    assert stdout == "" and "Traceback" not in stderr
    with pytest.raises(requests.ConnectionError):
        requests.post(base_url + "/stock/m001/code_info", timeout=10)
