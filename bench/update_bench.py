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
    """curl -o, sha256sum, bsdtar -xf, then sync -f (the flush the install does before its swap):
    seconds of each, run back to back like the install's own steps."""
    fresh(work)
    archive, tree = os.path.join(work, "game.zip"), fresh(os.path.join(work, "tree"))
    subprocess.run(["sync"], check=True)
    steps = [time.perf_counter()]
    for command in (["curl", "-s", "-f", "-o", archive, url], ["sha256sum", archive], ["bsdtar", "-xf", archive, "-C", tree],
                    ["sync", "-f", tree]):  # syncfs, as the install's flush
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        steps.append(time.perf_counter())
    return tuple(b - a for a, b in zip(steps, steps[1:]))


def kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def launcher(base, work):
    """One start_update: seconds, and the host's peak and idle resident memory in MiB."""
    home = fresh(work)
    with IpcHost(env={"BRIMVALE_LAUNCHER_API_BASE": base}, home=home) as host:
        host.ok("get_playtime_stats")  # started and idle
        idle = kib(host.proc.pid, "VmRSS")
        subprocess.run(["sync"], check=True)
        start = time.perf_counter()
        host.ok("start_update", timeout=900)
        elapsed = time.perf_counter() - start
        peak = kib(host.proc.pid, "VmHWM")
    return elapsed, peak / 1024, idle / 1024


def archive_of(name, make_args):
    archive = os.path.join(DATA, name)
    if not os.path.exists(archive):
        subprocess.run([os.path.join(ROOT, "scripts", "make-game-archive"), archive, *make_args], check=True)
    return archive


def served(archive):
    """The fake services offering `archive` as the prod release."""
    name = os.path.basename(archive)
    fake = FakeServices(data_dir=os.path.join(DATA, "services"))
    fake.start()
    fake.state({"archives": {name: archive},
                "releases": {"macos-universal": {"prod": {
                    "version": "bench", "archive": name, "changelog_html": "",
                    "published_at": "2026-01-01T00:00:00Z"}}}})
    return fake, fake.url("/downloads/" + name)


def extraction(archive, runs, *flags):
    """extract_atomic alone into a fresh folder, seconds per run."""
    times = []
    for _ in range(runs):
        fresh(os.path.join(DATA, "run"))
        times.append(timed([EXTRACT, *flags, archive, os.path.join(DATA, "run", "Game")], stdout=subprocess.DEVNULL))
    return times


med = statistics.median


def bench_case(label, archive, runs, whole_aim):
    """Times one archive's install against the tools; returns the peak memory seen (MiB)."""
    size = os.path.getsize(archive)
    work = os.path.join(DATA, "run")
    ours, tools, peaks = [], [], []
    fake, url = served(archive)
    try:
        for _ in range(runs):
            tools.append(baseline(url, work))
            elapsed, peak, idle = launcher(fake.base_url, work)
            ours.append(elapsed)
            peaks.append(peak)
    finally:
        fake.stop()
    bsdtar = []
    for _ in range(runs):
        tree = fresh(work)
        bsdtar.append(timed(["bsdtar", "-xf", archive, "-C", tree]))
    flushed = extraction(archive, runs)
    unflushed = extraction(archive, runs, "--no-flush")
    shutil.rmtree(work, ignore_errors=True)

    theirs = [sum(t[:3]) for t in tools]
    durable = [sum(t) for t in tools]
    curl, sha, tar, flush = (med(t[i] for t in tools) for i in range(4))
    print(f"== {label}: {size / 1e6:.0f} MB archive, {runs} runs each, medians")
    print(f"start_update (download + verify + extract + flush + state file): {med(ours):.2f} s; "
          f"curl -o + sha256sum + bsdtar -xf: {med(theirs):.2f} s ({curl:.2f} + {sha:.2f} + {tar:.2f}); "
          f"ratio {med(ours) / med(theirs):.2f}" + (f" (aim <= {whole_aim:.2f})" if whole_aim else ""))
    print(f"  the tools with the same flush (+ sync -f, {flush:.2f} s): {med(durable):.2f} s; ratio {med(ours) / med(durable):.2f}")
    print(f"extraction alone without the flush: extract_atomic {med(unflushed):.2f} s; bsdtar -xf {med(bsdtar):.2f} s; "
          f"ratio {med(unflushed) / med(bsdtar):.2f} (aim <= 0.50)")
    print(f"the flush before the swap (syncfs): extract_atomic {med(flushed):.2f} s with it, {med(unflushed):.2f} s "
          f"without; it costs {med(flushed) - med(unflushed):.2f} s, ratio {med(flushed) / med(unflushed):.2f}")
    print(f"peak memory during start_update: {max(peaks):.1f} MiB in all (idle {idle:.1f} MiB) (aim < 32)")
    return max(peaks)


def peak_only(archive):
    fake, _ = served(archive)
    try:
        _, peak, idle = launcher(fake.base_url, os.path.join(DATA, "run"))
    finally:
        fake.stop()
        shutil.rmtree(os.path.join(DATA, "run"), ignore_errors=True)
    return peak, idle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    os.makedirs(DATA, exist_ok=True)
    if not os.path.exists(EXTRACT):
        sys.exit("build first: cmake --build build")
    game = archive_of("game.zip", [])
    peaks = {game: bench_case("5,000 files", game, args.runs, 0.40)}
    small = archive_of("small-files.zip", ["--files", "100000", "--megabytes", "100"])
    bench_case("100,000 small files", small, args.runs, None)

    # Memory must not grow with the archive: the same game at a quarter and four times the size.
    for name, megabytes in (("game-50.zip", "65"), ("game-800.zip", "1040")):
        archive = archive_of(name, ["--megabytes", megabytes])
        peaks[archive] = peak_only(archive)[0]
    print("== peak memory of the launcher during start_update by archive size, 5,000 files (aim < 32 MiB in all)")
    for archive, peak in sorted(peaks.items(), key=lambda item: os.path.getsize(item[0])):
        print(f"{os.path.getsize(archive) / 1e6:.0f} MB archive: {peak:.1f} MiB")


if __name__ == "__main__":
    main()
