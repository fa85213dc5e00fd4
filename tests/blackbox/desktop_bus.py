"""The desktop's side of a private session bus for the tests: a notification server
(python3-dbusmock's notification_daemon template) that records what it was sent, and a listener
for the dock badge's Unity LauncherEntry signal. Both run under a Python that has the D-Bus
modules (Debian's own, when the tests' interpreter lacks them)."""
import json
import os
import selectors
import subprocess
import sys

from private_keyring import wait_for_name

# Backstops far above what a busy machine needs: a server's start and end.
START = 60
END = 30


def _dbus_python():
    for candidate in (sys.executable, "/usr/bin/python3"):
        if candidate and os.path.exists(candidate) and subprocess.run(
                [candidate, "-c", "import dbus, dbusmock, gi"], capture_output=True).returncode == 0:
            return candidate
    return None


DBUS_PYTHON = _dbus_python()
NOTIFICATIONS = "org.freedesktop.Notifications"

# Prints the Notify calls the mock server received, as JSON.
_CALLS = """
import dbus, json, sys
bus = dbus.bus.BusConnection(sys.argv[1])
mock = dbus.Interface(bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications"),
                      "org.freedesktop.DBus.Mock")
def plain(v):
    if isinstance(v, dbus.Boolean): return bool(v)
    if isinstance(v, (dbus.Dictionary, dict)): return {str(k): plain(x) for k, x in v.items()}
    if isinstance(v, (dbus.Array, dbus.Struct, list, tuple)): return [plain(x) for x in v]
    if isinstance(v, str): return str(v)
    if isinstance(v, int): return int(v)
    return v
keys = ["app_name", "replaces_id", "icon", "summary", "body", "actions", "hints", "timeout"]
print(json.dumps([dict(zip(keys, plain(args))) for _, args in mock.GetMethodCalls("Notify")]))
"""

# Emits the server's ActionInvoked signal, as a click on a notification does.
_CLICK = """
import dbus, sys
bus = dbus.bus.BusConnection(sys.argv[1])
mock = dbus.Interface(bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications"),
                      "org.freedesktop.DBus.Mock")
mock.EmitSignal("org.freedesktop.Notifications", "ActionInvoked", "us", [dbus.UInt32(int(sys.argv[2])), sys.argv[3]])
"""

# Prints one JSON line per LauncherEntry Update signal: the object path, the app URI, the properties.
_BADGES = """
import dbus, json, sys
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib
DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
def update(uri, props, path=None):
    print(json.dumps({"path": str(path), "uri": str(uri),
                      "props": {str(k): (bool(v) if isinstance(v, dbus.Boolean) else int(v)) for k, v in props.items()}}),
          flush=True)
bus.add_signal_receiver(update, "Update", "com.canonical.Unity.LauncherEntry", path_keyword="path")
bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").GetId(dbus_interface="org.freedesktop.DBus")
print("ready", flush=True)
GLib.MainLoop().run()
"""


def _env(address):
    return {**os.environ, "DBUS_SESSION_BUS_ADDRESS": address}


def _end(process):
    """Ends a helper and waits for it by its id; killed if it outlives the backstop."""
    process.terminate()
    try:
        process.wait(END)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class NotificationServer:
    """A notification server on the bus at `address`, advertising `capabilities`."""

    def __init__(self, address, capabilities=("body", "body-markup", "actions")):
        self.address = address
        self.capabilities = capabilities
        self._process = None

    def __enter__(self):
        parameters = json.dumps({"capabilities": " ".join(self.capabilities)})
        self._process = subprocess.Popen([DBUS_PYTHON, "-m", "dbusmock", "--template", "notification_daemon",
                                          "-p", parameters], env=_env(self.address),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for_name(self.address, NOTIFICATIONS, START, alive=self._process):
            _end(self._process)
            raise RuntimeError("the notification server did not come up")
        return self

    def __exit__(self, *exc):
        _end(self._process)

    def received(self):
        """Every notification received so far, oldest first (without the hint that libnotify adds
        to every notification, the sender's process id)."""
        out = subprocess.run([DBUS_PYTHON, "-c", _CALLS, self.address], capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            raise RuntimeError(out.stderr)
        calls = json.loads(out.stdout)
        for call in calls:
            call["hints"].pop("sender-pid", None)
        return calls

    def click(self, notification_id, action="default"):
        subprocess.run([DBUS_PYTHON, "-c", _CLICK, self.address, str(notification_id), action], check=True, timeout=30)


class BadgeListener:
    """Collects the LauncherEntry signals sent on the bus at `address`."""

    def __init__(self, address):
        self.address = address
        self._process = None

    def __enter__(self):
        self._process = subprocess.Popen([DBUS_PYTHON, "-c", _BADGES, self.address], stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, text=True, env=_env(self.address))
        with selectors.DefaultSelector() as selector:
            selector.register(self._process.stdout, selectors.EVENT_READ)
            ready = selector.select(START) and self._process.stdout.readline().strip() == "ready"
        if not ready:
            self.__exit__()
            raise RuntimeError("the badge listener did not start")
        return self

    def __exit__(self, *exc):
        _end(self._process)
        self._process.stdout.close()

    def next(self, timeout=30):
        """The next signal; None when none came in time."""
        with selectors.DefaultSelector() as selector:
            selector.register(self._process.stdout, selectors.EVENT_READ)
            if not selector.select(timeout):
                return None
        return json.loads(self._process.stdout.readline())
