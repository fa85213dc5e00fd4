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
# Backstops, far above what a busy machine with two processors needs: an answer (a call that flushes
# a game to the disk says how long it may take), a log line, the host's end.
ANSWER = 60.0
EXIT = 60.0


class IpcHost:
    def __init__(self, env=None, home=None, args=(), wrapper=(), binary=None, call_timeout=ANSWER):
        """`wrapper`: a command line that runs the host (a tracer, for example); `binary`: another host;
        `call_timeout`: how long a call's answer is waited for unless the call says otherwise."""
        self.call_timeout = call_timeout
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
        self._output = threading.Condition()  # every line read, on either stream, and their ends
        self._ended = 0  # streams read to their end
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
        try:
            for line in self.proc.stdout:
                self._read(self.stdout_lines, line, self._take)
        finally:
            self._read_to_end()

    def _take(self, line):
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
        try:
            for line in self.proc.stderr:
                self._read(self.stderr_lines, line)
        finally:
            self._read_to_end()

    def _read(self, lines, line, take=None):
        """Keeps the line and, with `take`, files it (an answer, an event) before anyone waiting on
        the output looks again: a probe that sees the line sees what it says."""
        with self._output:
            lines.append(line.rstrip("\n"))
            try:
                if take:
                    take(line)
            finally:
                self._output.notify_all()

    def _read_to_end(self):
        with self._output:
            self._ended += 1
            self._output.notify_all()

    def wait_output(self, probe, timeout=ANSWER, what="the output looked for"):
        """probe()'s first truthy answer, looked at again as each line arrives on either stream;
        AssertionError once both streams have ended or `timeout` seconds have passed without it."""
        deadline = time.monotonic() + timeout
        with self._output:
            while True:
                found = probe()
                left = deadline - time.monotonic()
                if found:
                    return found
                if left <= 0 or self._ended == len(self._readers):
                    raise AssertionError(f"{what} did not come" + (" before the host ended" if left > 0 else
                                                                    f" within {timeout:.0f} s"))
                self._output.wait(left)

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

    def wait(self, rid, timeout=None):
        timeout = self.call_timeout if timeout is None else timeout
        with self._cv:
            if not self._cv.wait_for(lambda: rid in self._answers, timeout):
                raise TimeoutError(f"no answer for request {rid}")
            return self._answers.pop(rid)

    def answered(self, rid):
        """The answer to request `rid` once it has come (left for wait() to take), else None: a
        probe for wait_output that waits for an answer or something else, whichever comes first."""
        with self._cv:
            return self._answers.get(rid)

    def call(self, cmd, args=None, timeout=None):
        """Returns the answer line: {"id", "ok", "value"|"error"}."""
        return self.wait(self.send(cmd, args if args is not None else {}), timeout)

    def ok(self, cmd, args=None, timeout=None):
        a = self.call(cmd, args, timeout)
        if not a["ok"]:
            raise AssertionError(f"{cmd} failed: {a['error']}")
        return a["value"]

    def err(self, cmd, args=None, timeout=None):
        a = self.call(cmd, args, timeout)
        if a["ok"]:
            raise AssertionError(f"{cmd} succeeded with {a['value']!r}")
        return a["error"]

    def wait_log(self, text, timeout=ANSWER, since=0):
        """Waits until a log line holding `text` has arrived on standard error (it travels apart
        from the answers, so it may come a little later), from line `since` on; returns that line."""
        return self.wait_output(lambda: next((line for line in self.stderr_lines[since:] if text in line), None),
                                timeout, f"a log line with {text!r}")

    def wait_asleep(self, sleepers=1, timeout=ANSWER):
        """On the manual clock (BRIMVALE_HEADLESS_MANUAL_CLOCK=1): waits until `sleepers` threads
        sleep on it (the pollers have taken their first steps); answers the clock's state."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.ok("host:advance_clock", {"ms": 0})
            if state["sleepers"] >= sleepers:
                return state
            if time.monotonic() > deadline:
                raise AssertionError(f"{state['sleepers']} of {sleepers} poller(s) asleep after {timeout:.0f} s")
            time.sleep(0.02)

    def next_event(self, name=None, timeout=ANSWER):
        while True:
            e = self.events.get(timeout=timeout)
            if name is None or e["event"] == name:
                return e

    def next_chat_event(self, timeout=ANSWER):
        return self.chat_events.get(timeout=timeout)

    def wait_exit(self, timeout=EXIT):
        """Waits for the host to end by itself and for everything it wrote to be read; returns its
        exit status."""
        status = self.proc.wait(timeout=timeout)
        for reader in self._readers:
            reader.join(timeout)
        return status

    def close(self):
        """Ends the host as the end of its input does (killed only when it outlives the backstop),
        and waits until everything it wrote has been read, so that a check of its output after
        this sees all of it."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:  # it ended meanwhile, with input unread
                pass
            try:
                self.proc.wait(timeout=EXIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for reader in self._readers:  # the streams end with the host, unless a child holds them
            reader.join(EXIT)
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
