import socket
import threading
import time

import pytest
import requests

from devservice import DevService

LIST_PATH = "/stock/m001/code_info"
HIST_PATH = "/stock/m001/hist_info"


def test_programmed_json_takes_precedence_over_data(dev, post):
    dev.program(LIST_PATH, json={"success": False})
    response = post(LIST_PATH)
    assert response.status_code == 200 and response.json() == {"success": False}
    dev.program(HIST_PATH, json={"success": True, "results": []})
    assert post(HIST_PATH, ("jcode", "005930"), ("sdate", "20240102"), ("edate", "20240131")).json() == {
        "success": True, "results": []}


def test_programmed_status_and_raw_body(dev, post):
    dev.program(LIST_PATH, json={"success": False, "message": "점검 중"}, status=500, times=1)
    dev.program(LIST_PATH, body="<html>Bad Gateway</html>", status=502, times=1)
    first, second, third = post(LIST_PATH), post(LIST_PATH), post(LIST_PATH)
    assert first.status_code == 500 and first.json() == {"success": False, "message": "점검 중"}
    assert second.status_code == 502 and second.text == "<html>Bad Gateway</html>"
    with pytest.raises(ValueError):
        second.json()
    assert third.status_code == 200 and third.json()["results"], "used-up programs must fall back to the data"


def test_programs_queue_by_times_until_reset(dev, post):
    dev.program(LIST_PATH, json={"n": 1}, times=2)
    dev.program(LIST_PATH, json={"n": 2})
    assert [post(LIST_PATH).json() for _ in range(4)] == [{"n": 1}, {"n": 1}, {"n": 2}, {"n": 2}]
    dev.reset()
    assert post(LIST_PATH).json()["success"] is True
    assert dev.counts() == {LIST_PATH: 1}


def test_delay_without_answer_delays_the_data_answer(dev, post):
    dev.program(LIST_PATH, delay=0.5, times=2)
    with pytest.raises(requests.exceptions.ReadTimeout):
        post(LIST_PATH, timeout=0.1)
    started = time.monotonic()
    answer = post(LIST_PATH).json()
    assert time.monotonic() - started >= 0.45
    assert answer["success"] is True and answer["results"]
    assert dev.count(LIST_PATH) == 2


def test_trickled_body_arrives_byte_by_byte(dev, post):
    dev.program(LIST_PATH, json={"success": True}, trickle=0.05, times=1)
    started = time.monotonic()
    response = post(LIST_PATH, timeout=0.5, stream=True)  # no single wait is long
    assert response.headers["Content-Length"] == "17"
    assert response.raw.read(1) == b"{" and time.monotonic() - started < 0.5
    assert response.raw.read() == b'"success": true}'
    assert time.monotonic() - started >= 0.7


def test_requests_are_recorded_in_order(dev, post, credentials):
    fields = [("jcode", "005930"), ("sdate", "20240102"), ("edate", "20240131"), ("zeta", ""), ("alpha", "가 나")]
    post(HIST_PATH, *fields)
    post("/no/such/path")
    post(LIST_PATH, credentials=("x", "y"))
    assert dev.counts() == {HIST_PATH: 1, "/no/such/path": 1, LIST_PATH: 1}
    assert dev.count("/never/asked") == 0
    (recorded,) = dev.requests(HIST_PATH)
    assert recorded.method == "POST" and recorded.path == HIST_PATH
    assert recorded.fields == [("cust_id", credentials[0]), ("auth_key", credentials[1]), *fields]
    assert recorded.headers["content-type"] == "application/x-www-form-urlencoded"


@pytest.mark.parametrize("path, options", [
    ("stock/m001/code_info", {}),
    ("/_control/reset", {}),
    (LIST_PATH, {"json": {}, "body": "x"}),
    (LIST_PATH, {"status": 99}),
    (LIST_PATH, {"status": True}),
    (LIST_PATH, {"delay": -1}),
    (LIST_PATH, {"delay": float("nan")}),
    (LIST_PATH, {"trickle": -0.1}),
    (LIST_PATH, {"times": 0}),
    (LIST_PATH, {"times": 1.5}),
])
def test_bad_programs_are_refused(dev, post, path, options):
    with pytest.raises(ValueError):
        dev.program(path, **options)
    assert post(LIST_PATH).json()["success"] is True


def test_control_interface(dev, post):
    control = dev.base_url + "/_control/"
    answer = requests.post(control + "program", timeout=10, json={
        "path": LIST_PATH, "json": {"success": False, "message": "m"}, "status": 503, "times": 1})
    assert answer.json() == {"success": True}
    response = post(LIST_PATH)
    assert response.status_code == 503 and response.json() == {"success": False, "message": "m"}
    assert requests.get(control + "counts", timeout=10).json() == {LIST_PATH: 1}
    refused = requests.post(control + "program", json={"path": LIST_PATH, "times": 0, "colour": 1}, timeout=10)
    assert refused.status_code == 400 and refused.json()["success"] is False
    assert requests.post(control + "reset", timeout=10).json() == {"success": True}
    assert requests.get(control + "counts", timeout=10).json() == {}
    assert requests.get(control + "nothing", timeout=10).status_code == 404


def test_stop_does_not_wait_for_a_delayed_answer(credentials):
    service = DevService(*credentials).start()
    service.program(LIST_PATH, delay=60)
    url = service.base_url + LIST_PATH

    def ask():
        try:
            requests.post(url, timeout=30)
        except requests.RequestException:
            pass  # whether the cut-short answer still arrives does not matter here

    client = threading.Thread(target=ask)
    client.start()
    while service.count(LIST_PATH) == 0:
        time.sleep(0.01)
    started = time.monotonic()
    service.stop()
    assert time.monotonic() - started < 5
    client.join(10)
    with pytest.raises(RuntimeError):
        service.base_url


def test_connections_are_kept_alive_and_counted(dev, post, credentials):
    form = {"cust_id": credentials[0], "auth_key": credentials[1]}
    with requests.Session() as session:
        answers = [session.post(dev.base_url + LIST_PATH, data=form, timeout=10) for _ in range(3)]
    assert all(a.status_code == 200 and a.json()["success"] for a in answers)
    assert dev.count(LIST_PATH) == 3 and dev.connections() == 1
    post(LIST_PATH)  # a connection of its own
    assert dev.connections() == 2
    dev.reset()
    assert dev.connections() == 0


def test_a_refused_body_closes_its_connection(dev):
    with socket.create_connection(("127.0.0.1", dev.port), timeout=10) as client:
        client.sendall(f"POST {LIST_PATH} HTTP/1.1\r\nHost: x\r\nContent-Length: {1 << 30}\r\n\r\n".encode())
        reply = b""
        while chunk := client.recv(65536):  # the service closes: the unread body is no next request
            reply += chunk
    assert reply.startswith(b"HTTP/1.1 413")


def connection_threads():
    return {t for t in threading.enumerate() if "process_request_thread" in t.name}


def test_stop_closes_kept_alive_connections(credentials):
    service = DevService(*credentials).start()
    before = connection_threads()
    with requests.Session() as session:
        session.post(service.base_url + LIST_PATH, timeout=10)
        handlers = connection_threads() - before
        assert handlers and all(t.is_alive() for t in handlers), "the connection is kept for the next request"
        service.stop()
        for thread in handlers:
            thread.join(5)
        assert not any(t.is_alive() for t in handlers)
