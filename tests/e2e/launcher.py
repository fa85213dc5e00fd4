"""Starts the real launcher binary as a player would, each run under a fresh HOME, and looks at its
window through X11 the way a window manager does."""
import json
import os
import re
import shutil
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


def wait_for(condition, timeout=30.0, interval=0.02):
    """Polls until `condition()` is truthy; returns its last value. The default limit leaves room
    for a busy machine, where make test runs the window tests beside every other suite."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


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
        shutil.rmtree(self.root, ignore_errors=True)


class Launcher:
    """One launcher process; its standard output and error go to a file."""

    def __init__(self, home, *args, env=None, binary=None):
        self.home = home
        self.out_path = os.path.join(home.root, f"out-{time.monotonic_ns()}.txt")
        self._out = open(self.out_path, "wb")
        self.proc = subprocess.Popen([binary or LAUNCHER, *args], stdout=self._out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, env=env or home.env)

    def output(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_output(self, text, timeout=15.0):
        return wait_for(lambda: text in self.output(), timeout)

    def wait_exit(self, timeout=15.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        end_process(self.proc)
        self._out.close()


def end_process(proc):
    """Asks a process to end, and kills it if it has not within ten seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def window_state():
    """'viewable', 'hidden' or 'none' for the launcher's main window."""
    return subprocess.run([XWIN, "state", TITLE], capture_output=True, text=True, check=True).stdout.strip()


def window_id():
    """The launcher's main window while it is viewable, as xdotool names it."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                           capture_output=True, text=True).stdout.split()
    return found[0] if found else None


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
        self._lock = threading.Lock()
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("brimvale-xwin frames did not start")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self._lines.append(line.split())

    def maps(self):
        """One record per map so far: {"map": ms, "frames": [(ms, light per thousand, colours, commonest colour)],
        "drawn": ms or None, "gone": ms or None}, with "timeout" set when the watch gave up."""
        with self._lock:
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

    def wait_drawn(self, maps=1, timeout=60.0):
        """The records once the page has drawn after the `maps`-th map (or the watch gave up)."""
        def done():
            seen = self.maps()
            return any("timeout" in m for m in seen) or (len(seen) >= maps and seen[maps - 1]["drawn"] is not None)
        wait_for(done, timeout)
        return self.maps()

    def stop(self):
        end_process(self.proc)
        self._reader.join(10)  # it reads on to the end of the output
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


def screenshot(name, timeout=30.0):
    """The whole screen as BRIMVALE_E2E_SHOTS/<name>.png, when that folder is given. The window can
    trail the page by seconds on a busy machine (software rendering): shots are retaken until the
    screen holds more than the bare window background, for up to `timeout`."""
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
    wait_for(lambda: spread() > 0.03, timeout, interval=0.5)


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
        WEBKIT_INSPECTOR_SERVER), to attach to it instead of starting one."""
        self.port = free_port()
        command = ["WebKitWebDriver", f"--port={self.port}"] + ([f"--target={target}"] if target else [])
        self.proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        self.session = None
        if not wait_for(self._up, 15):
            raise RuntimeError("WebKitWebDriver did not come up")

    def _up(self):
        try:
            self._call("GET", "/status")
            return True
        except OSError:
            return False

    def _call(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"null")
        except urllib.error.HTTPError as e:
            raise WebDriverError(method, path, e.code, e.read()) from None

    def start(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        self.session = self._call("POST", "/session", caps, timeout=60)["value"]["sessionId"]

    def attach(self):
        """A session on the launcher at the target given to the constructor."""
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {}}}}
        self.session = self._call("POST", "/session", caps, timeout=60)["value"]["sessionId"]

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

    def wait_find(self, css, timeout=15.0):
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

    def click(self, element, timeout=5.0):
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
                time.sleep(0.05)

    def click_css(self, css, timeout=15.0):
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
                time.sleep(0.05)

    def click_text(self, css, text, timeout=15.0):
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
        try:
            if self.session:
                self._call("DELETE", f"/session/{self.session}")
        except OSError:
            pass
        finally:
            self.proc.terminate()
            self.proc.wait(10)
