#!/usr/bin/env python3
"""A private, unlocked Secret Service: its own D-Bus session bus and gnome-keyring-daemon, with the
keyring files under a given HOME. Nothing outlives it; both processes are ended by their ids.

As a module (tests):

    with PrivateKeyring(home) as keyring:
        env = {**os.environ, **keyring.env}   # DBUS_SESSION_BUS_ADDRESS and the XDG folders
        keyring.lock()                        # locks the default collection
        keyring.secret_tool("lookup", "service", "x", "account", "y")

As a program: private_keyring.py [--session] HOME -- command [args...] runs the command with that
environment and exits with its status (128 and the number of the signal that ended it; Ctrl+C ends
this process as it ended the command, quietly, once what it started is gone). With --session the
session bus in the environment is used and the command keeps its own environment: a Secret Service
that already answers there is used as it is, else an unlocked gnome-keyring with its files under
HOME is started on that bus for as long as the command runs (on a private bus when there is no
session bus at all). Without it, D-Bus would start one by activation with the bus's own HOME,
locked, and asking for a password nobody gives.
"""
import math
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# A session bus with no service activation: only what we start ourselves answers on it, so a test
# that wants no keyring gets none instead of one started behind its back.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

SECRETS_NAME = "org.freedesktop.secrets"
LOGIN_COLLECTION = "/org/freedesktop/secrets/collection/login"


def bus_call(address, *args, timeout=10):
    return subprocess.run(["dbus-send", "--session", "--print-reply", *args], capture_output=True, text=True,
                          env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": address}, timeout=timeout)


def secret_service_running(address):
    reply = bus_call(address, "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.NameHasOwner", "string:" + SECRETS_NAME)
    return "boolean true" in reply.stdout


def secret_service_owner(address):
    """The unique bus name that holds the Secret Service's name, or None."""
    reply = bus_call(address, "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.GetNameOwner", "string:" + SECRETS_NAME)
    if reply.returncode != 0:
        return None
    return reply.stdout.split("string ")[-1].strip().strip('"') or None


def wait_for_name(address, name, timeout, alive=None):
    """Waits until `name` has an owner on the bus at `address`, as the bus tells it (gdbus wait), for
    at most `timeout` seconds, or until the process `alive` (a Popen) ends; true once it has one."""
    waiter = subprocess.Popen(["gdbus", "wait", "--session", "--timeout", str(max(1, math.ceil(timeout))), name],
                              env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": address},
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ends = [os.pidfd_open(waiter.pid)]
    try:
        if alive is not None:
            try:
                ends.append(os.pidfd_open(alive.pid))
            except ProcessLookupError:  # it has ended already
                return False
        select.select(ends, [], [], timeout)
        return waiter.poll() == 0
    finally:
        for fd in ends:
            os.close(fd)
        if waiter.poll() is None:
            waiter.kill()
        waiter.wait()


class PrivateKeyring:
    def __init__(self, home, with_keyring=True, password="brimvale-test-keyring", start_timeout=60.0,
                 bus_address=None):
        self.home = os.path.abspath(home)
        self._given_address = bus_address  # an existing bus to start the keyring on
        self.with_keyring = with_keyring
        self.password = password
        self.start_timeout = start_timeout
        self._bus = None
        self._daemon = None
        self._dir = None
        self.address = None

    @property
    def env(self):
        home = self.home
        env = {
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "DBUS_SESSION_BUS_ADDRESS": self.address,
        }
        if not self._given_address:  # a desktop session's runtime folder holds its display sockets
            env["XDG_RUNTIME_DIR"] = os.path.join(home, "run")
        return env

    def start(self):
        os.makedirs(self.home, exist_ok=True)
        if self._given_address:
            self.address = self._given_address
            self._start_daemon()
            return self
        os.makedirs(os.path.join(self.home, "run"), mode=0o700, exist_ok=True)
        self._dir = tempfile.mkdtemp(prefix="brimvale-bus-")
        config = os.path.join(self._dir, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(dir=self._dir))
        self._bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                     text=True)
        self.address = self._bus.stdout.readline().strip()
        if not self.address:
            self.stop()
            raise RuntimeError("dbus-daemon did not start")
        if self.with_keyring:
            self._start_daemon()
        return self

    def _start_daemon(self, replacing=None):
        self._daemon = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env={**os.environ, **self.env})
        self._daemon.stdin.write(self.password.encode())
        self._daemon.stdin.close()
        self._wait_for_owner(replacing)

    def _bus_call(self, *args):
        return bus_call(self.address, *args)

    def _wait_for_owner(self, replacing):
        """Waits until the name has an owner other than `replacing` (a daemon just ended, which the
        bus may not have seen go yet), or until the daemon ends; `start_timeout` is the backstop."""
        deadline = time.monotonic() + self.start_timeout
        while time.monotonic() < deadline and self._daemon.poll() is None:
            if wait_for_name(self.address, SECRETS_NAME, deadline - time.monotonic(), alive=self._daemon):
                owner = secret_service_owner(self.address)
                if owner is not None and owner != replacing:
                    return
                time.sleep(0.05)  # still the old daemon's, for a moment
        self.stop()
        raise RuntimeError("gnome-keyring-daemon did not come up on the private bus")

    def restart_daemon(self):
        """Ends the keyring daemon and starts a new one on the same bus and files, as a desktop
        does when the daemon crashed: a client's connection outlives it."""
        old = secret_service_owner(self.address)
        self._end(self._daemon)
        self._start_daemon(replacing=old)

    def replace_frozen_daemon(self):
        """Ends the frozen daemon without letting it run again (SIGKILL: a call it holds gets no
        answer) and starts a new one on the same bus and files."""
        old = secret_service_owner(self.address)
        self._daemon.kill()
        self._daemon.wait()
        self._start_daemon(replacing=old)

    def freeze(self):
        """Stops the daemon (SIGSTOP): it keeps its name on the bus and answers nothing."""
        self._daemon.send_signal(signal.SIGSTOP)

    def thaw(self):
        self._daemon.send_signal(signal.SIGCONT)

    def lock(self):
        """Locks the login collection, as a desktop does after a while; nothing on this bus can
        ask the user to unlock it again."""
        reply = self._bus_call("--dest=" + SECRETS_NAME, "/org/freedesktop/secrets",
                               "org.freedesktop.Secret.Service.Lock", "array:objpath:" + LOGIN_COLLECTION)
        if reply.returncode != 0:
            raise RuntimeError("could not lock the keyring: " + reply.stderr.strip())

    def secret_tool(self, *args, input=None):
        """Runs secret-tool against this keyring; returns the finished process."""
        return subprocess.run(["secret-tool", *args], input=input, capture_output=True, text=True,
                              env={**os.environ, **self.env}, timeout=30)

    @staticmethod
    def _end(process):
        if process is not None and process.poll() is None:
            process.send_signal(signal.SIGCONT)  # a frozen daemon cannot act on SIGTERM
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def stop(self):
        for process in (self._daemon, self._bus):
            self._end(process)
        if self._bus is not None and self._bus.stdout:
            self._bus.stdout.close()
        self._daemon = self._bus = None
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def run(command, env=None):
    """Runs the command to its end and returns its exit status, or minus the signal that ended it.

    Ctrl+C in a terminal reaches every process of its foreground job, the command as well as this
    one: the command decides what it means, and this process waits for its end, as a shell does. A
    termination or hang-up sent to this process is passed on to the command, whose end is then
    waited for all the same."""
    process = None

    def pass_on(signum, _frame):
        if process is not None:
            process.send_signal(signum)

    # Handlers, not SIG_IGN: the command starts with every signal at its default.
    handlers = {signal.SIGINT: lambda *_: None, signal.SIGQUIT: lambda *_: None,
                signal.SIGTERM: pass_on, signal.SIGHUP: pass_on}
    previous = {signum: signal.signal(signum, handler) for signum, handler in handlers.items()}
    try:
        process = subprocess.Popen(command, env=env)
        return process.wait()
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


def main(argv):
    session = len(argv) > 1 and argv[1] == "--session"
    args = argv[2:] if session else argv[1:]
    if len(args) < 3 or args[1] != "--":
        print("usage: private_keyring.py [--session] HOME -- command [args...]", file=sys.stderr)
        return 2
    home, command = args[0], args[2:]
    address = os.environ.get("DBUS_SESSION_BUS_ADDRESS") if session else None
    keyring = None
    try:
        if address and secret_service_running(address):
            status = run(command)
        else:
            keyring = PrivateKeyring(home, bus_address=address)
            keyring.start()
            status = run(command, env=os.environ if address else {**os.environ, **keyring.env})
    except KeyboardInterrupt:  # Ctrl+C before the command ran
        status = -signal.SIGINT
    finally:
        if keyring is not None:
            signal.signal(signal.SIGINT, signal.SIG_IGN)  # a second Ctrl+C leaves nothing behind
            keyring.stop()
    if status == -signal.SIGINT:
        # Ended by the interrupt as the command was: a shell that runs this stops too.
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
