"""Starts the real launcher binary as a player would, each run under a fresh HOME, and looks at its
window through X11 the way a window manager does."""
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LAUNCHER = os.environ.get("BRIMVALE_LAUNCHER", "")
# The launcher's test build: the product plus the switches the tests need ("--automation", a slow
# start-up).
TEST_LAUNCHER = os.environ.get("BRIMVALE_LAUNCHER_AUTOMATION", "")
# The binary and arguments that WebKitWebDriver starts for tests in the real page.
WEBDRIVER_LAUNCHER = os.environ.get("BRIMVALE_WEBDRIVER_LAUNCHER", TEST_LAUNCHER)
WEBDRIVER_ARGS = ["--automation"]
XWIN = os.environ.get("BRIMVALE_XWIN", "")
TITLE = "Brimvale Launcher"
ENTER = "\ue007"  # the WebDriver key codes of Enter, Escape, Tab, Shift, Control and Backspace
ESCAPE = "\ue00c"
TAB = "\ue004"
SHIFT = "\ue008"
CONTROL = "\ue009"
BACKSPACE = "\ue003"
RELEASE = "\ue000"  # lets go of the modifier keys a typed text holds down


# For the tests that drive the real page through WebKitWebDriver.
drives_the_page = unittest.skipUnless(os.environ.get("DISPLAY") and WEBDRIVER_LAUNCHER and shutil.which("WebKitWebDriver"),
                                      "needs a display, the launcher binary and WebKitWebDriver")


def service_bases(base):
    """The environment that points every service the launcher calls at `base`."""
    return {f"BRIMVALE_{service}_API_BASE": base for service in ("LAUNCHER", "NEWS", "CHAT")}


# Backstops: a wait ends with the event it waits for, and these only end one that waits for
# something that never comes. They leave room for the slowest machine the suite runs on (two
# processors shared with other work and a busy disk, where everything takes several times as
# long), so that only a fault ever reaches them.
START = 180.0  # a process that brings up GTK or WebKit (a launcher, its web view, WebKitWebDriver)
EXIT = 60.0  # a process asked to end, and what it started
STEP = 60.0  # one step in a page or a window that is up: a click's effect, an answer shown


def wait_for(condition, timeout=STEP, interval=0.1):
    """Polls until `condition()` is truthy; returns its last value. The pauses between looks grow
    from a tenth of `interval` to `interval`: what comes at once is seen at once, and a long wait
    costs little (a look in the page is a script run in the web view)."""
    deadline = time.monotonic() + timeout
    pause = interval / 10
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(pause)
        pause = min(interval, pause * 2)


def pidfd(pid):
    """A descriptor that becomes readable once process `pid` has ended, or None when it is gone."""
    try:
        return os.pidfd_open(pid)
    except ProcessLookupError:
        return None


def descendants(pid):
    """The ids of every process below `pid` (WebKit's web and network processes below a launcher)."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        try:
            tasks = os.listdir(f"/proc/{parent}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{parent}/task/{task}/children") as f:
                    children = [int(c) for c in f.read().split()]
            except OSError:
                continue
            found += children
            todo += children
    return found


def _still_running(fds, timeout):
    """The pidfds of `fds` whose process has not ended within `timeout`."""
    deadline = time.monotonic() + timeout
    left = list(fds)
    while left:
        ready, _, _ = select.select(left, [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        left = [fd for fd in left if fd not in ready]
    return left


def wait_ended(fds, timeout=EXIT):
    """Waits until every process of `fds` (pidfds; None for one already gone) has ended; kills
    what is left after `timeout` and waits for that too. Closes the descriptors."""
    fds = [fd for fd in fds if fd is not None]
    try:
        left = _still_running(fds, timeout)
        for fd in left:
            try:
                signal.pidfd_send_signal(fd, signal.SIGKILL)
            except ProcessLookupError:
                pass
        _still_running(left, EXIT)
    finally:
        for fd in fds:
            os.close(fd)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Home:
    """A private HOME with its XDG folders and runtime folder."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="brimvale-e2e-")
        self.runtime = os.path.join(self.root, "run")
        os.makedirs(self.runtime, mode=0o700)
        self.env = dict(os.environ)
        self.env.update(
            HOME=self.root,
            XDG_CONFIG_HOME=os.path.join(self.root, ".config"),
            XDG_DATA_HOME=os.path.join(self.root, ".local/share"),
            XDG_CACHE_HOME=os.path.join(self.root, ".cache"),
            XDG_RUNTIME_DIR=self.runtime,
        )

    @property
    def settings_path(self):
        return os.path.join(self.root, ".local/share/Brimvale/Launcher/launcher_settings.json")

    def write_settings(self, **values):
        os.makedirs(os.path.dirname(self.settings_path), exist_ok=True)
        with open(self.settings_path, "w") as f:
            json.dump(values, f)

    def reduce_motion(self):
        """Turns GTK's animations off, so that the page is asked for reduced motion: under Xvfb with
        no window manager WebKitGTK's animation frames do not tick (a sliding drawer would never
        arrive), and the page's endless background animations cost a loaded machine its CPU."""
        gtk = os.path.join(self.root, ".config/gtk-3.0")
        os.makedirs(gtk, exist_ok=True)
        with open(os.path.join(gtk, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-enable-animations=false\n")

    def instance_socket(self):
        """Whether a launcher holds the single-instance guard and listens (its socket is there)."""
        return any(name.endswith(".sock") for name in os.listdir(self.runtime))

    def remove(self):
        """Ends whatever still runs under this HOME (WebKit's processes outlive their launcher for
        a moment and write in it), waiting for each by its id, then removes the folder."""
        running = [pidfd(pid) for pid in processes_under(self.root)]
        for fd in running:
            try:
                if fd is not None:
                    signal.pidfd_send_signal(fd, signal.SIGTERM)
            except ProcessLookupError:
                pass
        wait_ended(running)
        shutil.rmtree(self.root, ignore_errors=True)


def processes_under(home):
    """The ids of the processes, other than this one, started with HOME=`home`."""
    mark = f"HOME={home}".encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                if mark in f.read().split(b"\0"):
                    found.append(int(name))
        except OSError:
            continue
    return found


class Launcher:
    """One launcher process; its standard output and error go to a file."""

    def __init__(self, home, *args, env=None, binary=None):
        self.home = home
        self.out_path = os.path.join(home.root, f"out-{time.monotonic_ns()}.txt")
        self._out = open(self.out_path, "wb")
        self.proc = subprocess.Popen([binary or LAUNCHER, *args], stdout=self._out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, env=env or home.env)
        self.pid = self.proc.pid

    def output(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_output(self, text, timeout=START):
        """Whether `text` was printed; a launcher that ended without printing it is not waited for."""
        return wait_for(lambda: text in self.output() or not self.running(), timeout) and text in self.output()

    def wait_exit(self, timeout=EXIT):
        """The exit status, or None while it still runs after `timeout` (START for a whole start)."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.proc.poll() is None

    def pidfd(self):
        """A pidfd of the launcher, None once it has ended."""
        return None if self.proc.poll() is not None else pidfd(self.pid)

    def describe(self):
        status = self.proc.poll()
        return "the launcher runs" if status is None else f"the launcher ended with status {status}"

    def stop(self):
        """Ends the launcher and the WebKit processes it started, waiting for each by its id: the
        HOME they write in is removed next."""
        below = [pidfd(pid) for pid in descendants(self.pid)] if self.running() else []
        end_process(self.proc)
        wait_ended(below)
        self._out.close()


def end_process(proc):
    """Asks a process to end, and kills it if it has not within EXIT."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(EXIT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def window_state():
    """'viewable', 'hidden' or 'none' for the launcher's main window, now."""
    return subprocess.run([XWIN, "state", TITLE], capture_output=True, text=True, check=True).stdout.strip()


def wait_window(state, launcher=None, timeout=START):
    """Waits until the launcher's main window is `state` ("viewable", "hidden" or "none") and
    returns its X window id as xdotool names it ("0" for none). The X server's events end the
    wait (brimvale-xwin wait), so nothing polls the display meanwhile. When the backstop passes, or
    `launcher` (a Launcher or a WebDriver) ends first, this fails saying what the window was and
    what the launcher printed."""
    watch = subprocess.Popen([XWIN, "wait", TITLE, state, str(int(timeout))], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True)
    watched = pidfd(watch.pid)
    # A launcher that has ended can show no window; one waited for to close its window may end.
    ended = None
    if launcher is not None and state != "none":
        ended = launcher.pidfd()
        if ended is None:
            end_process(watch)
            raise AssertionError(f"the launcher had ended before its window was {state}; "
                                 f"{launcher.describe()}\n{launcher.output()}")
    try:
        ready, _, _ = select.select([fd for fd in (watched, ended) if fd is not None], [], [], timeout + EXIT)
    finally:
        for fd in (watched, ended):
            if fd is not None:
                os.close(fd)
    if watched in ready:
        said = watch.communicate()[0].split()
        if watch.returncode == 0 and said[:1] == [state]:
            return said[1]
        seen = f"it was {said[1]}" if said[:1] == ["timeout"] and len(said) > 1 else f"brimvale-xwin said {said}"
        problem = f"the window was not {state} within {timeout:.0f} s ({seen})"
    else:
        end_process(watch)
        problem = f"the launcher ended before its window was {state}" if ready else "brimvale-xwin did not answer"
    if launcher is not None:
        problem += f"; {launcher.describe()}\n{launcher.output()}"
    raise AssertionError(problem)


def close_window():
    subprocess.run([XWIN, "close", TITLE], check=True)


class FrameWatch:
    """The pictures of the launcher's main window (or, with `dialog`, of its dialog of the same
    title) from each of its maps until the page, or the dialog, has drawn (brimvale-xwin frames):
    started before the launcher, so that nothing between the map and the first paint is missed."""

    def __init__(self, maps=1, drawn_colours=100, dialog=False):
        which = ["dialog"] if dialog else []
        self.proc = subprocess.Popen([XWIN, "frames", TITLE, str(drawn_colours), str(maps), *which],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self._lines = []
        self._changed = threading.Condition()
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("brimvale-xwin frames did not start")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._changed:
                self._lines.append(line.split())
                self._changed.notify_all()
        with self._changed:
            self._lines.append(["end"])
            self._changed.notify_all()

    def maps(self):
        """One record per map so far: {"map": ms, "frames": [(ms, light per thousand, colours, commonest colour)],
        "drawn": ms or None, "gone": ms or None}, with "timeout" set when the watch gave up."""
        with self._changed:
            lines = list(self._lines)
        out = []
        for word, *values in lines:
            if word == "map":
                out.append({"map": int(values[0]), "frames": [], "drawn": None, "gone": None})
            elif word == "frame" and out:
                out[-1]["frames"].append((int(values[0]), int(values[1]), int(values[2]), values[3]))
            elif word in ("drawn", "gone") and out:
                out[-1][word] = int(values[0])
            elif word == "timeout":
                out.append({"timeout": True})
        return out

    def wait_drawn(self, maps=1, timeout=START):
        """The records once the page has drawn after the `maps`-th map (or the watch gave up or ended)."""
        def done():
            seen = self.maps()
            return (["end"] in self._lines or any("timeout" in m for m in seen)
                    or (len(seen) >= maps and seen[maps - 1]["drawn"] is not None))
        with self._changed:
            self._changed.wait_for(done, timeout)
        return self.maps()

    def stop(self):
        end_process(self.proc)
        self._reader.join(EXIT)  # it reads on to the end of the output
        self.proc.stdout.close()


def light_frames(record, share=200):
    """The pictures of one map's record that are mostly light (white or the toolkit's off-white):
    more than `share` per thousand of their pixels. The page's own light parts (its text, the
    logo) are a few hundredths of the window."""
    return [frame for frame in record["frames"] if frame[1] > share]


def colours_before_the_page(record):
    """The commonest colour of each picture of one map's record before the page drew."""
    return {frame[3] for frame in record["frames"] if record["drawn"] is None or frame[0] < record["drawn"]}


def page_background():
    """The page's background colour as "rrggbb", from the page's stylesheet."""
    with open(os.path.join(ROOT, "web", "src", "theme", "base.css")) as f:
        return re.search(r"--brimvale-bg:\s*#([0-9a-fA-F]{6});", f.read()).group(1).lower()


def screenshot(name, timeout=STEP):
    """The whole screen as BRIMVALE_E2E_SHOTS/<name>.png, when that folder is given. The window can
    trail the page by seconds on a busy machine (software rendering): shots are retaken every two
    seconds until the screen holds more than the bare window background, for up to `timeout`."""
    folder = os.environ.get("BRIMVALE_E2E_SHOTS")
    if not folder or not shutil.which("import"):
        return
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + ".png")

    def spread():
        subprocess.run(["import", "-window", "root", path], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out = subprocess.run(["convert", path, "-gravity", "center", "-crop", "900x700+0+0",
                              "-format", "%[fx:standard_deviation]", "info:"], capture_output=True, text=True).stdout
        try:
            return float(out)
        except ValueError:
            return 0.0
    # The middle of the screen: an unpainted window is flat, the page's bare background spreads
    # about 0.013; cards, text and buttons more.
    wait_for(lambda: spread() > 0.03, timeout, interval=2.0)


class WebDriverError(RuntimeError):
    """A refused WebDriver request; the body says what went wrong ("stale element reference", ...)."""

    def __init__(self, method, path, code, body):
        super().__init__(f"WebDriver {method} {path}: {code} {body.decode(errors='replace')[:500]}")
        self.code = code
        self.body = body


class WebDriver:
    """The W3C WebDriver protocol over HTTP, talking to WebKitWebDriver."""

    ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

    def __init__(self, env, target=None):
        """`target`: "host:port" of the remote inspector of a launcher started by the test (with
        WEBKIT_INSPECTOR_SERVER), to attach to it instead of starting one. WebKitWebDriver's output,
        and that of the launcher it starts, goes to a file in the HOME of `env`."""
        self.session = None
        self.pid = None  # the launcher WebKitWebDriver started
        log, self.out_path = tempfile.mkstemp(prefix="webdriver-", suffix=".txt", dir=env.get("HOME"))
        self._out = os.fdopen(log, "wb")
        # The port was free when asked for, but another process may take it before WebKitWebDriver
        # listens: then it ends at once, and a new port is tried.
        for _ in range(3):
            self.port = free_port()
            self.base = f"http://127.0.0.1:{self.port}"
            command = ["WebKitWebDriver", f"--port={self.port}"] + ([f"--target={target}"] if target else [])
            self.proc = subprocess.Popen(command, env=env, stdout=self._out, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL)
            wait_for(lambda: self.proc.poll() is not None or self._up(), START)
            if self.proc.poll() is None:
                if self._up():
                    return
                end_process(self.proc)
                raise RuntimeError(f"WebKitWebDriver did not answer within {START:.0f} s:\n{self.output()}")
        raise RuntimeError(f"WebKitWebDriver could not listen on three ports in a row:\n{self.output()}")

    def output(self):
        """What WebKitWebDriver and the launcher it started printed."""
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def pidfd(self):
        """A pidfd of the launcher WebKitWebDriver started (of WebKitWebDriver itself when it
        started none), None once it has ended."""
        return pidfd(self.pid or self.proc.pid)

    def describe(self):
        if self.pid is None:
            return "no launcher of this WebKitWebDriver is known"
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                running = f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            running = False
        return "the launcher runs" if running else "the launcher has ended"

    def _up(self):
        try:
            self._call("GET", "/status", timeout=STEP)
            return True
        except OSError:
            return False

    def _call(self, method, path, body=None, timeout=STEP):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"null")
        except urllib.error.HTTPError as e:
            raise WebDriverError(method, path, e.code, e.read()) from None

    def _new_session(self, options):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}}
        try:
            self.session = self._call("POST", "/session", caps, timeout=START)["value"]["sessionId"]
        except (OSError, WebDriverError) as error:
            raise RuntimeError(f"no WebDriver session: {error}\n{self.output()}") from None

    def start(self, binary, args):
        """A session on a launcher that WebKitWebDriver starts (its child)."""
        self._new_session({"binary": binary, "args": args})
        self.pid = next(iter(descendants(self.proc.pid)), None)

    def attach(self):
        """A session on the launcher at the target given to the constructor."""
        self._new_session({})

    def invoke(self, command, args=None):
        """Calls the page's bridge; returns the answer, or the rejection text."""
        return self.execute_async("const done = arguments[arguments.length - 1];"
                                  "window.__BRIMVALE_IPC__.invoke(arguments[0], arguments[1]).then(done, done);",
                                  command, args or {})

    def cmd(self, method, path, body=None):
        return self._call(method, f"/session/{self.session}{path}", body)["value"]

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)})

    def find(self, css):
        return self.cmd("POST", "/element", {"using": "css selector", "value": css})[self.ELEMENT]

    def wait_find(self, css, timeout=STEP):
        """The first element matching `css`, once there is one. A page that renders again may
        replace the element between the look and the find: then it is looked for again."""
        def settled_find():
            if not self.execute("return !!document.querySelector(arguments[0]);", css):
                return None
            try:
                return self.find(css)
            except WebDriverError as error:
                if b"stale element reference" not in error.body:
                    raise
                return None
        found = wait_for(settled_find, timeout)
        if not found:
            raise AssertionError(f"no element {css}")
        return found

    def switch_to_frame(self, element):
        self.cmd("POST", "/frame", {"id": {self.ELEMENT: element}})

    def switch_to_parent(self):
        self.cmd("POST", "/frame/parent", {})

    def click(self, element, timeout=STEP):
        """Clicks the element; one that is still moving in (an entrance animation) and so not yet
        under its own centre point is tried again for a while."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.cmd("POST", f"/element/{element}/click", {})
                return
            except WebDriverError as error:
                body = error.body
                if b"element not interactable" not in body or time.monotonic() > deadline:
                    raise AssertionError(f"click refused: {body.decode(errors='replace')}") from None
                time.sleep(0.1)

    def click_css(self, css, timeout=STEP):
        """Clicks the first element matching `css`; one the page replaced between the find and the
        click is looked for again, one still moving in is waited for up to the same deadline."""
        deadline = time.monotonic() + timeout
        left = lambda: max(0.1, deadline - time.monotonic())  # noqa: E731
        while True:
            try:
                return self.click(self.wait_find(css, timeout=left()), timeout=left())
            except (WebDriverError, AssertionError) as error:
                if "stale element reference" not in str(error) or time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def click_text(self, css, text, timeout=STEP):
        """Clicks the first element matching `css` whose text is exactly `text`, as a person picks
        a menu entry by what it says."""
        pick = """
            for (const e of document.querySelectorAll(arguments[0]))
              if (e.textContent.trim() === arguments[1]) { e.setAttribute('data-e2e-target', ''); return true; }
            return false;"""
        if not wait_for(lambda: self.execute(pick, css, text), timeout):
            raise AssertionError(f"no {css} saying {text!r}")
        element = self.find("[data-e2e-target]")
        self.execute("document.querySelector('[data-e2e-target]').removeAttribute('data-e2e-target');")
        self.click(element)

    def text_of(self, css):
        """The text of the first element matching `css`, or None when there is none."""
        return self.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)

    def type(self, element, text):
        """Types `text` into the element, key by key."""
        self.cmd("POST", f"/element/{element}/value", {"text": text})

    def empty(self, element, css):
        """Empties the text field `css` (the element given) with the keys a person would use, once
        it takes input again: a clear that bypasses the field's input events is undone by the page's
        next render of a field it controls."""
        enabled = f"const e = document.querySelector({json.dumps(css)}); return !!e && !e.disabled;"
        if not wait_for(lambda: self.execute(enabled)):
            raise AssertionError(f"{css} does not take input")
        self.type(element, CONTROL + "a" + RELEASE + BACKSPACE)
        if not wait_for(lambda: self.execute(f"return document.querySelector({json.dumps(css)}).value === '';")):
            raise AssertionError(f"{css} did not empty")

    def press(self, *keys):
        """Presses each key in turn on whatever has the focus, as a person at the keyboard; a tuple
        is a chord (Shift and Tab), its keys held down together."""
        actions = []
        for key in keys:
            chord = key if isinstance(key, tuple) else (key,)
            actions += [{"type": "keyDown", "value": k} for k in chord]
            actions += [{"type": "keyUp", "value": k} for k in reversed(chord)]
        self.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def text(self, element):
        return self.cmd("GET", f"/element/{element}/text")

    def quit(self):
        """Ends the session, which ends the launcher, and waits for it and the WebKit processes
        below it by their ids (a next start in the same HOME must not hand over to a launcher
        still ending, nor find its web view's storage unwritten); then ends WebKitWebDriver.
        Twice is once."""
        if self._out.closed:
            return
        below = [pidfd(pid) for pid in [self.pid, *descendants(self.pid)]] if self.pid else []
        try:
            if self.session:
                self._call("DELETE", f"/session/{self.session}", timeout=EXIT)
        except (OSError, WebDriverError):
            pass
        finally:
            self.session = None
            wait_ended(below)
            end_process(self.proc)
            self._out.close()
