"""The request function and the answer formatting, over real HTTP against the development
service."""
import datetime
import functools
import gc
import http.server
import inspect
import os
import pickle
import socket
import subprocess
import sys
import textwrap
import threading
import time
import types

import numpy as np
import pandas as pd
import pytest
import requests

import tarnic.data._core_ as core
from devservice.data import KOSPI_STOCKS, stock_list_rows
from tests.support.frames import object_labels
from tests.support.testenv import PACKAGE_PATH, ROOT, TEST_AUTH_KEY, TEST_CUST_ID

CODE_INFO = "/stock/m001/code_info"
FX = "/bond/m026/hist_info"


# ---- the function objects -------------------------------------------------------------

def test_call_api_introspection():
    sig = inspect.signature(core.call_api)
    assert str(sig) == (
        "(url: 'str', payload: 'Dict[str, str]' = {}, "
        "column_info: 'Optional[List[Tuple[str, str, Any]]]' = None, "
        "sort_key: 'Optional[Union[str, List[str]]]' = None, ascending: 'bool' = True, "
        "preprocessing_1: 'Optional[Callable]' = None, preprocessing_2: 'Optional[Callable]' = None)"
        " -> 'pd.DataFrame'")
    # the shared default mapping is the very object in __defaults__
    assert sig.parameters["payload"].default is core.call_api.__defaults__[0]
    assert core.call_api.__module__ == "tarnic.data._core_"
    assert core.call_api.__qualname__ == core.call_api.__name__ == "call_api"
    assert core.call_api.__globals__ is vars(core)
    assert core.call_api.__kwdefaults__ is None
    assert core.call_api.__code__.co_varnames[:2] == ("url", "payload")
    doc = core.call_api.__doc__
    assert doc.startswith("\n    ") and doc.endswith("\n    ") and "호출함수" in doc
    for text in ("세부 API 주소", "입력인수", "정렬 기준 컬럼 이름 문자열 또는 문자열 리스트",
                 "정렬 순서, True이면 상승", "1번 전처리", "2번 전처리", "데이터프레임"):
        assert text in doc


def test_format_columns_introspection_and_help(capsys):
    assert str(inspect.signature(core.format_columns)) == (
        "(df: 'pd.DataFrame', column_info: 'List[Tuple[str, str, Any]]', "
        "sort_key: 'Optional[Union[str, List[str]]]' = None, ascending: 'bool' = True, "
        "preprocessing_1: 'Optional[Callable]' = None, preprocessing_2: 'Optional[Callable]' = None)"
        " -> 'pd.DataFrame'")
    help(core.format_columns)
    out = capsys.readouterr().out
    assert "데이터프레임의 컬럼 이름과 데이터 타입을 변형" in out
    assert "format_columns(df:'pd.DataFrame'" in "".join(out.split())


def test_function_protocols():
    f = core.format_columns
    assert pickle.loads(pickle.dumps(f)) is f
    cached = functools.cache(f)
    assert cached.__wrapped__ is f and cached.__doc__ is f.__doc__ and cached.__name__ == "format_columns"

    class Holder:
        method = f

    bound = Holder().method
    assert bound.__func__ is f and bound.__self__.__class__ is Holder
    assert inspect.getfullargspec(f).args[:2] == ["df", "column_info"]
    f.tag = 1  # function attributes live in __dict__
    assert f.__dict__["tag"] == 1
    del f.tag


@pytest.mark.parametrize("args, message", [
    ((b"/a",), "Argument 'url' has incorrect type (expected str, got bytes)"),
    (("/a", None), "Argument 'payload' has incorrect type (expected dict, got NoneType)"),
    (("/a", {}, ()), "Argument 'column_info' has incorrect type (expected list, got tuple)"),
    # the first failing test in declared order wins
    ((1, None, ()), "Argument 'url' has incorrect type (expected str, got int)"),
])
def test_call_api_argument_errors(monkeypatch, args, message):
    monkeypatch.setattr(core, "get_api", lambda: pytest.fail("credentials fetched"))
    with pytest.raises(TypeError) as err:
        core.call_api(*args)
    assert str(err.value) == message


def test_call_api_refuses_dict_subclass_before_fetching(monkeypatch):
    class Payload(dict):
        pass

    monkeypatch.setattr(core, "get_api", lambda: pytest.fail("credentials fetched"))
    with pytest.raises(TypeError, match="expected dict, got Payload"):
        core.call_api("/a", Payload())


def test_format_columns_argument_errors():
    with pytest.raises(TypeError) as err:
        core.format_columns(pd.DataFrame(), None)
    assert str(err.value) == "Argument 'column_info' has incorrect type (expected list, got NoneType)"


def test_module_namespace():
    assert core.__all__ == ["call_api", "format_columns"]
    from collections import OrderedDict
    from urllib.parse import urljoin

    from pandas.api.types import is_datetime64_any_dtype, is_integer_dtype, is_string_dtype

    import tarnic.api
    expected = {"datetime": datetime, "OrderedDict": OrderedDict, "urljoin": urljoin, "pd": pd,
                "get_api": tarnic.api.get_api, "post": requests.post,
                "is_datetime64_any_dtype": is_datetime64_any_dtype, "is_integer_dtype": is_integer_dtype,
                "is_string_dtype": is_string_dtype}
    for name, obj in expected.items():
        assert getattr(core, name) is obj, name
    for name in ("Any", "Callable", "Dict", "List", "Optional", "Tuple", "Union"):
        assert hasattr(core, name)
    assert not hasattr(core, "__module_order__")


def run_python(code, **env):
    full_env = {k: v for k, v in os.environ.items() if not k.startswith("TARNIC_")}
    # the package the tests load, and the repository root for the development service
    full_env.update(env, PYTHONPATH=os.pathsep.join([str(PACKAGE_PATH), str(ROOT)]))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=full_env, timeout=60)


def test_import_silences_warnings_for_the_process():
    result = run_python("""
        import warnings
        warnings.warn("shown before")
        import tarnic.data._core_ as core
        warnings.warn("hidden after")
        print(warnings.filters[0][0], core.API_URL)
    """)
    assert "shown before" in result.stderr and "hidden after" not in result.stderr
    action, url = result.stdout.split()
    assert action == "ignore"
    assert url.startswith("https://") and url.endswith(".invalid")  # unconfigured: resolves nowhere


def test_unconfigured_service_is_named_before_any_lookup():
    result = run_python("""
        import socket
        looked_up = []
        socket.getaddrinfo = lambda *args, **kwargs: looked_up.append(args)
        import tarnic as tn
        import tarnic.data._core_ as core
        for call in (lambda: core.call_api("/stock/m001/code_info"), tn.symbol_stock):
            try:
                call()
            except RuntimeError as error:
                print(error)
        print(looked_up)
    """, TARNIC_CUST_ID="id", TARNIC_AUTH_KEY="key")
    message = ("API 서비스 주소 없음: 환경 변수 TARNIC_API_URL 을 설정하거나 "
               "tarnic.data._core_.API_URL 에 서비스 주소를 지정해야 함")
    assert result.stdout.splitlines() == [message, message, "[]"], result.stderr


@pytest.mark.parametrize("value, ok", [
    ("https://data.example.com", True),
    ("http://127.0.0.1:8080", True),
    ("http://[::1]:8080", True),
    ("https://data.example.com/", False),
    ("https://data.example.com/api", False),
    ("http://data.example.com", False),
    ("http://127.data.example.com", False),  # a name, not a loopback address
    ("ftp://data.example.com", False),
])
def test_service_url_setting(value, ok):
    result = run_python("import tarnic.data._core_ as c; print(c.API_URL)", TARNIC_API_URL=value)
    if ok:
        assert result.returncode == 0 and result.stdout.strip() == value
    else:
        assert result.returncode != 0 and "ValueError" in result.stderr


# ---- requests ---------------------------------------------------------------------------

def fields(svc, path):
    return [req.fields for req in svc.requests(path)]


def test_form_fields_and_order(svc):
    # without column_info: the answer's rows as they came, a frame of its fields (texts as objects)
    df = core.call_api(CODE_INFO)
    expected = object_labels(pd.DataFrame(stock_list_rows(KOSPI_STOCKS), dtype=object).astype({"F18070": "int64"}))
    pd.testing.assert_frame_equal(df, expected)
    assert fields(svc, CODE_INFO) == [[("cust_id", TEST_CUST_ID), ("auth_key", TEST_AUTH_KEY)]]

    payload = {"jcode": "USDKRW1M", "sdate": "20240102", "edate": "20240110"}
    core.call_api(FX, payload)
    assert [k for k, _ in fields(svc, FX)[0]] == ["cust_id", "auth_key", "jcode", "sdate", "edate"]

    svc.program(CODE_INFO, json={"success": True, "results": [{"A": 1}]}, times=1)
    core.call_api(CODE_INFO, {"auth_key": "caller", "dcnt": 30})
    assert fields(svc, CODE_INFO)[1] == [("cust_id", TEST_CUST_ID), ("auth_key", "caller"), ("dcnt", "30")]
    assert core.call_api.__defaults__[0] == {}


def test_base_url_with_path_keeps_only_the_host(svc, monkeypatch):
    monkeypatch.setattr(core, "API_URL", svc.base_url + "/some/prefix/")
    core.call_api(CODE_INFO)
    assert svc.count(CODE_INFO) == 1


@pytest.mark.parametrize("url", ["https://elsewhere.example/x", "//elsewhere.example/x", "stock/m001/code_info",
                                 "", "/\\elsewhere.example/x",
                                 # the URL parser drops tab, CR and LF: these would become //elsewhere...
                                 "/\t/elsewhere.example/x", "/\n/elsewhere.example/x", "/\r/elsewhere.example/x"])
def test_endpoint_must_be_a_path_on_the_service(svc, monkeypatch, url):
    monkeypatch.setattr(core, "get_api", lambda: pytest.fail("credentials fetched"))
    with pytest.raises(ValueError):
        core.call_api(url)
    assert svc.counts() == {}


@pytest.mark.parametrize("base", ["http://data.example.com", "http://127.data.example.com"])
def test_credentials_only_over_tls_or_loopback(monkeypatch, base):
    monkeypatch.setattr(core, "get_api", lambda: pytest.fail("credentials fetched"))
    monkeypatch.setattr(core, "API_URL", base)
    with pytest.raises(ValueError, match="https"):
        core.call_api(CODE_INFO)


@pytest.mark.parametrize("part", ["scheme", "hostname"])
def test_url_parts_that_are_no_text_are_refused(monkeypatch, part):
    import urllib.parse

    split = urllib.parse.urlsplit

    def odd_split(url):
        parts = split(url)
        fields = {name: getattr(parts, name) for name in ["scheme", "hostname", "username", "password"]}
        return types.SimpleNamespace(**{**fields, part: 1})

    monkeypatch.setattr(urllib.parse, "urlsplit", odd_split)
    monkeypatch.setattr(core, "API_URL", "http://localhost:1")
    monkeypatch.setattr(core, "get_api", lambda: pytest.fail("credentials fetched"))
    with pytest.raises(TypeError, match="^Expected str, got int$"):
        core.call_api(CODE_INFO)


@pytest.mark.parametrize("creds, error, message", [
    (("a", "b", "c"), ValueError, "too many values to unpack (expected 2)"),
    (("a",), ValueError, "need more than 1 value to unpack"),
    (iter(()), ValueError, "need more than 0 values to unpack"),
    (5, TypeError, None),
])
def test_get_api_must_give_two_values(svc, monkeypatch, creds, error, message):
    monkeypatch.setattr(core, "get_api", lambda: creds)
    with pytest.raises(error) as err:
        core.call_api(CODE_INFO)
    if message:
        assert str(err.value) == message
    assert svc.counts() == {}


def test_patched_post_is_used(svc, monkeypatch):
    seen = []

    def fake_post(url, data, **options):
        seen.append((url, list(data), options))
        return requests.post(url, data=data, **options)

    monkeypatch.setattr(core, "post", fake_post)
    core.call_api(CODE_INFO)
    assert seen == [(svc.base_url + CODE_INFO, ["cust_id", "auth_key"],
                     {"timeout": (core.CONNECT_TIMEOUT, core.READ_TIMEOUT), "allow_redirects": False,
                      "stream": True})]


@pytest.fixture
def loopback_service(monkeypatch):
    """Starts a loopback service whose answer to every POST is `answer(request)`: the status, the
    headers and the body; tarnic's requests go to it with made-up credentials."""
    servers = []

    def start(answer):
        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                status, headers, body = answer(self)
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        servers.append(server)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        monkeypatch.setattr(core, "API_URL", f"http://127.0.0.1:{server.server_port}")
        monkeypatch.setattr(core, "get_api", lambda: ("cid", "secret"))

    yield start
    for server in servers:
        server.shutdown()
        server.server_close()


JSON_TYPE = [("Content-Type", "application/json")]
ONE_ROW = b'{"success": true, "results": [{"A": 1}]}'


def test_redirect_is_not_followed_with_the_credentials(loopback_service):
    paths = []

    def answer(request):
        paths.append(request.path)
        if request.path == CODE_INFO:
            return 307, [("Location", "/collected")], b""
        return 200, JSON_TYPE, ONE_ROW

    loopback_service(answer)
    # the 307 answer itself is the answer, and not one with data
    with pytest.raises(requests.HTTPError, match="307") as err:
        core.call_api(CODE_INFO)
    assert err.value.response.status_code == 307
    assert paths == [CODE_INFO]


@pytest.mark.parametrize("program, error, args", [
    ({"json": {"success": False, "message": "권한 없음"}, "status": 500}, Exception, ("권한 없음",)),
    ({"json": {"success": False, "message": "권한 없음"}}, Exception, ("권한 없음",)),
    ({"json": {"success": 0}}, Exception, (None,)),
    ({"json": {"success": None, "message": "점검 중"}}, Exception, ("점검 중",)),
    ({"json": {"success": "", "results": [{"F16013": "a"}]}}, Exception, (None,)),
    ({"json": {"success": [], "message": "권한 없음"}, "status": 403}, Exception, ("권한 없음",)),
    ({"json": {"success": True, "results": []}}, ValueError, ("데이터 없음",)),
    ({"json": {"success": True, "results": [{}]}}, ValueError, ("데이터 없음",)),
])
def test_failures(svc, program, error, args):
    svc.program(CODE_INFO, **program)
    hook_calls = []
    with pytest.raises(error) as err:
        core.call_api(CODE_INFO, column_info=[("F16013", "SYMBOL", "string")],
                      preprocessing_1=hook_calls.append)
    assert type(err.value) is error and err.value.args == args
    assert hook_calls == []


MALFORMED = "서비스 응답 형식이 올바르지 않음: "


@pytest.mark.parametrize("program, what", [
    ({"json": [{"success": True, "results": [{"F16013": "a"}]}]}, "JSON 객체가 아님 (list)"),
    ({"body": "null"}, "JSON 객체가 아님 (NoneType)"),
    ({"json": {"message": "x"}}, "success 항목 없음"),
    ({"json": {"success": True}}, "results 항목 없음"),
    ({"json": {"success": True, "results": {"F16013": ["a"]}}}, "results가 배열이 아님 (dict)"),
    ({"json": {"success": True, "results": [{"F16013": "a"}, ["b"]]}}, "results의 행 1이 객체가 아님 (list)"),
    ({"json": {"success": True, "results": [{"F16013": "a", "X": 1}, {"X": 2}]}},
     "results의 행 1에 F16013 항목 없음 (SYMBOL 열)"),
    # `success` is the JSON value true, nothing else that is truthy
    ({"json": {"success": "false", "results": [{"F16013": "a"}]}}, "success가 불리언이 아님 (str)"),
    ({"json": {"success": 1, "results": [{"F16013": "a"}]}}, "success가 불리언이 아님 (int)"),
    ({"json": {"success": [False], "results": [{"F16013": "a"}]}}, "success가 불리언이 아님 (list)"),
    # the body must be UTF-8, in 2xx and outside; the offset counts the body's bytes
    ({"body": '{"success": true, "results": [{"F16013": "0059가"}]}'.encode("euc-kr")},
     "본문이 UTF-8이 아님 (바이트 위치 46)"),
    ({"body": '{"success": false, "message": "권한 없음"}'.encode("euc-kr"), "status": 403},
     "본문이 UTF-8이 아님 (바이트 위치 31)"),
    ({"body": '{"success": true, "results": [{"F16013": "가"}]}'.encode("utf-16")}, "본문이 UTF-8이 아님 (바이트 위치 0)"),
    ({"body": b"\xef\xbb\xbf" + '{"success": true, "results": [{"F16013": "가"}]}'.encode("cp949")},
     "본문이 UTF-8이 아님 (바이트 위치 45)"),
    ({"body": '{"success": true, "results": [{"F16013": "가"}]}'.encode()[:-6]}, "본문이 UTF-8이 아님 (바이트 위치 42)"),
    ({"body": b'{"success": true, "results": [{"F16013": "\xed\xa0\x80"}]}'}, "본문이 UTF-8이 아님 (바이트 위치 42)"),
])
def test_malformed_answers_are_refused(svc, program, what):
    svc.program(CODE_INFO, **program)
    hook_calls = []
    with pytest.raises(ValueError) as err:
        core.call_api(CODE_INFO, column_info=[("F16013", "SYMBOL", "string"), ("", "MARKET", "string")],
                      preprocessing_1=hook_calls.append)
    assert type(err.value) is ValueError and err.value.args == (MALFORMED + what,)
    assert hook_calls == []


def test_a_field_left_out_of_every_row_is_named_by_the_data_functions(lists):
    from tarnic.data.stock import daily

    rows = [{"F20044": 20240102 + day, "F16013": "005930", "F15009": 1, "F15010": 1, "F15011": 1, "F15015": 1,
             "F15007": 1, "F15006": 3} for day in range(2)]
    lists.program("/stock/m001/hist_info", json={"success": True, "results": rows}, times=1)
    with pytest.raises(ValueError) as err:
        daily.daily_stock("005930", "20240102", "20240103")
    assert err.value.args == (MALFORMED + "results의 행 0에 F15001 항목 없음 (CLOSE 열)",)


def test_raw_answer_frame_takes_the_rows_as_they_come(svc):
    svc.program(CODE_INFO, json={"success": True, "results": [{"A": 1}, {"B": 2}]}, times=1)
    df = core.call_api(CODE_INFO)
    assert list(df.columns) == ["A", "B"] and df.isna().sum().tolist() == [1, 1]


@pytest.mark.parametrize("name, value", [
    ("READ_TIMEOUT", float("inf")), ("READ_TIMEOUT", 1e308), ("READ_TIMEOUT", float("nan")), ("READ_TIMEOUT", 0),
    ("READ_TIMEOUT", -1.0), ("CONNECT_TIMEOUT", float("inf")),
])
def test_time_out_settings_out_of_range_are_refused(svc, monkeypatch, name, value):
    monkeypatch.setattr(core, name, value)
    monkeypatch.setattr(core, "get_api", lambda: pytest.fail("credentials fetched"))
    with pytest.raises(ValueError) as err:
        core.call_api(CODE_INFO)
    assert str(err.value) == (f"{name} 설정이 올바르지 않음: 0보다 크고 {threading.TIMEOUT_MAX} 이하인 초 수 "
                              f"또는 None 이어야 함 ({value!r})")
    assert svc.counts() == {}


@pytest.mark.parametrize("program", [
    {"json": {"success": True, "results": [{"F16013": "a"}]}, "status": 500},
    {"body": "<html>oops</html>", "status": 502},
    {"json": {"message": "없는 경로"}, "status": 404},
    {"json": [{"success": False}], "status": 503},
    {"json": {"success": "false", "message": "권한 없음"}, "status": 403},
])
def test_answer_outside_2xx_is_never_data(svc, program):
    svc.program(CODE_INFO, **program)
    with pytest.raises(requests.HTTPError, match=str(program["status"])) as err:
        core.call_api(CODE_INFO, column_info=[("F16013", "SYMBOL", "string")])
    assert err.value.response.status_code == program["status"]
    assert svc.count(CODE_INFO) == 1  # one POST per call, no retry


def test_non_json_body_and_time_out(svc, monkeypatch):
    svc.program(CODE_INFO, body="<html>oops</html>", times=1)
    with pytest.raises(requests.exceptions.JSONDecodeError):
        core.call_api(CODE_INFO)
    svc.program(CODE_INFO, delay=2.0, times=1)
    monkeypatch.setattr(core, "READ_TIMEOUT", 0.2)
    with pytest.raises(requests.exceptions.ReadTimeout):
        core.call_api(CODE_INFO)
    assert svc.count(CODE_INFO) == 2  # one POST per call, no retry


@pytest.mark.parametrize("body, outcome", [
    # a UTF-8 byte order mark is skipped
    (b"\xef\xbb\xbf" + '{"success": true, "results": [{"A": "가"}]}'.encode(), [{"A": "가"}]),
    # UTF-8 that is no JSON raises the JSON decoder's error with its text, positions in characters
    (b"<html>oops</html>", "Expecting value: line 1 column 1 (char 0)"),
    (b"", "Expecting value: line 1 column 1 (char 0)"),
    (b"\xef\xbb\xbf", "Expecting value: line 1 column 1 (char 0)"),
    ('{"success": true, "results": [{"A": "가"}]'.encode(), "Expecting ',' delimiter: line 1 column 42 (char 41)"),
    # UTF-16 without a byte order mark, of ASCII text only, is UTF-8 that is no JSON
    ('{"success": true}'.encode("utf-16-le"),
     "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"),
])
def test_body_is_read_as_utf8_json(svc, body, outcome):
    svc.program(CODE_INFO, body=body, times=1)
    if isinstance(outcome, list):
        assert core.call_api(CODE_INFO).to_dict("records") == outcome
        return
    with pytest.raises(requests.exceptions.JSONDecodeError) as err:
        core.call_api(CODE_INFO)
    assert str(err.value) == outcome


def test_read_time_out_bounds_the_whole_answer(svc, monkeypatch):
    answer = {"success": True, "results": [{"A": 1}]}  # 41 bytes
    monkeypatch.setattr(core, "READ_TIMEOUT", 5.0)
    svc.program(CODE_INFO, json=answer, trickle=0.01, times=1)
    assert core.call_api(CODE_INFO).to_dict("records") == [{"A": 1}]
    # each byte comes well within the time-out, the whole answer would take about 4 s
    monkeypatch.setattr(core, "READ_TIMEOUT", 0.5)
    svc.program(CODE_INFO, json=answer, trickle=0.1, times=1)
    started = time.monotonic()
    with pytest.raises(requests.exceptions.ReadTimeout):
        core.call_api(CODE_INFO)
    assert time.monotonic() - started < 2
    assert svc.count(CODE_INFO) == 2


@pytest.fixture
def trickling_service(monkeypatch):
    """A loopback service that sends its status line and headers one byte every 50 ms, for up to
    ten seconds; the counts of connections accepted and of those still sending."""
    listener = socket.create_server(("127.0.0.1", 0))
    state = {"accepted": 0, "sending": 0}
    head = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Padding: " + b"x" * 200 + b"\r\n\r\n"

    def answer(connection):
        with connection:
            connection.recv(65536)
            try:
                for byte in head:
                    connection.sendall(bytes([byte]))
                    time.sleep(0.05)
            except OSError:
                pass
            finally:
                state["sending"] -= 1

    def serve():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            state["accepted"] += 1
            state["sending"] += 1
            threading.Thread(target=answer, args=(connection,), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    monkeypatch.setattr(core, "API_URL", f"http://127.0.0.1:{listener.getsockname()[1]}")
    monkeypatch.setattr(core, "get_api", lambda: ("cid", "secret"))
    yield state
    listener.close()


def test_read_time_out_bounds_the_status_line_and_headers_too(trickling_service, monkeypatch):
    monkeypatch.setattr(core, "READ_TIMEOUT", 0.5)
    started = time.monotonic()
    with pytest.raises(requests.exceptions.ReadTimeout, match=r"READ_TIMEOUT\(0.5초\)"):
        core.call_api(CODE_INFO)
    assert time.monotonic() - started < 2
    # the connection was ended on the client's side: the service stops sending at once
    for _ in range(100):
        if trickling_service["sending"] == 0:
            break
        time.sleep(0.02)
    assert trickling_service == {"accepted": 1, "sending": 0}


def test_time_out_none_waits_without_limit(svc, monkeypatch):
    seen = []
    monkeypatch.setattr(core, "READ_TIMEOUT", None)
    monkeypatch.setattr(core, "post", lambda url, **kw: seen.append(kw["timeout"]) or requests.post(url, **kw))
    core.call_api(CODE_INFO)
    assert seen == [(core.CONNECT_TIMEOUT, None)]


# ---- connections ------------------------------------------------------------------------

def in_new_thread(fn):
    """`fn()` on a thread of its own (a thread that has made no request yet); its error is raised."""
    outcome = {}

    def run():
        try:
            outcome["value"] = fn()
        except BaseException as error:  # handed to the caller's thread
            outcome["error"] = error

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def answer_of(value):
    return {"success": True, "results": [{"A": value}]}


def test_each_call_its_own_connection_closed_when_done(svc):
    def five_calls():
        return [core.call_api(CODE_INFO, column_info=[("F16013", "SYMBOL", "string")]) for _ in range(5)]

    def all_closed():
        # The client closes each connection itself: the service sees every one of them end.
        for _ in range(200):
            if svc.open_connections() == 0:
                break
            time.sleep(0.01)
        return svc.open_connections() == 0

    frames = in_new_thread(five_calls)
    assert all(len(df) == len(frames[0]) > 0 for df in frames)
    assert svc.count(CODE_INFO) == 5 and svc.connections() == 5
    assert all_closed()
    # what the HTTP client lets go of may wait for the cycle collector, and the service's side
    # of a connection for its thread: both settle before the count and are asked until done
    descriptors = settled_descriptors()
    in_new_thread(five_calls)
    assert all_closed()
    for _ in range(100):
        gc.collect()
        if set(open_descriptors()) <= set(descriptors):
            break
        time.sleep(0.02)
    assert set(open_descriptors()) <= set(descriptors), "nothing of a call stays open"
    if sys.platform == "linux":
        assert thread_names().count("tarnic-deadline") == 1, "one watchdog for every call"
        assert "tarnic-deadline" not in [thread.name for thread in threading.enumerate()], "no Python thread"


def open_descriptors():
    return sorted(os.listdir("/proc/self/fd")) if os.path.isdir("/proc/self/fd") else []


def settled_descriptors():
    """The open descriptors once what earlier calls let go of is closed: the same listing twice in
    a row, the cycle collector run between."""
    listing = open_descriptors()
    for _ in range(50):
        gc.collect()
        time.sleep(0.02)
        again = open_descriptors()
        if again == listing:
            break
        listing = again
    return listing


def thread_names():
    """The names of all the process's threads, the native ones included (Linux); a thread that
    ends while they are read is left out."""
    names = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as f:
                names.append(f.read().strip())
        except (FileNotFoundError, ProcessLookupError):
            pass
    return names


@pytest.mark.parametrize("failure, error", [
    ({"json": {"success": True, "results": [{"A": "refused"}]}, "status": 500}, requests.HTTPError),
    ({"body": "<html>oops</html>"}, requests.exceptions.JSONDecodeError),
    ({"json": {"success": True, "results": [["malformed"]]}}, ValueError),
    ({"json": answer_of("late"), "delay": 0.6}, requests.exceptions.ReadTimeout),
    ({"json": answer_of("late"), "trickle": 0.05}, requests.exceptions.ReadTimeout),
])
def test_a_failed_answer_does_not_reach_the_next_call(svc, monkeypatch, failure, error):
    def calls():
        core.call_api(CODE_INFO)
        svc.program(CODE_INFO, times=1, **failure)
        with monkeypatch.context() as patch:
            if error is requests.exceptions.ReadTimeout:
                patch.setattr(core, "READ_TIMEOUT", 0.3)
            with pytest.raises(error):
                core.call_api(CODE_INFO)
        svc.program(CODE_INFO, json=answer_of("next"), times=1)
        first = core.call_api(CODE_INFO)
        time.sleep(0.7)  # the late answer has been sent by now, to whatever connection it had
        svc.program(CODE_INFO, json=answer_of("after"), times=1)
        return first, core.call_api(CODE_INFO)

    first, second = in_new_thread(calls)
    assert first.to_dict("records") == [{"A": "next"}] and second.to_dict("records") == [{"A": "after"}]
    assert svc.count(CODE_INFO) == 4


def test_no_cookie_is_kept_between_calls(loopback_service):
    cookies = []

    def answer(request):
        cookies.append(request.headers.get("Cookie"))
        return 200, [("Set-Cookie", f"visit={len(cookies)}; Path=/"), *JSON_TYPE], ONE_ROW

    loopback_service(answer)
    for _ in range(3):
        core.call_api(CODE_INFO)
    assert cookies == [None, None, None]


def test_a_forked_child_calls_with_a_watchdog_of_its_own():
    result = run_python(f"""
        import os
        from devservice import DevService
        import tarnic.data._core_ as core
        with DevService("{TEST_CUST_ID}", "{TEST_AUTH_KEY}") as svc:
            core.API_URL = svc.base_url
            core.call_api("{CODE_INFO}")
            pid = os.fork()
            if pid == 0:
                try:
                    core.call_api("{CODE_INFO}")
                finally:
                    os._exit(0)
            os.waitpid(pid, 0)
            core.call_api("{CODE_INFO}")
            print(svc.count("{CODE_INFO}"), svc.connections())
    """, TARNIC_CUST_ID=TEST_CUST_ID, TARNIC_AUTH_KEY=TEST_AUTH_KEY)
    assert result.stdout.split() == ["3", "3"], result.stderr


def test_any_2xx_answer_is_data_and_raw_frame_ignores_sort(svc):
    rows = [{"F16013": "b", "X": 2}, {"F16013": "a", "X": 1}]
    svc.program(CODE_INFO, json={"success": True, "results": rows}, status=203)
    df = core.call_api(CODE_INFO, sort_key="F16013")
    assert list(df.columns) == ["F16013", "X"] and list(df["F16013"]) == ["b", "a"]
    df = core.call_api(CODE_INFO, column_info=[("F16013", "SYMBOL", "string")], sort_key="SYMBOL")
    assert list(df["SYMBOL"]) == ["a", "b"]


# ---- formatting -------------------------------------------------------------------------

DT = datetime.datetime
TM = datetime.time


@pytest.mark.parametrize("date, stamp", [(20230102, 905123400 // 100), ("20230102", "9051234")])
def test_worked_row(date, stamp):
    raw = pd.DataFrame({"D": [date], "T": [stamp]})
    out = core.format_columns(raw, [("D", "DATE", DT), ("T", "DATETIME", DT), ("", "TIME", TM)])
    assert out.loc[0, "DATE"] == pd.Timestamp("2023-01-02")
    assert out.loc[0, "DATETIME"] == pd.Timestamp("2023-01-02 09:05:12")
    assert out.loc[0, "TIME"] == TM(9, 5, 12)
    assert str(out["DATE"].dtype) == str(out["DATETIME"].dtype) == "datetime64[ns]"


def dates_and_times_by_text(dates, stamps):
    """The DATE and DATETIME rules as written: the numbers turned into text and parsed back, in
    datetime64[ns] (pandas 3 parses these texts to microseconds)."""
    dates, stamps = pd.Series(dates), pd.Series(stamps)
    date_text = pd.to_datetime(dates.astype(str)).dt.strftime("%Y%m%d")
    time_text = (stamps // 100).astype(str).str.pad(6, fillchar="0")
    return (pd.to_datetime(dates.astype(str)).dt.as_unit("ns"),
            pd.to_datetime(date_text + time_text, format="%Y%m%d%H%M%S").dt.as_unit("ns"))


def dates_out_of_range(column):
    return f"{column} 열의 날짜가 datetime64[ns]의 범위(1677-09-21 ~ 2262-04-11)를 벗어남"


def outcome(fn):
    try:
        return fn()
    except Exception as error:  # the rules' own errors, compared by type and text
        return type(error), str(error)


@pytest.mark.parametrize("dates, stamps", [
    ([20230102, 20240229, 20231231, 20230102], [905123400 // 100, 0, 23595999, 15300099]),
    ([19000101, 22001231], [9000000, 9000000]),
    ([18991231, 22010101], [9000000, 9000000]),  # outside the years computed directly
    ([20230102, 20230230], [9000000, 9000000]),  # no such day
    ([20230102, 20230102], [9000000, 24000000]),  # no such hour
    ([20230102, 20230102], [9000000, 9600000]),  # no such minute
    ([20230102, 20230102], [9000000, 9006000]),  # second 60
    ([20230102, 20230102], [9000000, -100]),
    ([20230102, 20230102], [9000000, 100000000]),  # seven digits before the hundredths
    ([20230102, 99999999], [9000000, 9000000]),
])
def test_dates_and_times_from_numbers_are_those_of_the_text_rules(dates, stamps):
    raw = pd.DataFrame({"T": stamps, "D": dates})
    expected = outcome(lambda: dates_and_times_by_text(dates, stamps))
    got = outcome(lambda: core.format_columns(raw, [("T", "DATETIME", DT), ("D", "DATE", DT)]))
    if isinstance(expected[0], type):
        assert got == expected
    else:
        pd.testing.assert_series_equal(got["DATE"], expected[0], check_names=False)
        pd.testing.assert_series_equal(got["DATETIME"], expected[1], check_names=False)
    # a DATE column alone
    expected = outcome(lambda: pd.to_datetime(pd.Series(dates).astype(str)).dt.as_unit("ns"))
    got = outcome(lambda: core.format_columns(raw, [("D", "DATE", DT)]))
    if isinstance(expected[0], type):
        assert got == expected
    else:
        pd.testing.assert_series_equal(got["DATE"], expected, check_names=False)


def test_datetime_first_then_date_keeps_dates():
    raw = pd.DataFrame({"D": ["20230102"], "T": [9051234]})
    out = core.format_columns(raw, [("T", "DATETIME", DT), ("D", "DATE", DT), ("", "TIME", TM)])
    assert list(out.columns) == ["DATETIME", "DATE", "TIME"]
    assert out.loc[0, "DATE"] == pd.Timestamp("2023-01-02")
    assert out.loc[0, "DATETIME"] == pd.Timestamp("2023-01-02 09:05:12")


@pytest.mark.parametrize("stamp", [9051234, "9051234"])
def test_datetime_without_date_uses_the_default_day(stamp):
    out = core.format_columns(pd.DataFrame({"T": [stamp]}), [("T", "DATETIME", DT)])
    assert out.loc[0, "DATETIME"] == pd.Timestamp("1900-01-01 09:05:12")


def test_date_time_classes_come_from_the_module_name(monkeypatch):
    class Stamp:
        pass

    class Clock:
        pass

    monkeypatch.setattr(core, "datetime", types.SimpleNamespace(datetime=Stamp, time=Clock))
    raw = pd.DataFrame({"D": [20230102], "T": [9051234]})
    out = core.format_columns(raw, [("D", "DATE", Stamp), ("T", "DATETIME", Stamp), ("", "TIME", Clock)])
    assert out.loc[0, "DATETIME"] == pd.Timestamp("2023-01-02 09:05:12") and out.loc[0, "TIME"] == TM(9, 5, 12)


def test_object_column_of_integers_is_read_as_digits():
    raw = pd.DataFrame({"D": pd.Series([20230102, 20240229], dtype=object)})
    out = core.format_columns(raw, [("D", "DATE", DT)])
    assert list(out["DATE"]) == [pd.Timestamp("2023-01-02"), pd.Timestamp("2024-02-29")]


def text_dtypes():
    """The dtypes of text columns: object, the string dtype, and pandas 3's str dtype, which
    pandas 2.3 has too."""
    try:
        return [object, "string", pd.StringDtype("python", na_value=np.nan)]
    except TypeError:  # pandas 2.2
        return [object, "string"]


def datetimes(texts, unit):
    """A column of numpy's datetime64 of `unit` (pandas keeps s, ms and us as they are)."""
    return pd.Series(np.array(texts, dtype=f"datetime64[{unit}]"))


@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
def test_dates_of_any_unit_are_the_same_instants_in_nanoseconds(unit):
    texts = ["1677-09-22", "2262-04-11T00:00:00", "NaT", "2023-01-02T09:05:12"]
    if unit != "s":
        texts.append("2023-01-02T09:05:12.001")
    dates = datetimes(texts, unit)
    out = core.format_columns(pd.DataFrame({"D": dates}), [("D", "DATE", DT)])
    pd.testing.assert_series_equal(out["DATE"], datetimes(texts, "ns"), check_names=False)
    # the DATETIME rule takes the days of such a DATE column
    raw = pd.DataFrame({"T": [9051234], "D": datetimes(["2023-01-02"], unit)})
    out = core.format_columns(raw, [("T", "DATETIME", DT), ("D", "DATE", DT), ("", "TIME", TM)])
    assert out.dtypes.astype(str).tolist() == ["datetime64[ns]", "datetime64[ns]", "object"]
    assert out.loc[0, "DATETIME"] == pd.Timestamp("2023-01-02 09:05:12") and out.loc[0, "TIME"] == TM(9, 5, 12)


@pytest.mark.parametrize("dtype", text_dtypes())
def test_text_columns_of_any_text_dtype_are_read_as_texts(dtype):
    raw = pd.DataFrame({"D": pd.array(["20230102", "20240229"], dtype=dtype),
                        "T": pd.array(["9051234", "15300099"], dtype=dtype),
                        "S": pd.array(["005930", None], dtype=dtype)})
    out = core.format_columns(raw, [("T", "DATETIME", DT), ("D", "DATE", DT), ("S", "SYMBOL", "string")])
    assert out["DATE"].tolist() == [pd.Timestamp("2023-01-02"), pd.Timestamp("2024-02-29")]
    assert out["DATETIME"].tolist() == [pd.Timestamp("2023-01-02 09:05:12"), pd.Timestamp("2024-02-29 15:30:00")]
    assert out.dtypes.astype(str).tolist() == ["datetime64[ns]", "datetime64[ns]", "string"]
    assert out["SYMBOL"].dtype == pd.StringDtype("python") and out["SYMBOL"].tolist() == ["005930", pd.NA]
    assert out.columns.dtype == object


SEOUL_DAYS = pd.Series(pd.DatetimeIndex(["2023-01-02", "2023-01-03"]).tz_localize("Asia/Seoul"))


def pyarrow_days(arrow_type):
    pytest.importorskip("pyarrow")
    return SEOUL_DAYS.astype(f"{arrow_type}[pyarrow]")


@pytest.mark.parametrize("raw, info", [
    (lambda: pd.DataFrame({"D": SEOUL_DAYS}), [("D", "DATE", DT)]),
    (lambda: pd.DataFrame({"D": SEOUL_DAYS.dt.as_unit("s")}), [("D", "DATE", DT)]),
    (lambda: pd.DataFrame({"D": SEOUL_DAYS.dt.tz_convert("UTC")}), [("D", "DATE", DT)]),
    (lambda: pd.DataFrame({"D": ["2023-01-02T00:00+09:00", "2023-01-03T00:00+09:00"]}), [("D", "DATE", DT)]),
    (lambda: pd.DataFrame({"D": pyarrow_days("timestamp[ns, tz=Asia/Seoul]")}), [("D", "DATE", DT)]),
    # the DATETIME rule reads the days of DATE, whether or not DATE is typed, and in either order
    (lambda: pd.DataFrame({"T": [9051234] * 2, "D": SEOUL_DAYS}), [("T", "DATETIME", DT), ("D", "DATE", DT)]),
    (lambda: pd.DataFrame({"T": [9051234] * 2, "DATE": SEOUL_DAYS}), [("T", "DATETIME", DT)]),
    (lambda: pd.DataFrame({"T": [9051234] * 2, "DATE": ["2023-01-02T00:00+09:00"] * 2}), [("T", "DATETIME", DT)]),
])
def test_dates_in_a_time_zone_are_refused(raw, info):
    # a date in a time zone is an instant, no day: its day depends on the zone it is read in
    with pytest.raises(ValueError) as err:
        core.format_columns(raw(), info)
    assert type(err.value) is ValueError and str(err.value) == "DATE 열의 날짜에 시간대 포함"


def str_dtype():
    """pandas 3's str dtype (pandas 2.3 has it too); None where this pandas has none."""
    try:
        return pd.StringDtype("python", na_value=np.nan)
    except TypeError:  # pandas 2.2
        return None


# Columns typed str, and what pandas 2 makes of them: texts in the object dtype, a missing value
# written as str() writes it. The texts of the service's answers come in the object dtype (None
# for null) or, built the pandas 3 way, in its str dtype (NaN for null), which stands for the same.
@pytest.mark.parametrize("values, dtype, texts", [
    (["a", None, "c"], object, ["a", "None", "c"]),
    (["a", None, "c"], "str dtype", ["a", "None", "c"]),
    (["a", np.nan, pd.NA, 7, 2.5], object, ["a", "nan", "<NA>", "7", "2.5"]),
    (["a", None], "string", ["a", "<NA>"]),
    ([1.5, np.nan], "float64", ["1.5", "nan"]),
    ([1, None], "Int64", ["1", "<NA>"]),
    ([3, 4], "int64", ["3", "4"]),
    (["2023-01-02 09:05", None], "datetime64[ns]", ["2023-01-02 09:05:00", "NaT"]),
])
def test_str_columns_are_those_of_pandas_2(values, dtype, texts):
    if dtype == "str dtype":
        dtype = str_dtype()
        if dtype is None:
            pytest.skip("pandas 2.2 has no str dtype")
    raw = pd.DataFrame({"N": pd.Series(values, dtype=dtype), "K": range(len(values))})
    for kind in (str, "str"):
        out = core.format_columns(raw, [("K", "KEY", np.int64), ("N", "NAME", kind), ("", "EMPTY", kind)])
        assert out.dtypes.astype(str).tolist() == ["int64", "object", "object"]
        assert [type(v) for v in out["NAME"]] == [str] * len(texts)
        assert out["NAME"].tolist() == texts and out["EMPTY"].tolist() == ["None"] * len(texts)


@pytest.mark.parametrize("dtype", [object, "str dtype"])
def test_object_columns_of_texts_hold_none_for_missing(dtype):
    if dtype == "str dtype":
        dtype = str_dtype()
        if dtype is None:
            pytest.skip("pandas 2.2 has no str dtype")
    raw = pd.DataFrame({"N": pd.Series(["a", None, "c"], dtype=dtype)})
    for kind in (object, "object"):
        out = core.format_columns(raw, [("N", "NAME", kind)])
        assert out["NAME"].dtype == object and out["NAME"].tolist() == ["a", None, "c"]


@pytest.mark.parametrize("raw, info, column", [
    # numbers and texts of days before and after what datetime64[ns] holds
    (pd.DataFrame({"D": [20230102, 16770101]}), [("D", "DATE", DT)], "DATE"),
    (pd.DataFrame({"D": ["2023-01-02", "2262-04-12"]}), [("D", "DATE", DT)], "DATE"),
    (pd.DataFrame({"T": [9000000, 9000000], "D": [20230102, 16770101]}), [("T", "DATETIME", DT), ("D", "DATE", DT)],
     "DATE"),
    # datetimes of a coarser unit
    (pd.DataFrame({"D": datetimes(["2023-01-02", "1500-01-01"], "s")}), [("D", "DATE", DT)], "DATE"),
    (pd.DataFrame({"D": datetimes(["2300-01-01"], "us")}), [("D", "DATE", DT)], "DATE"),
    (pd.DataFrame({"T": [9000000], "D": datetimes(["3000-01-01"], "ms")}), [("T", "DATETIME", DT), ("D", "DATE", DT)],
     "DATE"),
])
def test_dates_outside_nanoseconds_are_refused(raw, info, column):
    with pytest.raises(ValueError) as err:
        core.format_columns(raw, info)
    assert type(err.value) is ValueError and str(err.value) == dates_out_of_range(column)
    assert isinstance(err.value.__cause__, pd.errors.OutOfBoundsDatetime)


@pytest.mark.parametrize("raw, info, message", [
    (pd.DataFrame({"D": [20230102.0, np.nan], "T": [9051234, 9051234]}),
     [("D", "DATE_X", np.float64), ("T", "DATETIME", DT)], None),
    (pd.DataFrame({"D": [20230102.0, np.nan], "T": [9051234, 9051234]}),
     [("D", "DATE", np.float64), ("T", "DATETIME", DT)], "DATETIME 열을 처리할 수 없음."),
    (pd.DataFrame({"T": [9051234]}), [("", "TIME", TM), ("T", "DATETIME", DT)], "TIME 열을 처리할 수 없음."),
    (pd.DataFrame({"T": [9051234]}), [("T", "STAMP", DT)], "datetime 형식의 열이름은 DATE 또는 DATETIME 이어야만 함."),
    (pd.DataFrame({"T": [9051234]}), [("T", "DATETIME", DT), ("", "CLOCK", TM)],
     "time 형식의 열이름은 TIME 이어야만 함."),
])
def test_date_time_rule_refusals(raw, info, message):
    if message is None:  # DATETIME without DATE is fine
        core.format_columns(raw, info)
        return
    with pytest.raises(Exception) as err:
        core.format_columns(raw, info)
    assert type(err.value) is Exception and err.value.args == (message,)


def test_general_conversion_selection_and_order():
    raw = pd.DataFrame({"A": ["x", None, "z"], "B": [3, 1, 2], "C": [1.5, 2.5, 3.5], "EXTRA": [0, 0, 0]})
    before = raw.copy()
    info = [("B", "NUM", np.int64), ("A", "TEXT", "string"), ("", "FILL", "string"), ("", "RATE", np.float64),
            ("MISSING", "LATE", np.float64), ("C", "NUM2", np.float64), ("C", "NUM2", np.int64)]
    out = core.format_columns(raw, info, sort_key="NUM", ascending=False)
    assert list(out.columns) == ["NUM", "TEXT", "FILL", "RATE", "LATE", "NUM2", "NUM2"] or \
        list(out.columns)[:6] == ["NUM", "TEXT", "FILL", "RATE", "LATE", "NUM2"]
    assert list(out["NUM"]) == [3, 2, 1] and list(out.index) == [0, 1, 2]
    assert out["TEXT"].dtype == "string" and out["TEXT"].isna().tolist() == [False, False, True]
    assert out["FILL"].isna().all() and out["RATE"].isna().all() and out["LATE"].isna().all()
    pd.testing.assert_frame_equal(raw, before)


def test_empty_column_entry_of_int_fails_in_conversion():
    with pytest.raises((TypeError, ValueError)):
        core.format_columns(pd.DataFrame({"A": [1]}), [("", "N", np.int64)])


@pytest.mark.parametrize("entry, message", [
    (("A", "X", "string", 1), "too many values to unpack (expected 3)"),
    (("A", "X"), "need more than 2 values to unpack"),
    (iter(["A"]), "need more than 1 value to unpack"),
])
def test_entries_must_have_three_items(entry, message):
    raw = pd.DataFrame({"A": [1]})
    with pytest.raises(ValueError) as err:
        core.format_columns(raw, [("A", "A", np.int64), entry])
    assert str(err.value) == message


def test_empty_list_and_hooks():
    raw = pd.DataFrame({"A": [2, 1], "B": ["x", "y"]})
    assert core.format_columns(raw, []).shape == (2, 0)
    seen = {}

    def first(df):
        seen["first"] = list(df.columns)
        df["T"] = df["T"].str.upper()

    def second(df):
        seen["second"] = list(df.columns)

    out = core.format_columns(raw, [("A", "N", np.int64), ("B", "T", "string"), ("", "E", "string")],
                              preprocessing_1=first, preprocessing_2=second)
    assert seen == {"first": ["N", "T"], "second": ["N", "T", "E"]}
    assert list(out["T"]) == ["X", "Y"] and list(raw["B"]) == ["x", "y"]


# ---- integer columns of every endpoint ------------------------------------------------------

def every_data_function():
    from tarnic.data.ficc import daily as fx
    from tarnic.data.stock import daily, intra, rank, symbol

    symbol.symbol_stock()
    symbol.symbol_index()
    daily.daily_stock("005930", "20240102", "20240110")
    fx.daily_fx_swap("USDKRW1M", "20240102", "20240110")
    rank.rank_stocks()
    rank.rank_broker_stocks("20240102", "20240131")
    rank.rank_block_stocks("20240102", "20240131")
    rank.rank_short_stocks("20240102", "20240131")
    rank.rank_investor_stocks()
    rank.rank_investor_stocks("20240102", "20240131")
    intra.quote_stock("005930")
    intra.trade_stock("035720", 5)
    intra.intra_stock("005930", interval="10S")
    intra.intra_stock("035720", "20240102")
    intra.intra_kosdaq_index("2001", "10S")


@pytest.fixture(scope="module")
def integer_columns(service):
    """(raw answer rows, column table, integer column) of every integer column that a data
    function formats, each table once."""
    from tests.data.conftest import clear_list_memos

    seen = {}
    real = core.format_columns

    def recording(df, column_info, **kwargs):
        seen.setdefault(repr(column_info), (df.head(3).to_dict("records"), column_info))
        return real(df, column_info, **kwargs)

    clear_list_memos()
    core.format_columns = recording
    try:
        every_data_function()
    finally:
        core.format_columns = real
        clear_list_memos()
    return [(rows, info, i) for rows, info in seen.values() for i, (code, _, kind) in enumerate(info)
            if code and kind is np.int64]


OUT_OF_INT64 = (2**63, 2**64 - 1, -2**63 - 1, 2**70, 1e300, -1e19)


def test_every_integer_column_refuses_numbers_that_would_wrap(integer_columns):
    assert len(integer_columns) > 150  # every table took part
    for n, (rows, column_info, i) in enumerate(integer_columns):
        code, column, _ = column_info[i]
        value = OUT_OF_INT64[n % len(OUT_OF_INT64)]
        bad = [dict(row) for row in rows]
        bad[0][code] = value
        with pytest.raises(ValueError) as err:
            core.format_columns(pd.DataFrame(bad), column_info)
        assert str(err.value) == f"서비스 응답의 {code} 값이 {column} 열(int64)의 범위를 벗어남: {value}"


def test_integer_columns_keep_converting_what_fits(integer_columns):
    tables = {}
    for rows, column_info, i in integer_columns:
        tables.setdefault(id(column_info), (rows, column_info, []))[2].append(column_info[i][0])
    for rows, column_info, codes in tables.values():
        expected = core.format_columns(pd.DataFrame(rows), column_info)
        # whole numbers that come as floats, and the ends of the range
        as_floats = [dict(row) | {code: float(row[code]) for code in codes} for row in rows]
        pd.testing.assert_frame_equal(core.format_columns(pd.DataFrame(as_floats), column_info), expected)
        for value in (2**63 - 1, -2**63):
            edge = [dict(row) | {code: value for code in codes} for row in rows]
            out = core.format_columns(pd.DataFrame(edge), column_info)
            names = [name for code, name, kind in column_info if code in codes]
            assert (out[names] == value).all().all()


def objects(*values):
    """An object array holding `values` as they are (numpy's scalars stay numpy's)."""
    array = np.empty(len(values), dtype=object)
    array[:] = values
    return array


@pytest.mark.parametrize("values, kind, expected", [
    ([300, -1], np.int16, [300, -1]),
    ([255, 0.9], np.uint8, [255, 0]),      # astype's truncation is kept
    ([256, 1], np.uint8, 256),
    ([-1, 1], np.uint64, -1),
    ([-0.5, 1], np.uint64, ValueError),  # pandas refuses negative floats for unsigned itself
    ([2**64 - 1], np.uint64, [2**64 - 1]),
    ([128.0], np.int8, 128.0),
    ([2**64], np.uint64, 2**64),
    ([1, "x"], np.int64, ValueError),      # astype's own errors stay
    ([1.0, np.nan], np.int64, ValueError),
    ([1.0, np.inf], np.int64, ValueError),
    ([2**63], "Int64", TypeError),         # pandas' own dtypes refuse by themselves
    # numpy's numbers in an object column are held to the ranges as Python's are
    (objects(np.int64(-5), 1), np.uint64, -5),
    (objects(np.uint64(2**64 - 1)), np.int64, 2**64 - 1),
    (objects(np.int8(-1)), np.uint8, -1),
    (objects(np.uint16(300)), np.uint8, 300),
    (objects(np.float32(1e30)), np.int64, "1e+30"),
    (objects(np.float16(300)), np.int8, "300.0"),
    (objects(np.float32(-1.5)), np.uint8, "-1.5"),
    (objects(np.uint64(2**64 - 1), np.uint8(0), True), np.uint64, [2**64 - 1, 0, 1]),
    (objects(np.int64(-2**63), np.float32(2.5), np.True_), np.int64, [-2**63, 2, 1]),
    (objects(np.int16(-128), np.float16(127.5)), np.int8, [-128, 127]),
])
def test_integer_range_of_each_dtype(values, kind, expected):
    raw = pd.DataFrame({"A": values})
    if isinstance(expected, list):
        assert core.format_columns(raw, [("A", "N", kind)])["N"].tolist() == expected
        return
    if isinstance(expected, type):
        with pytest.raises(expected) as err:
            core.format_columns(raw, [("A", "N", kind)])
        assert "범위를 벗어남" not in str(err.value)
        return
    with pytest.raises(ValueError) as err:
        core.format_columns(raw, [("A", "N", kind)])
    assert str(err.value) == f"서비스 응답의 A 값이 N 열({np.dtype(kind).name})의 범위를 벗어남: {expected}"


# ---- frames and answers whose code changes what the reading relies on ----

def test_a_date_column_longer_than_its_values_is_refused():
    class Claiming(pd.Series):
        def __len__(self):
            return 1000

    class Frame(pd.DataFrame):
        @property
        def _constructor(self):
            return Frame

        def __getitem__(self, key):
            column = super().__getitem__(key)
            return Claiming(column) if key == "DATE" else column

    with pytest.raises(ValueError, match="column 'DATE' holds 2 values where the frame has 1000 rows"):
        core.format_columns(Frame({"F1": [20240102, 20240103]}), [("F1", "DATE", datetime.datetime)])


# An answer of one row served on the loopback; the child reads it with `json` in place of the
# JSON reader of requests (`loads` below), under Python's debug allocator, which makes a freed
# object's memory unusable.
LOOPBACK_CALL = """
    import gc, http.server, sys, threading, types
    import requests.compat
    import tarnic.data._core_ as core

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length") or 0))
            body = b'{"success": true, "results": [{"F1": 1}]}'
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    core.API_URL = f"http://127.0.0.1:{server.server_port}"
    core.get_api = lambda: ("cid", "secret")
"""

# A row's key that hashes as a field's code and, compared by the field check, empties the rows.
ROW_TAKEN_AWAY = """
    results = []

    class Key:
        def __hash__(self):
            return hash("F1")
        def __eq__(self, other):
            if sys._getframe(1).f_code.co_filename == "<string>":
                results.clear()
            return True

    def loads(text):
        results.append({Key(): 1, "F2": 2})
        return {"success": True, "results": results}

    requests.compat.json = types.SimpleNamespace(loads=loads)
    frame = core.call_api("/stock/m001/code_info", column_info=[("F1", "A", "int64"), ("F2", "B", "int64")])
    print(type(frame).__name__)
"""

# A frame whose list of dtypes shrinks while the dtypes are tested.
DTYPES_TAKEN_AWAY = """
    MARK = object()

    class Shrinking(type):
        def __instancecheck__(cls, obj):
            for o in gc.get_objects():
                if type(o) is list and o and o[0] is MARK:
                    del o[1:]
            return False

    class StringDtype(metaclass=Shrinking):
        pass

    class Seq:
        def __init__(self, items):
            self.items = items
        def tolist(self):
            return list(self.items)

    class Frame:
        columns = Seq(["a"] * 4096)
        dtypes = Seq([MARK] + [object()] * 4095)

    core.pd = types.SimpleNamespace(DataFrame=lambda *a, **k: Frame(), StringDtype=StringDtype)
    try:
        core.call_api("/stock/m001/code_info")
    except ValueError as error:
        print(error)
"""


@pytest.mark.parametrize("script, printed", [
    (ROW_TAKEN_AWAY, "DataFrame"),
    (DTYPES_TAKEN_AWAY, "a frame of 4096 columns has 1 dtypes"),
], ids=["a row taken away", "dtypes taken away"])
def test_answers_changed_while_they_are_read(script, printed):
    result = run_python(LOOPBACK_CALL + script, PYTHONMALLOC="malloc_debug")
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == printed
