"""Figures of the desktop shell, measured on the real launcher binary with the real page.

Each figure has its floor beside it, taken in the same run: the launcher's own shell and web view
showing a one-line page with no back end (build/bench-shell/shell_floor). Start-ups of the two are
interleaved, so a change in the machine's load hits both alike."""
import contextlib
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


def start_to_paint(binary):
    """Milliseconds from the process start to the page's first paint, or None within 30 s."""
    home = Home()
    home.write_settings(first_run_prompted=True)
    t0 = time.monotonic()
    launcher = Launcher(home, binary=binary)
    try:
        return (time.monotonic() - t0) * 1000 if wait_for(page_painted, 30, 0.005) else None
    finally:
        launcher.stop()
        home.remove()


def spread(times):
    times = sorted(times)
    return statistics.median(times), times[int(0.9 * (len(times) - 1))], times[-1]


def bridge_figures():
    """The bridge bench: the real shell and page bridge, no automation attached."""
    print("== bridge round trips (1000 sequential calls each)")
    subprocess.run([os.path.abspath("build/bench-shell/shell_bridge_bench")], check=True)
    print("   (aim: under 0.5 ms per call)")


def start_figures(starts, loaded):
    """Start-ups of the floor and the launcher, interleaved: the two lists of milliseconds and the
    number of starts that never painted."""
    launcher, floor, missed = [], [], 0
    with LoadGenerator() if loaded else contextlib.nullcontext():
        for _ in range(starts):
            for binary, out in ((FLOOR, floor), (None, launcher)):
                ms = start_to_paint(binary)
                if ms is None:
                    missed += 1
                else:
                    out.append(ms)
    return launcher, floor, missed


def first_render_figures():
    for starts, loaded in ((STARTS, True), (max(STARTS // 3, 1), False)):
        beside = f"{os.cpu_count()} busy processes beside them" if loaded else "nothing else running"
        print(f"== start to first render under Xvfb, {starts} starts each, {beside}")
        launcher, floor, missed = start_figures(starts, loaded)
        if not launcher or not floor:
            print("   the page never painted")
            continue
        lm, lp, lw = spread(launcher)
        fm, fp, fw = spread(floor)
        print(f"   launcher:                median {lm:5.0f} ms, 90th percentile {lp:5.0f} ms, worst {lw:5.0f} ms"
              + ("  (aims: median under 600 ms, worst under 1500 ms)" if loaded else ""))
        print(f"   floor (one-line page):   median {fm:5.0f} ms, 90th percentile {fp:5.0f} ms, worst {fw:5.0f} ms")
        print(f"   launcher / floor:        median {lm / fm:.2f}, worst {lw / fw:.2f}"
              + (f"; {missed} starts did not paint within 30 s" if missed else ""))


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
    bridge_figures()
    first_render_figures()
    idle_figures()
