"""The benchmarks' load: one busy process per core, for as long as the block runs."""
import os
import subprocess
import sys
import time


class BusyCores:
    """`own_session`: each busy process runs in a session of its own, so where the scheduler groups
    by session each is a group beside the measured ones, as programs started from other terminals
    would be; otherwise they share the bench's session (and group) with what it starts."""

    def __init__(self, own_session=False):
        self.own_session = own_session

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
