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
sys.path[:0] = [os.path.join(ROOT, d) for d in ("tests/e2e", "tests/fake-services", "tests/blackbox", "scripts")]
os.environ.setdefault("BRIMVALE_LAUNCHER", os.path.abspath("build/brimvale-launcher"))
os.environ.setdefault("BRIMVALE_XWIN", os.path.abspath("build/tests/e2e/brimvale-xwin"))

from fakesvc import FakeServices, header  # noqa: E402
from ipc import IpcHost  # noqa: E402
from launcher import XWIN, Home, Launcher, service_bases, wait_for  # noqa: E402
from private_keyring import PrivateKeyring  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
FLOOR = os.path.abspath("build/bench-shell/shell_floor")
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
            wait_for(page_painted, 30, 0.05)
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
    # "idle" as the argument: the idle figures alone.
    if sys.argv[1:] != ["idle"]:
        bridge_figures()
        first_render_figures()
    idle_figures()
