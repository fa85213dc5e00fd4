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


# (label, archive file name, make-game-archive arguments)
CASES = [
    ("5,000 files", "game.zip", []),
    ("100,000 small files", "small-files.zip", ["--files", "100000", "--megabytes", "100"]),
]


def extraction(archive, runs, *flags):
    """extract_atomic alone into a fresh folder, seconds per run."""
    times = []
    for _ in range(runs):
        fresh(os.path.join(DATA, "run"))
        times.append(timed([EXTRACT, *flags, archive, os.path.join(DATA, "run", "Game")], stdout=subprocess.DEVNULL))
    return times


def bench_case(label, name, make_args, runs):
    archive = os.path.join(DATA, name)
    if not os.path.exists(archive):
        subprocess.run([os.path.join(ROOT, "scripts", "make-game-archive"), archive, *make_args], check=True)
    size = os.path.getsize(archive)

    with FakeServices(data_dir=os.path.join(DATA, "services")) as fake:
        fake.state({"archives": {name: archive},
                    "releases": {"macos-universal": {"prod": {
                        "version": "bench", "archive": name, "changelog_html": "",
                        "published_at": "2026-01-01T00:00:00Z"}}}})
        url = fake.url("/downloads/" + name)
        work = os.path.join(DATA, "run")
        ours, theirs, extra_mib = [], [], []
        for _ in range(runs):
            theirs.append(baseline(url, work))
            elapsed, extra, idle = launcher(fake.base_url, work)
            ours.append(elapsed)
            extra_mib.append(extra)

    bsdtar = []
    for _ in range(runs):
        tree = fresh(os.path.join(DATA, "run"))
        bsdtar.append(timed(["bsdtar", "-xf", archive, "-C", tree]))
    flushed = extraction(archive, runs)
    unflushed = extraction(archive, runs, "--no-flush")
    shutil.rmtree(os.path.join(DATA, "run"), ignore_errors=True)

    med = statistics.median
    print(f"== {label}: {size / 1e6:.0f} MB archive, {runs} runs each, medians")
    print(f"start_update (download + verify + extract + flush): {med(ours):.2f} s; "
          f"curl -o + sha256sum + bsdtar -xf: {med(theirs):.2f} s; ratio {med(ours) / med(theirs):.2f} (aim <= 1.0)")
    print(f"extraction alone without the flush: extract_atomic {med(unflushed):.2f} s; bsdtar -xf {med(bsdtar):.2f} s; "
          f"ratio {med(unflushed) / med(bsdtar):.2f} (aim <= 1.1)")
    print(f"the flush before the swap (syncfs): extract_atomic {med(flushed):.2f} s with it, {med(unflushed):.2f} s "
          f"without; it costs {med(flushed) - med(unflushed):.2f} s, ratio {med(flushed) / med(unflushed):.2f}")
    print(f"peak memory during start_update: {max(extra_mib):.1f} MiB above idle ({idle:.1f} MiB) (aim < 64)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    os.makedirs(DATA, exist_ok=True)
    if not os.path.exists(EXTRACT):
        sys.exit("build first: cmake --build build")
    for label, name, make_args in CASES:
        bench_case(label, name, make_args, args.runs)


if __name__ == "__main__":
    main()
