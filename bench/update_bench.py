"""Driver of bench/update.sh. Every figure is the median of a few runs made in this one script."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "fake-services"))
sys.path.insert(0, os.path.join(ROOT, "tests", "blackbox"))

from fakesvc import FakeServices  # noqa: E402
from ipc import IpcHost  # noqa: E402

BUILD = os.path.join(ROOT, "build")
DATA = os.path.join(BUILD, "bench-data")
EXTRACT = os.path.join(BUILD, "bench-tools", "update_extract")


def timed(command, **kw):
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    subprocess.run(command, check=True, **kw)
    return time.perf_counter() - start


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def baseline(url, work):
    fresh(work)
    archive, tree = os.path.join(work, "game.zip"), fresh(os.path.join(work, "tree"))
    return (timed(["curl", "-s", "-f", "-o", archive, url])
            + timed(["sha256sum", archive], stdout=subprocess.DEVNULL)
            + timed(["bsdtar", "-xf", archive, "-C", tree]))


def kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def launcher(base, work):
    home = fresh(work)
    with IpcHost(env={"BRIMVALE_LAUNCHER_API_BASE": base}, home=home) as host:
        host.ok("get_playtime_stats")  # started and idle
        idle = kib(host.proc.pid, "VmRSS")
        subprocess.run(["sync"], check=True)
        start = time.perf_counter()
        host.ok("start_update", timeout=600)
        elapsed = time.perf_counter() - start
        peak = kib(host.proc.pid, "VmHWM")
    return elapsed, (peak - idle) / 1024, idle / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    os.makedirs(DATA, exist_ok=True)
    archive = os.path.join(DATA, "game.zip")
    if not os.path.exists(archive):
        subprocess.run([os.path.join(ROOT, "scripts", "make-game-archive"), archive], check=True)
    size = os.path.getsize(archive)
    if not os.path.exists(EXTRACT):
        sys.exit("build first: cmake --build build")

    with FakeServices(data_dir=os.path.join(DATA, "services")) as fake:
        fake.state({"archives": {"game.zip": archive},
                    "releases": {"macos-universal": {"prod": {
                        "version": "bench", "archive": "game.zip", "changelog_html": "",
                        "published_at": "2026-01-01T00:00:00Z"}}}})
        url = fake.url("/downloads/game.zip")
        work = os.path.join(DATA, "run")
        ours, theirs, extra_mib = [], [], []
        for _ in range(args.runs):
            theirs.append(baseline(url, work))
            elapsed, extra, idle = launcher(fake.base_url, work)
            ours.append(elapsed)
            extra_mib.append(extra)

    extract, bsdtar = [], []
    for _ in range(args.runs):
        tree = fresh(os.path.join(DATA, "run"))
        bsdtar.append(timed(["bsdtar", "-xf", archive, "-C", tree]))
        fresh(os.path.join(DATA, "run"))
        extract.append(timed([EXTRACT, archive, os.path.join(DATA, "run", "Game")], stdout=subprocess.DEVNULL))
    shutil.rmtree(os.path.join(DATA, "run"), ignore_errors=True)

    med = statistics.median
    print(f"archive: {size / 1e6:.0f} MB, {args.runs} runs each, medians")
    print(f"start_update (download + verify + extract): {med(ours):.2f} s; "
          f"curl -o + sha256sum + bsdtar -xf: {med(theirs):.2f} s; ratio {med(ours) / med(theirs):.2f} (aim <= 1.0)")
    print(f"extraction alone: extract_atomic {med(extract):.2f} s; bsdtar -xf {med(bsdtar):.2f} s; "
          f"ratio {med(extract) / med(bsdtar):.2f} (aim <= 1.1)")
    print(f"peak memory during start_update: {max(extra_mib):.1f} MiB above idle ({idle:.1f} MiB) (aim < 64)")


if __name__ == "__main__":
    main()
