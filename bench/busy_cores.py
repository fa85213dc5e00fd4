"""The benchmarks' load: one busy process per core, for as long as the block runs.

Where the busy processes run decides what the load takes away, because the kernel shares the
processors fairly between sessions (autogroup) before it shares them between processes:

- "other sessions": each busy process in a session of its own, as programs started from other
  terminals or the desktop are. Every session, the bench's own included, then gets about one
  processor's share whatever its number of threads. This is the load the benches' "loaded" figures
  mean.
- "same session": the busy processes in the bench's own session, as a build started from the same
  terminal would be; with autogroup off every load looks like this. Threads then compete one by one.

Both benches print the other load beside the first, so a figure always says which load it met.
"""
import os
import subprocess
import sys
import time

LOADS = ("other sessions", "same session")


def autogroup():
    """Whether the kernel groups by session ("on", "off", or "unknown")."""
    try:
        with open("/proc/sys/kernel/sched_autogroup_enabled") as f:
            return "on" if f.read().strip() == "1" else "off"
    except OSError:
        return "unknown"


def describe(load):
    cores = os.cpu_count() or 1
    where = "each in a session of its own" if load == "other sessions" else "in the bench's own session"
    return f"{cores} busy processes {where} (session grouping {autogroup()})"


class BusyCores:
    """`load` is one of LOADS."""

    def __init__(self, load=LOADS[0]):
        if load not in LOADS:
            raise ValueError(f"unknown load {load!r}")
        self.own_session = load == "other sessions"

    def __enter__(self):
        self.procs = [subprocess.Popen([sys.executable, "-c", "while True: pass"], start_new_session=self.own_session)
                      for _ in range(os.cpu_count() or 1)]
        time.sleep(0.2)  # running before the first measurement
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()
