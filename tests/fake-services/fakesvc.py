"""Starts the fake services for a Python test and drives their control interface.

    with FakeServices() as fake:
        fake.set_fault("/api/launcher/manifest", "status", status=500, times=1)
        ... point the launcher at fake.base_url ...
        assert fake.requests("/api/launcher/manifest")[0]["method"] == "GET"
"""

import json
import os
import selectors
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent / "fake_services.py"

# Loopback traffic must never go through a proxy that the environment names.
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class FakeServices:
    def __init__(self, data_dir=None, host="127.0.0.1", start_timeout=60.0, also_listen=(), port=0, keep_state=False):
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
        self._process = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                         env={**os.environ, "PYTHONUNBUFFERED": "1"})
        line = self._first_line()
        prefix = "listening on "
        if not line.startswith(prefix):
            self.stop()
            raise RuntimeError(f"fake services did not start: {line!r}")
        self.base_url = line[len(prefix):].strip()
        return self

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
            self._process.wait(10)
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
    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url(path), data=data, method=method,
                                         headers={"Content-Type": "application/json"} if data else {})
        try:
            with _opener.open(request, timeout=10) as reply:
                return json.loads(reply.read())
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"{method} {path}: {error.code} {error.read().decode(errors='replace')}") from None

    def set_fault(self, path, kind, times=None, **options):
        """kind: status (status, body, headers), badjson (body), slow (ms, chunk_ms), drop (after_bytes),
        stall (after_bytes, ms), close. Matches every request whose path starts with `path`."""
        spec = {"path": path, "kind": kind, **options}
        if times is not None:
            spec["times"] = times
        self._call("POST", "/_fake/faults", spec)

    def faults(self):
        return self._call("GET", "/_fake/faults")

    def clear_faults(self):
        self._call("DELETE", "/_fake/faults")

    def state(self, update=None):
        """The shared state; with `update`, merged in first (a key set to None is removed)."""
        if update is None:
            return self._call("GET", "/_fake/state")
        return self._call("POST", "/_fake/state", update)

    def requests(self, path=""):
        """Logged requests whose path starts with `path`, oldest first."""
        return self._call("GET", "/_fake/requests?path=" + urllib.parse.quote(path, safe=""))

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
