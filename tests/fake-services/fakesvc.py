"""Starts the fake services for a Python test and drives their control interface.

    with FakeServices() as fake:
        fake.set_fault("/api/launcher/manifest", "status", status=500, times=1)
        ... point the launcher at fake.base_url ...
        assert fake.wait_requests("/api/launcher/manifest")[0]["method"] == "GET"
"""

import errno
import json
import os
import selectors
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent / "fake_services.py"

# Loopback traffic must never go through a proxy that the environment names.
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
# Backstops, far above what a busy machine needs: they only tell a stand-in that never comes up,
# or a request that never comes, from a slow one.
START = 60.0
WAIT = 60.0
# How long the control interface's own replies may take (a wait in the stand-in comes on top).
CONTROL = 30.0


class FakeServices:
    def __init__(self, data_dir=None, host="127.0.0.1", start_timeout=START, also_listen=(), port=0, keep_state=False):
        self.data_dir = data_dir
        self.keep_state = keep_state  # every change of the state written back to data_dir/state.json
        self.host = host
        self.port = port  # 0: an ephemeral one (a restart on the port of a stopped fake: its port)
        self.also_listen = list(also_listen)  # further "HOST:PORT" addresses for the same services
        self.start_timeout = start_timeout
        self.base_url = None
        self._process = None

    def start(self):
        command = [sys.executable, str(SCRIPT), "--host", self.host, "--port", str(self.port)]
        if self.data_dir:
            command += ["--data-dir", str(self.data_dir)]
        if self.keep_state:
            command.append("--keep-state")
        for address in self.also_listen:
            command += ["--also-listen", address]
        in_use_until = time.monotonic() + self.start_timeout
        while True:
            self._process = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                             env={**os.environ, "PYTHONUNBUFFERED": "1"})
            line = self._first_line()
            prefix = "listening on "
            if line.startswith(prefix):
                self.base_url = line[len(prefix):].strip()
                return self
            status = self._process.wait()
            self.stop()
            # A port given back a moment ago may be some other process's for a while (a connection's
            # own end, say): a restart on it tries again until the start's backstop.
            if status == errno.EADDRINUSE and self.port and time.monotonic() < in_use_until:
                time.sleep(0.2)
                continue
            if status == errno.EADDRINUSE:
                raise RuntimeError(f"fake services could not listen on port {self.port}: it stays in use")
            raise RuntimeError(f"fake services did not start: {line!r} (exit status {status})")

    def _first_line(self):
        with selectors.DefaultSelector() as selector:
            selector.register(self._process.stdout, selectors.EVENT_READ)
            if not selector.select(self.start_timeout):
                self.stop()
                raise RuntimeError("fake services did not report their address in time")
        return self._process.stdout.readline().decode()

    def stop(self):
        if self._process is None:
            return
        self._process.terminate()
        try:
            self._process.wait(30)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._process.stdout.close()
        self._process = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def url(self, path):
        return self.base_url + path

    # control interface
    def _call(self, method, path, body=None, waits=0.0):
        """`waits`: how long the stand-in may hold this request on purpose, beyond its own reply."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url(path), data=data, method=method,
                                         headers={"Content-Type": "application/json"} if data else {})
        try:
            with _opener.open(request, timeout=CONTROL + waits) as reply:
                return json.loads(reply.read())
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"{method} {path}: {error.code} {error.read().decode(errors='replace')}") from None

    def set_fault(self, path, kind, times=None, **options):
        """kind: status (status, body, headers), badjson (body), slow (ms, chunk_ms), hold (ms), drop
        (after_bytes), stall (after_bytes, ms), close. Matches every request whose path starts with
        `path`. The waits of slow, hold and stall end early once released (option `name`, by default
        the path)."""
        spec = {"path": path, "kind": kind, **options}
        if times is not None:
            spec["times"] = times
        self._call("POST", "/_fake/faults", spec)

    def release(self, name=None, once=False):
        """Lets the requests that faults of that name (by default their path; every fault when None)
        hold go on, and those still to come; with `once`, one wait of each fault only (the one
        under way, else the next), so a test lets a reply go on piece by piece. Answers how many
        faults were released."""
        spec = {} if name is None else {"name": name}
        if once:
            spec["once"] = True
        return self._call("POST", "/_fake/release", spec)["released"]

    def faults(self):
        return self._call("GET", "/_fake/faults")

    def clear_faults(self):
        self._call("DELETE", "/_fake/faults")

    def state(self, update=None):
        """The shared state; with `update`, merged in first (a key set to None is removed)."""
        if update is None:
            return self._call("GET", "/_fake/state")
        return self._call("POST", "/_fake/state", update)

    def requests(self, path="", count=0, wait=0.0):
        """Logged requests whose path starts with `path`, oldest first; with `count`, once that many
        have arrived or `wait` seconds have passed (the stand-in holds the request meanwhile)."""
        query = urllib.parse.urlencode({"path": path, "count": count, "wait": wait})
        return self._call("GET", "/_fake/requests?" + query, waits=wait)

    def wait_requests(self, path="", count=1, timeout=WAIT):
        """The log of `path` once at least `count` requests have arrived; TimeoutError otherwise."""
        return self.wait_for_requests(path, lambda log: len(log) >= count, timeout, f"{count} request(s)")

    def wait_for_requests(self, path, holds, timeout=WAIT, what="the requests looked for"):
        """The log of `path` once holds(log) is true, looked at again as each new request arrives;
        TimeoutError when none arrives for `timeout` seconds before it is."""
        log = self.requests(path)
        while not holds(log):
            more = self.requests(path, count=len(log) + 1, wait=timeout)
            if len(more) == len(log):
                raise TimeoutError(f"no request to {path!r} for {timeout:.0f} s before {what} had come: "
                                   f"{len(log)} logged")
            log = more
        return log

    def reset(self):
        """Clears the log and the faults and puts the state back to its seed."""
        self._call("POST", "/_fake/reset")

    def chat_message(self, sender_id, recipient_id, text, **fields):
        """Posts a chat message as if the sender had sent it (fields: branch, client_id); answers it."""
        return self._call("POST", "/_fake/chat/messages",
                          {"sender_id": sender_id, "recipient_id": recipient_id, "text": text, **fields})


def header(entry, name):
    """The value of a header in a logged request, or None."""
    for key, value in entry["headers"]:
        if key.lower() == name.lower():
            return value
    return None
