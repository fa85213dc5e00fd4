"""Figures of the desktop shell, measured on the real launcher binary with the real page.

Each figure has its floor beside it, taken in the same run: the launcher's own shell and web view
showing a one-line page with no back end (build/bench-shell/shell_floor). Start to first render has
a second anchor: a bare GTK window with a WebKitGTK web view showing one line of HTML and none of
the launcher's code (build/bench-shell/bare_webview), and a third: the launcher's shell showing the
page's own document and stylesheet with a one-line module script in place of the bundle
(build/bench-shell/module_floor), the least a page of that form costs. Start-ups of the four are
interleaved, in an order that turns each round, so a change in the machine's load hits all alike."""
import contextlib
import math
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, d) for d in ("tests/e2e", "tests/fake-services", "tests/blackbox", "scripts")]
os.environ.setdefault("BRIMVALE_LAUNCHER", os.path.abspath("build/brimvale-launcher"))
os.environ.setdefault("BRIMVALE_XWIN", os.path.abspath("build/tests/e2e/brimvale-xwin"))

from fakesvc import FakeServices, header  # noqa: E402
from ipc import IpcHost  # noqa: E402
from launcher import XWIN, Home, Launcher, service_bases, wait_for  # noqa: E402
from private_keyring import PrivateKeyring  # noqa: E402

from busy_cores import LOADS, BusyCores, describe  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
FLOOR = os.path.abspath("build/bench-shell/shell_floor")
BARE = os.path.abspath("build/bench-shell/bare_webview")
MODULE_FLOOR = os.path.abspath("build/bench-shell/module_floor")
STARTS = int(os.environ.get("BRIMVALE_BENCH_STARTS", "30"))
IDLE_SECONDS = int(os.environ.get("BRIMVALE_BENCH_IDLE_SECONDS", "60"))
PLAYER = {"email": "ann@example.com", "password": "forge-night-7", "token": "bench-token-ann", "player_id": 7}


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


def wait_page_painted():
    """Waits (up to 30 s) until the page has drawn in the window (brimvale-xwin watch)."""
    subprocess.run([XWIN, "watch", "Brimvale Launcher"], input="go\n", capture_output=True, text=True, timeout=60)


class PaintWatch:
    """One brimvale-xwin, connected to the display for the whole run (so the X server does not
    reset between starts), that says when the page first draws in the window. The window wears the
    page's background colour from its map, so what it waits for is the page's own drawing: the
    top of the window holding more than a flat colour (the page's gradient, a line of text), read
    in-process every few milliseconds."""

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
            ("bare GTK + WebKitGTK, one line", BARE),
            ("the page's document, one-line module", MODULE_FLOOR))


def start_figures(starts, load):
    """Start-ups of the launcher, its floor and the bare web view, interleaved in an order that
    turns each round, quiet (`load` None) or under one of the loads: milliseconds by starter, and
    the number of starts that never painted."""
    times = {name: [] for name, _ in STARTERS}
    missed = 0
    with PaintWatch() as watch, BusyCores(load) if load else contextlib.nullcontext():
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
    """Prints, for a quiet machine and each load, each starter's spread and the launcher's ratios."""
    results = {}
    for load in (None, *LOADS):
        beside = f"{describe(load)} beside them" if load else "nothing else running"
        print(f"== start to first render under Xvfb, {STARTS} starts each, {beside}")
        times, missed = start_figures(STARTS, load)
        if not all(times.values()):
            print("   the page never painted")
            continue
        spreads = {name: spread(t) for name, t in times.items()}
        for name, (m, p, w) in spreads.items():
            print(f"   {name + ':':40} median {m:5.0f} ms, 90th percentile {p:5.0f} ms, worst {w:5.0f} ms")
        (lm, lp, _), (fm, fp, _), (bm, bp, _), (mm, mp, _) = (spreads[name] for name, _ in STARTERS)
        print(f"   launcher / bare web view:                median {lm / bm:.2f}, 90th percentile {lp / bp:.2f}"
              "  (aim: both at most 1.15)")
        print(f"   launcher / floor:                        median {lm / fm:.2f}, 90th percentile {lp / fp:.2f}")
        print(f"   page's document, one-line module / bare: median {mm / bm:.2f}, 90th percentile {mp / bp:.2f}"
              "  (what a page loading a module script costs at least)")
        print(f"   launcher / page's document, one-line module: median {lm / mm:.2f}, 90th percentile {lp / mp:.2f}")
        if missed:
            print(f"   {missed} starts did not paint within 30 s")
        results[load or "quiet"] = (lm / bm, lp / bp, lm, bm)
    return results


class Idle:
    """CPU share of one core over the quiet window: the whole tree, the process itself, its web
    processes; PSS of the tree; the tree's process names; the keyring daemon's share when one ran."""

    def __init__(self, whole, own, pss, procs, keyring=None):
        self.whole, self.own, self.web, self.pss, self.procs, self.keyring = whole, own, whole - own, pss, procs, keyring


def signed_in(home, services):
    """Signs the bench's player in under `home` through the headless host, on the keyring the
    launcher will use; the vault item is what a launcher finds at its next start."""
    host = IpcHost(env={**home.env, **service_bases(services)}, home=home.root)
    try:
        host.ok("player_login", {"email": PLAYER["email"], "password": PLAYER["password"]})
    finally:
        host.close()


def idle(binary, args, services=None, hide_after_paint=False, sign_in=False, fake=None):
    """The figures of one binary left idle and hidden (`Idle`)."""
    home = Home()
    home.write_settings(first_run_prompted=True)
    if services:
        home.env.update(service_bases(services))
    keyring = None
    if sign_in:
        keyring = PrivateKeyring(home.root).start()
        home.env.update(keyring.env)
        signed_in(home, services)
    proc = Launcher(home, *args, binary=binary)
    try:
        if hide_after_paint:
            wait_page_painted()
            subprocess.run([XWIN, "close", "Brimvale Launcher"], check=True)
        if sign_in:  # the chat poller is signed in and holds its long poll
            wait_for(lambda: any(header(r, "Authorization") == f"Bearer {PLAYER['token']}"
                                 for r in fake.requests("/api/chat/receive")), 30, 0.1)
        time.sleep(15)  # the page's own start-up work settles
        pids = process_tree(proc.proc.pid)
        before, own_before = cpu_ticks(pids), cpu_ticks([proc.proc.pid])
        daemon_before = cpu_ticks([keyring._daemon.pid]) if keyring else 0
        time.sleep(IDLE_SECONDS)
        pids = process_tree(proc.proc.pid)
        share = lambda ticks: 100 * ticks / TICKS / IDLE_SECONDS  # noqa: E731
        return Idle(share(cpu_ticks(pids) - before), share(cpu_ticks([proc.proc.pid]) - own_before),
                    pss_kib(pids) / 1024, names(pids),
                    share(cpu_ticks([keyring._daemon.pid]) - daemon_before) if keyring else None)
    finally:
        proc.stop()
        if keyring:
            keyring.stop()
        home.remove()


def news(i):
    return {"id": i, "title": f"Article {i}", "content_html": "<p>" + "Forge night. " * 200 + "</p>",
            "image_path": None, "image_id": None, "published": True, "sort_order": i,
            "created_at": "2025-03-07T10:00:00Z", "updated_at": "2025-03-07T10:00:00Z"}


def account():
    return {PLAYER["email"]: {"password": PLAYER["password"], "reply": {
        "token": PLAYER["token"], "expires_at": int(time.time()) + 7 * 86400, "player_id": PLAYER["player_id"],
        "nickname": "Ann", "game_session_token": "bench-game-session"}}}


def idle_figures():
    print(f"== idle and hidden, over {IDLE_SECONDS} s: CPU share of one core (whole tree = the process + its web "
          "processes) and PSS (the launcher on the fake services: news shown, pollers running)")

    def line(what, f):
        keyring = f"; keyring daemon {f.keyring:4.2f} %" if f.keyring is not None else ""
        print(f"   {what:<46} {f.whole:5.2f} %  (process {f.own:4.2f} %, web {f.web:4.2f} %{keyring})  {f.pss:6.1f} MiB")

    floor = idle(FLOOR, ["--hidden"])
    line("floor, hidden from the start:", floor)
    with FakeServices() as fake:
        # The chat service holds a receive 30 s when there is nothing to deliver (its limit is 35 s).
        fake.state({"news": [news(i) for i in range(6)], "accounts": account(), "chat_hold_ms": 30_000})
        out = idle(None, ["--minimized"], fake.base_url)
        line("launcher, nobody signed in, started hidden:", out)
        print(f"      ({', '.join(out.procs)})")
        shown = idle(None, [], fake.base_url, hide_after_paint=True)
        line("launcher, nobody signed in, shown then closed:", shown)
        signed = idle(None, ["--minimized"], fake.base_url, sign_in=True, fake=fake)
        line("launcher, signed in, chat long poll held:", signed)
        floor2 = idle(FLOOR, ["--hidden"])
        line("floor again, after the launchers:", floor2)
    base = max((floor.whole + floor2.whole) / 2, 0.01)
    print(f"   launcher / floor: CPU signed out {max(out.whole, shown.whole) / base:.1f}, signed in "
          f"{signed.whole / base:.1f}; PSS {max(out.pss, shown.pss, signed.pss) / floor.pss:.2f}"
          "  (aims: CPU under 0.3 % signed in or not, PSS under 180 MiB)")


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
