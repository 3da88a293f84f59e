"""Loopback HTTP server of the development market data service, programmable per test."""

from __future__ import annotations

import json as jsonlib
import socket
import sys
import threading
import traceback
from dataclasses import dataclass
from email.message import Message
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Any
from urllib.parse import parse_qsl, urlsplit

from .data import sample_data
from .endpoints import ServiceProtocol, failure

HOST = "127.0.0.1"
CONTROL_PREFIX = "/_control/"
MAX_BODY = 1 << 20  # forms of the service are tiny; refuse anything absurd
JSON_TYPE = "application/json; charset=utf-8"
TEXT_TYPE = "text/plain; charset=utf-8"


@dataclass(frozen=True)
class RecordedRequest:
    """One request as received: `fields` holds the decoded form pairs in the order sent."""

    method: str
    path: str
    fields: list[tuple[str, str]]
    headers: Message
    body: bytes


@dataclass(frozen=True)
class Reply:
    status: int
    content_type: str
    body: bytes
    delay: float = 0.0
    trickle: float = 0.0  # seconds between the body's bytes; 0: the body in one piece


@dataclass
class _Program:
    status: int
    delay: float
    trickle: float
    remaining: int | None  # None: until reset
    content: tuple[str, bytes] | None  # content type and body; None: the data set answers


def encode_json(answer: Any) -> bytes:
    return jsonlib.dumps(answer, ensure_ascii=False).encode()


def json_reply(status: int, answer: Any) -> Reply:
    return Reply(status, JSON_TYPE, encode_json(answer))


class DevService:
    """The development market data service on 127.0.0.1, run on a background thread.

    Answers the service protocol from the sample data set unless a test has
    programmed other answers for a path, and records every request it gets.
    """

    def __init__(self, cust_id: str, auth_key: str, *, port: int = 0, log_requests: bool = False) -> None:
        self._protocol = ServiceProtocol(sample_data(), cust_id, auth_key)
        self._port = port
        self.log_requests = log_requests
        self._lock = threading.Lock()
        self._programs: dict[str, list[_Program]] = {}
        self._received: dict[str, list[RecordedRequest]] = {}
        self._connections = 0
        self._stopping = threading.Event()
        self._server: _Server | None = None
        self._thread: threading.Thread | None = None

    # --- lifecycle --------------------------------------------------------------

    def start(self) -> DevService:
        if self._server is None:
            self._stopping.clear()
            self._server = _Server((HOST, self._port), _Handler, self)
            self._thread = threading.Thread(target=self._server.serve_forever, name="devservice", daemon=True)
            self._thread.start()
        return self

    def stop(self) -> None:
        server, thread = self._server, self._thread
        if server is None:
            return
        self._server = self._thread = None
        self._stopping.set()  # cut short any delayed answer still waiting
        server.shutdown()
        server.server_close()
        server.close_connections()  # kept-alive connections would hold their threads
        thread.join()

    def __enter__(self) -> DevService:
        return self.start()

    def __exit__(self, *exc_info: object) -> None:
        self.stop()

    @property
    def port(self) -> int:
        if self._server is None:
            raise RuntimeError("devservice is not running")
        return self._server.server_address[1]

    @property
    def base_url(self) -> str:
        return f"http://{HOST}:{self.port}"

    # --- programming and inspection ------------------------------------------------

    def program(self, path: str, *, json: Any = None, body: str | bytes | None = None, status: int = 200,
                delay: float = 0.0, trickle: float = 0.0, times: int | None = None) -> None:
        """Set the next answers for `path`.

        `json` (a JSON value) or `body` (raw text or bytes) replaces the data
        set's answer; with neither, the data set answers. `status` is the HTTP
        status, `delay` the seconds to wait before answering, `trickle` the
        seconds to wait between the body's bytes (the headers come at once and
        announce the whole length; 0 sends the body in one piece). The program serves
        `times` requests, or every request until `reset()` when None. Programs
        of one path queue up: the earliest one that is not used up answers.
        """
        _check_program(path, json, body, status, delay, trickle, times)
        if json is not None:
            content = (JSON_TYPE, encode_json(json))
        elif body is not None:
            content = (TEXT_TYPE, body.encode() if isinstance(body, str) else bytes(body))
        else:
            content = None
        with self._lock:
            self._programs.setdefault(path, []).append(_Program(status, float(delay), float(trickle), times, content))

    def reset(self) -> None:
        """Forget every program and every received request, and count connections anew."""
        with self._lock:
            self._programs.clear()
            self._received.clear()
            self._connections = 0

    def connections(self) -> int:
        """Connections accepted since the start or the last reset (one carries many requests
        while the client keeps it alive)."""
        with self._lock:
            return self._connections

    def open_connections(self) -> int:
        """Connections the service still holds open (a client closing its own ends them)."""
        server = self._server
        if server is None:
            return 0
        with server._open_lock:
            return len(server._open)

    def count(self, path: str) -> int:
        with self._lock:
            return len(self._received.get(path, ()))

    def counts(self) -> dict[str, int]:
        with self._lock:
            return {path: len(received) for path, received in self._received.items()}

    def requests(self, path: str) -> list[RecordedRequest]:
        with self._lock:
            return list(self._received.get(path, ()))

    # --- request handling (called on the server's threads) -----------------------

    def _reply_to(self, method: str, path: str, headers: Message, body: bytes) -> Reply:
        if path.startswith(CONTROL_PREFIX):
            return self._control(method, path, body)
        fields = parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True)
        program = self._receive(RecordedRequest(method, path, fields, headers, body))
        if program is None:
            return json_reply(*self._protocol.answer(method, path, fields))
        if program.content is None:
            content_type, content = JSON_TYPE, encode_json(self._protocol.answer(method, path, fields)[1])
        else:
            content_type, content = program.content
        return Reply(program.status, content_type, content, program.delay, program.trickle)

    def _connected(self) -> None:
        with self._lock:
            self._connections += 1

    def _pause(self, seconds: float) -> None:
        self._stopping.wait(seconds)

    def _receive(self, request: RecordedRequest) -> _Program | None:
        with self._lock:
            self._received.setdefault(request.path, []).append(request)
            queue = self._programs.get(request.path)
            if not queue:
                return None
            program = queue[0]
            if program.remaining is not None:
                program.remaining -= 1
                if program.remaining == 0:
                    queue.pop(0)
            return program

    def _control(self, method: str, path: str, body: bytes) -> Reply:
        if (method, path) == ("POST", "/_control/reset"):
            self.reset()
            return json_reply(200, {"success": True})
        if (method, path) == ("GET", "/_control/counts"):
            return json_reply(200, self.counts())
        if (method, path) == ("POST", "/_control/program"):
            try:
                program = jsonlib.loads(body)
                if not isinstance(program, dict) or "path" not in program:
                    raise ValueError("expected a JSON object with a path")
                self.program(program.pop("path"), **program)
            except (ValueError, TypeError) as error:
                return json_reply(400, failure(f"bad program: {error}"))
            return json_reply(200, {"success": True})
        return json_reply(404, failure(f"unknown control request: {method} {path}"))


def _check_program(path: str, json: Any, body: Any, status: Any, delay: Any, trickle: Any, times: Any) -> None:
    if not isinstance(path, str) or not path.startswith("/") or path.startswith(CONTROL_PREFIX):
        raise ValueError(f"path must be a service path starting with '/': {path!r}")
    if json is not None and body is not None:
        raise ValueError("give json or body, not both")
    if body is not None and not isinstance(body, (str, bytes, bytearray)):
        raise TypeError("body must be str or bytes")
    if isinstance(status, bool) or not isinstance(status, int) or not 100 <= status <= 599:
        raise ValueError(f"status must be an HTTP status code: {status!r}")
    for name, seconds in (("delay", delay), ("trickle", trickle)):
        if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) or not 0 <= seconds < float("inf"):
            raise ValueError(f"{name} must be a non-negative number of seconds: {seconds!r}")
    if times is not None and (isinstance(times, bool) or not isinstance(times, int) or times < 1):
        raise ValueError(f"times must be None or a positive int: {times!r}")


class _BadRequest(Exception):
    def __init__(self, reply: Reply) -> None:
        super().__init__(reply.status)
        self.reply = reply


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False  # stop() must not hang on a client that never finishes its request

    def __init__(self, address: tuple[str, int], handler: type, service: DevService) -> None:
        self.service = service
        self._open: set[socket.socket] = set()
        self._open_lock = threading.Lock()
        super().__init__(address, handler)

    def process_request(self, request: socket.socket, client_address: Any) -> None:
        self.service._connected()
        with self._open_lock:
            self._open.add(request)
        super().process_request(request, client_address)

    def shutdown_request(self, request: socket.socket) -> None:
        with self._open_lock:
            self._open.discard(request)
        super().shutdown_request(request)

    def close_connections(self) -> None:
        with self._open_lock:
            still_open = list(self._open)
        for request in still_open:
            try:
                request.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class _Handler(BaseHTTPRequestHandler):
    server: _Server
    server_version = "devservice"
    sys_version = ""
    # Connections stay open for the client's next request, as a real service keeps them; the
    # body must not wait behind the headers for the client's delayed acknowledgement.
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def do_GET(self) -> None:
        self._handle("GET")

    def do_POST(self) -> None:
        self._handle("POST")

    def _handle(self, method: str) -> None:
        service = self.server.service
        try:
            body = self.rfile.read(self._content_length())
            reply = service._reply_to(method, urlsplit(self.path).path, self.headers, body)
        except _BadRequest as refusal:
            reply = refusal.reply
            self.close_connection = True  # the body was not read: the next request cannot be found
        except Exception:  # a fault of ours; tell the client instead of dropping the connection
            traceback.print_exc(file=sys.stderr)
            reply = json_reply(500, failure("서버 내부 오류"))
        if reply.delay:
            service._pause(reply.delay)
        self._send(reply)

    def _content_length(self) -> int:
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = -1
        if length < 0:
            raise _BadRequest(json_reply(400, failure("잘못된 Content-Length")))
        if length > MAX_BODY:
            raise _BadRequest(json_reply(413, failure("요청 본문이 너무 큼")))
        return length

    def _send(self, reply: Reply) -> None:
        try:
            self.send_response(reply.status)
            self.send_header("Content-Type", reply.content_type)
            self.send_header("Content-Length", str(len(reply.body)))
            self.end_headers()
            if reply.trickle:
                self._trickle(reply.body, reply.trickle)
            else:
                self.wfile.write(reply.body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up waiting (a delayed answer and a client timeout)

    def _trickle(self, body: bytes, seconds: float) -> None:
        for i in range(len(body)):
            if i:
                self.server.service._pause(seconds)
            self.wfile.write(body[i:i + 1])  # unbuffered: each byte goes out on its own

    def log_message(self, format: str, *args: Any) -> None:
        # Request lines carry only method and path; credentials travel in the body.
        if self.server.service.log_requests:
            super().log_message(format, *args)
