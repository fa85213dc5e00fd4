"""Drives build/brimvale-ipc, the whole back end without a window, from Python tests.

Each host runs under its own temporary HOME (settings, logs, state files and the autostart entry
land there) and with the service bases pointed wherever the test says.
"""
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
IPC_BINARY = os.environ.get("BRIMVALE_IPC", os.path.join(ROOT, "build", "brimvale-ipc"))
CHAT_POLLER_EVENTS = ("chat-state", "chat-incoming")


class IpcHost:
    def __init__(self, env=None, home=None, args=(), wrapper=(), binary=None):
        """`wrapper`: a command line that runs the host (a tracer, for example); `binary`: another host."""
        self._own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="brimvale-ipc-")
        full_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "LANG": "C.UTF-8",
        }
        full_env.update(env or {})
        self.proc = subprocess.Popen(
            [*wrapper, binary or IPC_BINARY, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=full_env, text=True, bufsize=1)
        self._next_id = 0
        self._answers = {}
        self._cv = threading.Condition()
        self.events = queue.Queue()
        # The chat poller's events, apart: it reports its state every few seconds from the start,
        # whatever else a test is about.
        self.chat_events = queue.Queue()
        self.notifications = queue.Queue()
        self.stderr_lines = []
        self.stdout_lines = []  # every protocol line, as written
        self._readers = [threading.Thread(target=self._read_stdout, daemon=True),
                         threading.Thread(target=self._read_stderr, daemon=True)]
        for reader in self._readers:
            reader.start()

    @property
    def launcher_dir(self):
        return os.path.join(self.home, ".local", "share", "Brimvale", "Launcher")

    @property
    def install_root(self):
        return os.path.join(self.home, ".local", "share", "Brimvale")

    def settings_path(self):
        return os.path.join(self.launcher_dir, "launcher_settings.json")

    def _read_stdout(self):
        for line in self.proc.stdout:
            self.stdout_lines.append(line.rstrip("\n"))
            msg = json.loads(line)
            if "event" in msg:
                (self.chat_events if msg["event"] in CHAT_POLLER_EVENTS else self.events).put(msg)
            elif "notification" in msg:
                self.notifications.put(msg["notification"])
            else:
                with self._cv:
                    self._answers[msg["id"]] = msg
                    self._cv.notify_all()

    def _read_stderr(self):
        for line in self.proc.stderr:
            self.stderr_lines.append(line.rstrip("\n"))

    def send(self, cmd, args=None):
        """Sends a request without waiting; returns its id."""
        with self._cv:
            self._next_id += 1
            rid = self._next_id
        req = {"id": rid, "cmd": cmd}
        if args is not None:
            req["args"] = args
        self.proc.stdin.write(json.dumps(req) + "\n")
        self.proc.stdin.flush()
        return rid

    def send_raw(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait(self, rid, timeout=60):
        with self._cv:
            if not self._cv.wait_for(lambda: rid in self._answers, timeout):
                raise TimeoutError(f"no answer for request {rid}")
            return self._answers.pop(rid)

    def call(self, cmd, args=None, timeout=60):
        """Returns the answer line: {"id", "ok", "value"|"error"}."""
        return self.wait(self.send(cmd, args if args is not None else {}), timeout)

    def ok(self, cmd, args=None, timeout=60):
        a = self.call(cmd, args, timeout)
        if not a["ok"]:
            raise AssertionError(f"{cmd} failed: {a['error']}")
        return a["value"]

    def err(self, cmd, args=None, timeout=60):
        a = self.call(cmd, args, timeout)
        if a["ok"]:
            raise AssertionError(f"{cmd} succeeded with {a['value']!r}")
        return a["error"]

    def wait_log(self, text, timeout=30):
        """Waits until a log line holding `text` has arrived on standard error (it travels apart
        from the answers, so it may come a little later); returns that line."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in list(self.stderr_lines):
                if text in line:
                    return line
            time.sleep(0.02)
        raise AssertionError(f"no log line with {text!r}")

    def next_event(self, name=None, timeout=30):
        while True:
            e = self.events.get(timeout=timeout)
            if name is None or e["event"] == name:
                return e

    def next_chat_event(self, timeout=30):
        return self.chat_events.get(timeout=timeout)

    def wait_exit(self, timeout=60):
        """Waits for the host to end by itself and for everything it wrote to be read; returns its
        exit status."""
        status = self.proc.wait(timeout=timeout)
        for reader in self._readers:
            reader.join(timeout)
        return status

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
