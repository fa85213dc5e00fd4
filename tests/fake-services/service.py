"""Core of the fake services: HTTP plumbing, request log, fault switches and shared state.

Endpoints live in the `endpoints` package. The control interface lives under /_fake/ and is
neither logged nor subject to faults.
"""

import base64
import copy
import html
import json
import re
import sys
import threading
import time
import traceback
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, quote, quote_plus, urlsplit

import endpoints

CHUNK_BYTES = 64 * 1024
FAULT_KINDS = ("status", "badjson", "echo", "slow", "hold", "drop", "stall", "close")
# The longest a request may wait for more of the log (GET /_fake/requests?...&wait=S), in seconds.
LONGEST_LOG_WAIT = 600
# How an echo fault writes the request into its reply, as the error pages of servers do.
ECHO_ENCODINGS = {
    "raw": lambda text: text,
    "json": lambda text: json.dumps(text)[1:-1].replace("/", "\\/"),
    "percent": lambda text: quote(text, safe=""),
    "form": lambda text: quote_plus(text, safe=""),
    "html": lambda text: html.escape(text, quote=True),
}


@dataclass
class Reply:
    """What an endpoint answers. `body` is bytes, or an iterable of byte chunks whose total is
    `length` (so that large files stream without being read into memory). A streamed body without
    a length goes out chunked, announcing no length at all."""
    status: int = 200
    headers: list = field(default_factory=list)
    body: object = b""
    length: int | None = None
    content_type: str | None = None


def json_reply(value, status=200, headers=None):
    return Reply(status, list(headers or []), json.dumps(value).encode(), content_type="application/json")


def text_reply(text, status=200, content_type="text/plain; charset=utf-8", headers=None):
    return Reply(status, list(headers or []), text.encode(), content_type=content_type)


class BadInput(Exception):
    """A request the fake refuses with 400 and the exception's text."""


@dataclass
class Call:
    """One request as an endpoint sees it."""
    method: str
    path: str
    query: str
    headers: object  # email.message.Message: case-insensitive .get()
    body: bytes
    services: "FakeServices"

    @property
    def params(self):
        """Query parameters, first value of each."""
        return {name: values[0] for name, values in parse_qs(self.query, keep_blank_values=True).items()}

    def header(self, name, default=None):
        return self.headers.get(name, default)

    def byte_range(self, size):
        """(start, end) inclusive from a "Range: bytes=N-" (or N-M) header, or None for the whole
        file of `size` bytes. A start at or past the end is left for the endpoint to refuse (416)."""
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", (self.header("Range") or "").strip())
        if not match:
            return None
        start = int(match.group(1))
        end = int(match.group(2)) if match.group(2) else size - 1
        return start, min(end, size - 1)

    def json(self):
        try:
            return json.loads(self.body)
        except ValueError as error:
            raise BadInput(f"body is not JSON: {error}") from None

    @property
    def state(self):
        """A copy of the shared state, safe to read without locking."""
        return self.services.state()

    def update_state(self, change):
        """Runs change(state) under the state lock; whatever it returns is returned."""
        return self.services.update_state(change)

    def wait_state(self, probe, timeout):
        """Holds the request until probe(state) answers something truthy (checked under the state
        lock at once and after every change) or `timeout` seconds pass; answers the last probe."""
        return self.services.wait_state(probe, timeout)

    @property
    def data_dir(self):
        return self.services.data_dir


class Fault:
    def __init__(self, spec):
        if not isinstance(spec, dict):
            raise BadInput("a fault is a JSON object")
        self.spec = spec
        self.path = spec.get("path")
        self.kind = spec.get("kind")
        self.method = spec.get("method")
        self.times = spec.get("times")
        self.name = spec.get("name", self.path)  # what POST /_fake/release names to end its waits
        self.released = False  # set under the services' lock
        self.passes = 0  # single waits let go by a release "once", not yet used (under the lock)
        if not isinstance(self.path, str) or not self.path.startswith("/"):
            raise BadInput('fault "path" must be a text starting with "/"')
        if self.kind not in FAULT_KINDS:
            raise BadInput(f'fault "kind" must be one of {", ".join(FAULT_KINDS)}')
        if self.times is not None and (not isinstance(self.times, int) or self.times < 1):
            raise BadInput('fault "times" must be a positive integer or absent')
        if not isinstance(self.name, str):
            raise BadInput('fault "name" must be a text')
        status = spec.get("status", 500 if self.kind in ("status", "echo") else 200)
        if not isinstance(status, int) or not 100 <= status <= 599:
            raise BadInput('fault "status" must be an HTTP status')
        self.status = status
        if self.kind == "echo" and spec.get("encoding", "raw") not in ECHO_ENCODINGS:
            raise BadInput(f'fault "encoding" must be one of {", ".join(ECHO_ENCODINGS)}')
        # A hold waits until it is released; "ms" bounds it only when given.
        self.ms = self._number("ms", 0 if self.kind == "slow" else None if self.kind == "hold" else 60_000)
        self.chunk_ms = self._number("chunk_ms", 0)
        self.after_bytes = self._number("after_bytes", 0)
        self.chunk_bytes = self._number("chunk_bytes", CHUNK_BYTES) or CHUNK_BYTES

    def _number(self, key, default):
        if key not in self.spec:
            return default
        value = self.spec[key]
        if not isinstance(value, int) or isinstance(value, bool) or value < 0:
            raise BadInput(f'fault "{key}" must be a non-negative integer')
        return value

    def matches(self, method, path):
        return path.startswith(self.path) and (self.method is None or self.method == method)

    def describe(self):
        return {**self.spec, "times": self.times, "released": self.released}

    @staticmethod
    def seconds(ms):
        return None if ms is None else ms / 1000


class FakeServices:
    """Shared by every request thread: the log, the faults and the state, each under one lock."""

    def __init__(self, data_dir=None, keep_state=False):
        self.data_dir = Path(data_dir) if data_dir else None
        # The state is written back to DATA_DIR/state.json after every change, so that the next
        # start begins where this one ended.
        self._state_file = self.data_dir / "state.json" if keep_state and self.data_dir else None
        self.stopping = threading.Event()
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)  # every change of the state, and the stop
        self._log = []
        self._faults = []
        self._releasable = []  # every fault added since the last reset, used up or not: a request may still wait on it
        self._seed = self._load_seed()
        self._state = copy.deepcopy(self._seed)

    def _load_seed(self):
        seed_file = self.data_dir / "state.json" if self.data_dir else None
        if seed_file and seed_file.is_file():
            return json.loads(seed_file.read_text())
        return {}

    # request log
    def record(self, entry):
        with self._lock:
            entry["seq"] = len(self._log) + 1
            self._log.append(entry)
            self._changed.notify_all()

    def mark_answered(self, entry):
        with self._lock:
            entry["answered"] = time.time()
            self._changed.notify_all()

    def requests(self, path_prefix="", count=0, wait=0):
        """The logged requests whose path starts with the prefix, once there are at least `count` of
        them, or `wait` seconds have passed, or the stand-in stops: a test waits here for the request
        it means rather than asking again and again (which takes the lock and the interpreter from
        the requests under test)."""
        deadline = time.monotonic() + wait
        with self._lock:
            while True:
                found = [e for e in self._log if e["path"].startswith(path_prefix)]
                left = deadline - time.monotonic()
                if len(found) >= count or left <= 0 or self.stopping.is_set():
                    return copy.deepcopy(found)
                self._changed.wait(left)

    def clear_requests(self):
        with self._lock:
            self._log.clear()

    # faults
    def add_faults(self, specs):
        faults = [Fault(spec) for spec in (specs if isinstance(specs, list) else [specs])]
        with self._lock:
            self._faults.extend(faults)
            self._releasable.extend(faults)

    def faults(self):
        with self._lock:
            return [f.describe() for f in self._faults]

    def clear_faults(self):
        with self._lock:
            self._faults.clear()

    def release(self, name=None, once=False):
        """Ends the waits of the faults of that name (every fault when None), those under way and
        those to come; with `once`, only one wait of each: the one under way, else the next to
        come. Answers how many faults were released."""
        with self._lock:
            released = [f for f in self._releasable if not f.released and (name is None or f.name == name)]
            for fault in released:
                if once:
                    fault.passes += 1
                else:
                    fault.released = True
            self._changed.notify_all()
            return len(released)

    def hold(self, fault, seconds=None):
        """Waits until the fault is released, the stand-in stops, or `seconds` pass (None: no limit).
        True when the stand-in is stopping."""
        deadline = None if seconds is None else time.monotonic() + seconds
        with self._lock:
            while not fault.released and not self.stopping.is_set():
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    break  # a wait that is over by itself leaves a release "once" to the next one
                if fault.passes:
                    fault.passes -= 1
                    break
                self._changed.wait(left)
            return self.stopping.is_set()

    def take_fault(self, method, path):
        """The first fault that matches, counted as used once."""
        with self._lock:
            for fault in self._faults:
                if fault.matches(method, path):
                    if fault.times is not None:
                        fault.times -= 1
                        if fault.times == 0:
                            self._faults.remove(fault)
                    return fault
        return None

    # state
    def state(self):
        with self._lock:
            return copy.deepcopy(self._state)

    def update_state(self, change):
        with self._lock:
            try:
                return change(self._state)
            finally:
                self._changed.notify_all()
                self._keep()

    def _keep(self):
        """Writes the state to the state file (under the lock, so writes land in order); a whole
        file replaces the old one, so a stop in the middle leaves the previous state. A failure is
        reported and the stand-in goes on with the state it holds."""
        if self._state_file is None:
            return
        partial = self._state_file.with_name(self._state_file.name + ".part")
        try:
            partial.write_text(json.dumps(self._state, indent=2) + "\n")
            partial.replace(self._state_file)
        except (OSError, TypeError, ValueError) as error:
            print(f"fake services: the state was not saved to {self._state_file}: {error}", file=sys.stderr, flush=True)

    def wait_state(self, probe, timeout):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                found = probe(self._state)
                left = deadline - time.monotonic()
                if found or left <= 0 or self.stopping.is_set():
                    return found
                self._changed.wait(left)

    def stop(self):
        """Frees every held, stalled and slow reply."""
        self.stopping.set()
        with self._lock:
            self._changed.notify_all()

    def merge_state(self, update):
        if not isinstance(update, dict):
            raise BadInput("state is a JSON object")

        def merge(state):
            for key, value in update.items():
                if value is None:
                    state.pop(key, None)
                else:
                    state[key] = value
            return copy.deepcopy(state)
        return self.update_state(merge)

    def replace_state(self, new_state):
        if not isinstance(new_state, dict):
            raise BadInput("state is a JSON object")
        return self.update_state(lambda state: (state.clear(), state.update(new_state), copy.deepcopy(state))[2])

    def reset(self):
        with self._lock:
            self._log.clear()
            self._faults.clear()
            for fault in self._releasable:  # what the last test held goes on
                fault.released = True
            self._releasable.clear()
            self._state = copy.deepcopy(self._seed)
            self._changed.notify_all()
            self._keep()


def _control(services, method, path, call):
    """The /_fake/ interface; returns a Reply, or None for an unknown control path."""
    if path == "/_fake/requests":
        if method == "GET":
            params = call.params
            count = _query_number(params, "count", int)
            wait = min(_query_number(params, "wait", float), LONGEST_LOG_WAIT)
            return json_reply(services.requests(params.get("path", ""), count, wait))
        if method == "DELETE":
            services.clear_requests()
            return json_reply({"ok": True})
    elif path == "/_fake/faults":
        if method == "GET":
            return json_reply(services.faults())
        if method == "POST":
            services.add_faults(call.json())
            return json_reply({"ok": True})
        if method == "DELETE":
            services.clear_faults()
            return json_reply({"ok": True})
    elif path == "/_fake/state":
        if method == "GET":
            return json_reply(services.state())
        if method == "POST":
            return json_reply(services.merge_state(call.json()))
        if method == "PUT":
            return json_reply(services.replace_state(call.json()))
    elif path == "/_fake/release" and method == "POST":
        spec = call.json() if call.body.strip() else {}
        name = spec.get("name") if isinstance(spec, dict) else None
        once = spec.get("once", False) if isinstance(spec, dict) else None
        if not isinstance(spec, dict) or not isinstance(name, (str, type(None))) or not isinstance(once, bool):
            raise BadInput('a release is a JSON object with an optional "name" text and "once" true or false')
        return json_reply({"released": services.release(name, once)})
    elif path == "/_fake/reset" and method == "POST":
        services.reset()
        return json_reply({"ok": True})
    else:
        return None
    return json_reply({"error": "method not allowed"}, 405)


def _query_number(params, name, kind):
    """A non-negative number from the query, 0 when absent."""
    text = params.get(name, "0")
    try:
        value = kind(text)
    except ValueError:
        raise BadInput(f"query {name} is not a number") from None
    if not value >= 0:
        raise BadInput(f"query {name} must be at least 0")
    return value


def _body_text(body):
    try:
        return body.decode("utf-8"), None
    except UnicodeDecodeError:
        return None, base64.b64encode(body).decode("ascii")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "BrimvaleFake/1"
    services: FakeServices  # set on the subclass made by make_server

    def log_message(self, format, *args):  # keep stdout and stderr quiet; the log is /_fake/requests
        pass

    def handle(self):
        try:
            super().handle()
        except ConnectionResetError:  # the client reset a kept-alive connection (a reply cut off)
            pass

    def do_GET(self): self._serve_quietly()
    def do_HEAD(self): self._serve_quietly()
    def do_POST(self): self._serve_quietly()
    def do_PUT(self): self._serve_quietly()
    def do_PATCH(self): self._serve_quietly()
    def do_DELETE(self): self._serve_quietly()

    def _serve_quietly(self):
        try:
            self._serve()
        except (BrokenPipeError, ConnectionResetError):  # the client gave up first (time-out tests)
            self.close_connection = True

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(body)
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _serve(self):
        parts = urlsplit(self.path)
        path, query = parts.path, parts.query
        call = Call(self.command, path, query, self.headers, self._read_body(), self.services)
        if path.startswith("/_fake/"):
            # The frame's own controls first, then those an endpoint module adds under /_fake/.
            reply = self._guarded(lambda: _control(self.services, self.command, path, call) or self._dispatch(call))
            self._send(reply, None)
            return

        text, raw = _body_text(call.body)
        # The target as the request line carried it: the server folds a leading "//" into "/".
        words = self.requestline.split()
        target = words[1] if len(words) == 3 else self.path
        entry = {
            "time": time.time(), "method": self.command, "target": target, "path": path, "query": query,
            "params": parse_qs(query, keep_blank_values=True),
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": text, "fault": None,
        }
        if raw is not None:
            entry["body_base64"] = raw
        fault = self.services.take_fault(self.command, path)
        entry["fault"] = fault.kind if fault else None
        self.services.record(entry)
        # A held request is answered only once the test releases it, by the endpoint as it then
        # stands (the test may have changed the state meanwhile).
        if fault and fault.kind == "hold" and self.services.hold(fault, fault.seconds(fault.ms)):
            self.close_connection = True
            return
        # A fault that replaces the reply stands in for the endpoint, which is not asked (a long poll
        # would hold the faulted reply back).
        replaced = fault and fault.kind in ("status", "badjson", "echo", "close")
        reply = None if replaced else self._guarded(lambda: self._dispatch(call))
        if fault and fault.kind == "echo":
            reply = self._echo(fault, call)
        # Stamped before the first byte of the answer goes out: the client cannot have seen the
        # answer earlier, so a test may measure the client's next step from here.
        self.services.mark_answered(entry)
        self._send(reply, fault)

    def _dispatch(self, call):
        handler, known = endpoints.find(call.method, call.path)
        if handler is None:
            return json_reply({"error": "method not allowed" if known else "not found"}, 405 if known else 404)
        reply = handler(call)
        return reply if isinstance(reply, Reply) else json_reply(reply)

    def _guarded(self, work):
        try:
            return work()
        except BadInput as error:
            return json_reply({"error": str(error)}, 400)
        except Exception as error:  # a broken fake endpoint must show up in the test, not hang it
            traceback.print_exc(file=sys.stderr)
            return json_reply({"error": f"fake service handler failed: {error!r}"}, 500)

    def _echo(self, fault, call):
        """The fault's `body` (text or JSON; "{echo}" when absent) with each "{echo}" in its texts
        replaced by the request (request line, headers, a blank line, the body) in `encoding`."""
        lines = [self.requestline] + [f"{name}: {value}" for name, value in self.headers.items()]
        text = "\n".join(lines) + "\n\n" + call.body.decode("utf-8", "replace")
        echoed = ECHO_ENCODINGS[fault.spec.get("encoding", "raw")](text)

        def fill(value):
            if isinstance(value, str):
                return value.replace("{echo}", echoed)
            if isinstance(value, list):
                return [fill(v) for v in value]
            if isinstance(value, dict):
                return {k: fill(v) for k, v in value.items()}
            return value
        body = fill(fault.spec.get("body", "{echo}"))
        if isinstance(body, str):
            return Reply(fault.status, [], body.encode(), content_type=fault.spec.get("content_type", "text/plain"))
        return Reply(fault.status, [], json.dumps(body).encode(), content_type="application/json")

    # replying, with the fault applied
    def _send(self, reply, fault):
        if fault and fault.kind == "close":
            self.close_connection = True
            return
        if fault and fault.kind == "slow" and self.services.hold(fault, fault.seconds(fault.ms)):
            return
        if fault and fault.kind == "status":
            body = fault.spec.get("body", "")
            reply = Reply(fault.status, [tuple(h) for h in fault.spec.get("headers", [])],
                          (body if isinstance(body, str) else json.dumps(body)).encode(),
                          content_type=fault.spec.get("content_type", "application/json"))
        if fault and fault.kind == "badjson":
            reply = Reply(fault.status, [], fault.spec.get("body", '{"broken": [1, 2').encode(),
                          content_type="application/json")

        # A slow fault that names its piece size paces a streamed body in such pieces too: with
        # chunk_ms it is a link of that many bytes a second.
        pieces = bool(fault and fault.kind == "slow" and "chunk_bytes" in fault.spec)
        chunks, length = self._chunks(reply, fault.chunk_bytes if fault else CHUNK_BYTES, pieces)
        self.send_response(reply.status)
        if reply.content_type:
            self.send_header("Content-Type", reply.content_type)
        for name, value in reply.headers:
            self.send_header(name, value)
        if length is None:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(length))
        if fault and fault.kind in ("drop", "stall"):
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self._write_body(chunks, fault, chunked=length is None)
        if fault and fault.kind in ("drop", "stall"):
            self.close_connection = True
            self.wfile.flush()

    @staticmethod
    def _chunks(reply, size, split_streamed=False):
        if isinstance(reply.body, (bytes, bytearray)):
            data = bytes(reply.body)
            return (data[i:i + size] for i in range(0, len(data), size)), len(data)
        if split_streamed:
            return (chunk[i:i + size] for chunk in reply.body for i in range(0, len(chunk), size)), reply.length
        return reply.body, reply.length

    def _write_body(self, chunks, fault, chunked=False):
        cut = fault.after_bytes if fault and fault.kind in ("drop", "stall") else None
        sent = 0

        def write(data):
            if chunked and data:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            elif not chunked:
                self.wfile.write(data)
        for chunk in chunks:
            if cut is not None and sent + len(chunk) >= cut:
                write(chunk[:cut - sent])
                chunked = False  # the body breaks off: no closing chunk
                break
            write(chunk)
            sent += len(chunk)
            if fault and fault.kind == "slow" and fault.chunk_ms:
                self.wfile.flush()
                if self.services.hold(fault, fault.seconds(fault.chunk_ms)):
                    return
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        if fault and fault.kind == "stall":
            self.services.hold(fault, fault.seconds(fault.ms))


def make_server(host="127.0.0.1", port=0, data_dir=None, services=None, keep_state=False):
    """A server for the services; pass `services` to answer for the same ones on another address
    (same state, log and faults), as the game server's fixed address needs."""
    endpoints.load_all()
    services = services or FakeServices(data_dir, keep_state)
    handler = type("BoundHandler", (Handler,), {"services": services})
    server = ThreadingHTTPServer((host, port), handler)
    server.daemon_threads = True
    server.services = services
    return server
