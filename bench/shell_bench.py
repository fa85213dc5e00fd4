"""Figures of the desktop shell, measured on the real launcher binary with the real page.

Each figure has its floor beside it, taken in the same run: the launcher's own shell and web view
showing a one-line page with no back end (build/bench-shell/shell_floor). Start to first render has
a second anchor: a bare GTK window with a WebKitGTK web view showing one line of HTML and none of
the launcher's code (build/bench-shell/bare_webview). Start-ups of the three are interleaved, in an
order that turns each round, so a change in the machine's load hits all alike."""
import contextlib
import math
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "tests", "e2e"), os.path.join(ROOT, "tests", "fake-services")]
os.environ.setdefault("BRIMVALE_LAUNCHER", os.path.abspath("build/brimvale-launcher"))
os.environ.setdefault("BRIMVALE_XWIN", os.path.abspath("build/tests/e2e/brimvale-xwin"))

from fakesvc import FakeServices  # noqa: E402
from launcher import XWIN, Home, Launcher, service_bases, wait_for  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
FLOOR = os.path.abspath("build/bench-shell/shell_floor")
BARE = os.path.abspath("build/bench-shell/bare_webview")
STARTS = int(os.environ.get("BRIMVALE_BENCH_STARTS", "30"))
IDLE_SECONDS = 60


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


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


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


class LoadGenerator:
    """One busy process per core, at the launcher's own priority, for the life of the block."""

    def __enter__(self):
        self.procs = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 1)]
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
            p.wait()


def page_painted():
    """The window's centre shows the page: dark, and not the black of a window nothing has drawn
    into yet (the toolkit's grey and the web view's white come before the page)."""
    out = subprocess.run([XWIN, "pixel", "Brimvale Launcher"], capture_output=True, text=True).stdout.split()
    if len(out) != 3:
        return False
    rgb = [int(c) for c in out]
    return rgb != [0, 0, 0] and sum(rgb) / 3 < 100


class PaintWatch:
    """One brimvale-xwin, connected to the display for the whole run (so the X server does not
    reset between starts), that says when the window's centre first shows the page: the same test
    as page_painted, read in-process every 2 ms instead of a process per look."""

    def __enter__(self):
        self.proc = subprocess.Popen([XWIN, "watch", "Brimvale Launcher"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        self.proc.wait()

    def start_to_paint(self, binary):
        """Milliseconds from the process start to the page's first paint, or None within 30 s."""
        home = Home()
        home.write_settings(first_run_prompted=True)
        self.proc.stdin.write("go\n")
        t0 = time.monotonic_ns()
        launcher = Launcher(home, binary=binary)
        try:
            painted = self.proc.stdout.readline().strip()
            return (int(painted) - t0) / 1e6 if painted.isdigit() else None
        finally:
            # The web processes outlive the window for a moment: the next start must not pay for them.
            tree = process_tree(launcher.proc.pid)
            launcher.stop()
            wait_for(lambda: not any(alive(pid) for pid in tree), 10, 0.01)
            home.remove()


def spread(times):
    """Median, 90th percentile (nearest rank) and worst."""
    times = sorted(times)
    return statistics.median(times), times[max(0, math.ceil(0.9 * len(times)) - 1)], times[-1]


def bridge_figures():
    """The bridge bench: the real shell and page bridge, no automation attached."""
    print("== bridge round trips (1000 sequential calls each)")
    subprocess.run([os.path.abspath("build/bench-shell/shell_bridge_bench")], check=True)
    print("   (aim: under 0.5 ms per call)")


STARTERS = (("launcher", None), ("floor (launcher shell, one-line page)", FLOOR),
            ("bare GTK + WebKitGTK, one line", BARE))


def start_figures(starts, loaded):
    """Start-ups of the launcher, its floor and the bare web view, interleaved in an order that
    turns each round: milliseconds by starter, and the number of starts that never painted."""
    times = {name: [] for name, _ in STARTERS}
    missed = 0
    with PaintWatch() as watch, LoadGenerator() if loaded else contextlib.nullcontext():
        for round_ in range(starts):
            turn = round_ % len(STARTERS)
            for name, binary in STARTERS[turn:] + STARTERS[:turn]:
                ms = watch.start_to_paint(binary)
                if ms is None:
                    missed += 1
                else:
                    times[name].append(ms)
    return times, missed


def first_render_figures():
    """Prints, for a quiet and a loaded machine, each starter's spread and the launcher's ratios."""
    results = {}
    for loaded in (False, True):
        beside = f"{os.cpu_count()} busy processes beside them" if loaded else "nothing else running"
        print(f"== start to first render under Xvfb, {STARTS} starts each, {beside}")
        times, missed = start_figures(STARTS, loaded)
        if not all(times.values()):
            print("   the page never painted")
            continue
        spreads = {name: spread(t) for name, t in times.items()}
        for name, (m, p, w) in spreads.items():
            print(f"   {name + ':':40} median {m:5.0f} ms, 90th percentile {p:5.0f} ms, worst {w:5.0f} ms")
        (lm, lp, _), (fm, fp, _), (bm, bp, _) = (spreads[name] for name, _ in STARTERS)
        print(f"   launcher / bare web view:                median {lm / bm:.2f}, 90th percentile {lp / bp:.2f}"
              "  (aim: both at most 1.15)")
        print(f"   launcher / floor:                        median {lm / fm:.2f}, 90th percentile {lp / fp:.2f}")
        if missed:
            print(f"   {missed} starts did not paint within 30 s")
        results["loaded" if loaded else "quiet"] = (lm / bm, lp / bp, lm, bm)
    return results


def idle(binary, args, services=None, hide_after_paint=False):
    """CPU share of one core and PSS of the process and its web processes, idle and hidden."""
    home = Home()
    home.write_settings(first_run_prompted=True)
    if services:
        home.env.update(service_bases(services))
    proc = Launcher(home, *args, binary=binary)
    try:
        if hide_after_paint:
            wait_for(page_painted, 30, 0.05)
            subprocess.run([XWIN, "close", "Brimvale Launcher"], check=True)
        time.sleep(15)  # the page's own start-up work settles
        pids = process_tree(proc.proc.pid)
        before = cpu_ticks(pids)
        time.sleep(IDLE_SECONDS)
        pids = process_tree(proc.proc.pid)
        used = (cpu_ticks(pids) - before) / TICKS
        return 100 * used / IDLE_SECONDS, pss_kib(pids) / 1024, names(pids)
    finally:
        proc.stop()
        home.remove()


def news(i):
    return {"id": i, "title": f"Article {i}", "content_html": "<p>" + "Forge night. " * 200 + "</p>",
            "image_path": None, "image_id": None, "published": True, "sort_order": i,
            "created_at": "2025-03-07T10:00:00Z", "updated_at": "2025-03-07T10:00:00Z"}


def idle_figures():
    print(f"== idle and hidden, over {IDLE_SECONDS} s: CPU share of one core and PSS of the process with its web "
          "processes (the launcher on the fake services: news shown, pollers running, nobody signed in)")
    floor_cpu, floor_pss, _ = idle(FLOOR, ["--hidden"])
    print(f"   floor, hidden from the start:                 {floor_cpu:5.2f} %   {floor_pss:6.1f} MiB")
    with FakeServices() as fake:
        fake.state({"news": [news(i) for i in range(6)]})
        cpu, pss, procs = idle(None, ["--minimized"], fake.base_url)
        print(f"   launcher, started hidden (--minimized):       {cpu:5.2f} %   {pss:6.1f} MiB  ({', '.join(procs)})")
        cpu2, pss2, _ = idle(None, [], fake.base_url, hide_after_paint=True)
    print(f"   launcher, shown, then closed to the tray:     {cpu2:5.2f} %   {pss2:6.1f} MiB")
    print(f"   launcher / floor: CPU {max(cpu, cpu2) / max(floor_cpu, 0.01):.1f}, PSS {max(pss, pss2) / floor_pss:.2f}"
          "  (aims: CPU under 0.3 %, PSS under 180 MiB)")


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)  # each figure shows as it is measured, also through a pipe
    # Arguments pick figures ("bridge", "start", "idle"); none runs them all.
    wanted = set(sys.argv[1:]) or {"bridge", "start", "idle"}
    if "bridge" in wanted:
        bridge_figures()
    if "start" in wanted:
        first_render_figures()
    if "idle" in wanted:
        idle_figures()
