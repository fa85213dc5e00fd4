"""Figures of the desktop shell, measured on the real launcher binary with the real page."""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
os.environ.setdefault("BRIMVALE_LAUNCHER", os.path.abspath("build/brimvale-launcher"))
os.environ.setdefault("BRIMVALE_XWIN", os.path.abspath("build/tests/e2e/brimvale-xwin"))

from launcher import XWIN, Home, Launcher, wait_for  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")

def process_tree(root):
    """The pid and every descendant of it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def names(pids):
    out = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                out.append(f.read().strip())
        except OSError:
            pass
    return out


def bridge_figures():
    """The bridge bench: the real shell and page bridge, no automation attached."""
    print("== bridge round trips (1000 sequential calls each)")
    subprocess.run([os.path.abspath("build/bench-shell/shell_bridge_bench")], check=True)
    print("   (aim: under 0.5 ms per call)")


def first_render_figures(runs=5):
    """Process start to the page's first paint: the window's centre turns the page's dark colour."""
    times = []
    for _ in range(runs):
        home = Home()
        home.write_settings(first_run_prompted=True)
        t0 = time.monotonic()
        launcher = Launcher(home)
        try:
            def painted():
                out = subprocess.run([XWIN, "pixel", "Brimvale Launcher"], capture_output=True, text=True).stdout.split()
                return len(out) == 3 and sum(int(c) for c in out) / 3 < 100
            if wait_for(painted, 15, 0.005):
                times.append((time.monotonic() - t0) * 1000)
        finally:
            launcher.stop()
            home.remove()
    if times:
        print(f"== start to first render under Xvfb: median {statistics.median(times):.0f} ms over {len(times)} starts "
              f"(min {min(times):.0f}, max {max(times):.0f})  (aim: under 1000 ms)")
    else:
        print("== start to first render: the page never painted")


def idle_figures():
    home = Home()
    home.write_settings(first_run_prompted=True)
    launcher = Launcher(home, "--minimized")
    try:
        launcher.wait_output("startup: --minimized present", 15)
        time.sleep(5)  # the page's own start-up work settles
        pids = process_tree(launcher.proc.pid)
        before = cpu_ticks(pids)
        time.sleep(10)
        pids = process_tree(launcher.proc.pid)
        used = (cpu_ticks(pids) - before) / TICKS
        print(f"== idle CPU, page loaded and window hidden, over 10 s: {100 * used / 10:.2f} % of one core  (aim: under 1 %)")
        print(f"== total PSS of the launcher and its web processes ({', '.join(names(pids))}): "
              f"{pss_kib(pids) / 1024:.1f} MiB")
    finally:
        launcher.stop()
        home.remove()


if __name__ == "__main__":
    bridge_figures()
    first_render_figures()
    idle_figures()
