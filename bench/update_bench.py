"""Driver of bench/update.sh. Every figure is the median of a few runs made in this one script."""
import argparse
import contextlib
import os
import resource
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

from busy_cores import LOADS, BusyCores, describe  # noqa: E402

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


def cpu_seconds(pid):
    """User + system time of a process so far, its ended threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def switches(pid):
    """Voluntary and involuntary context switches of the threads alive now: the pool's threads
    outlive a run by their keep-alive, so counts taken right after a run cover the threads of its
    command and its unpack; a thread that ended (the download's digest thread) is not counted."""
    counts = [0, 0]
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        counts[0] += int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches:"):
                        counts[1] += int(line.split()[1])
        except FileNotFoundError:
            pass
    return counts


class Run:
    """One side of a pair: wall seconds of each step, CPU seconds, context switches."""

    def __init__(self, steps, cpu, voluntary, involuntary):
        self.steps, self.cpu, self.voluntary, self.involuntary = steps, cpu, voluntary, involuntary


def commands_run(commands):
    """The commands back to back: wall seconds of each, with the processor time and context
    switches of them all."""
    subprocess.run(["sync"], check=True)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    steps = [time.perf_counter()]
    for command in commands:
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        steps.append(time.perf_counter())
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    return Run([b - a for a, b in zip(steps, steps[1:])], cpu, after.ru_nvcsw - before.ru_nvcsw,
               after.ru_nivcsw - before.ru_nivcsw)


def tools_run(url, work):
    """curl -o, sha256sum, bsdtar -xf, then sync -f, back to back like the install's own steps."""
    fresh(work)
    archive, tree = os.path.join(work, "game.zip"), fresh(os.path.join(work, "tree"))
    return commands_run([["curl", "-s", "-f", "-o", archive, url], ["sha256sum", archive],
                         ["bsdtar", "-xf", archive, "-C", tree], ["sync", "-f", tree]])


STREAMED = """set -eo pipefail
curl -s -f "$1" | tee >(sha256sum > /dev/null) | bsdtar -xf - -C "$2"
wait $!  # the digest, which the pipeline does not wait for
sync -f "$2"
"""


def streamed_run(url, work):
    """The same tools as one pipeline, the archive hashed and unpacked as it arrives (never
    written whole), then sync -f: what a design that overlaps every step gets from the machine."""
    fresh(work)
    tree = fresh(os.path.join(work, "tree"))
    return commands_run([["bash", "-c", STREAMED, "streamed", url, tree]])


def launcher_run(base, work):
    """One start_update in a started, idle host."""
    home = fresh(work)
    with IpcHost(env={"BRIMVALE_LAUNCHER_API_BASE": base}, home=home) as host:
        host.ok("get_playtime_stats")
        pid = host.proc.pid
        subprocess.run(["sync"], check=True)
        cpu, counts = cpu_seconds(pid), switches(pid)
        start = time.perf_counter()
        host.ok("start_update", timeout=900)
        elapsed = time.perf_counter() - start
        cpu, after = cpu_seconds(pid) - cpu, switches(pid)
    return Run([elapsed], cpu, after[0] - counts[0], after[1] - counts[1])


def load_case(label, archive, rounds):
    """The whole install against the tools at one archive size, quiet and beside a busy process per
    core under each load, the three sides interleaved (the one that goes first turns each round)."""
    fake, url = served(archive)
    work = os.path.join(DATA, "run")
    conditions = ("quiet", *LOADS)
    runs = {condition: ([], [], []) for condition in conditions}
    try:
        for i in range(rounds):
            for condition in conditions:
                ours, tools, streamed = runs[condition]
                with (BusyCores(condition) if condition in LOADS else contextlib.nullcontext()):
                    sides = [lambda: tools.append(tools_run(url, work)),
                             lambda: ours.append(launcher_run(fake.base_url, work)),
                             lambda: streamed.append(streamed_run(url, work))]
                    for side in sides[i % 3:] + sides[:i % 3]:
                        side()
    finally:
        fake.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(f"== whole install, {label}: {os.path.getsize(archive) / 1e6:.0f} MB archive, 5,000 files, {rounds} rounds each, medians; "
          f"loaded: {describe(LOADS[0])}, beside it {describe(LOADS[1])}")
    cpu = {}
    for condition, (ours, tools, streamed) in runs.items():
        wall = med(r.steps[0] for r in ours)
        plain = med(sum(r.steps[:3]) for r in tools)
        durable = med(sum(r.steps) for r in tools)
        piped = med(r.steps[0] for r in streamed)
        cpu[condition] = med(r.cpu for r in ours)
        print(f"{condition}: start_update {wall:.2f} s; curl -o + sha256sum + bsdtar -xf {plain:.2f} s, "
              f"ratio {wall / plain:.2f} (aim <= 0.45); with sync -f {durable:.2f} s, ratio {wall / durable:.2f} "
              f"(aim <= 0.40)")
        print(f"        the same tools in one pipeline with sync -f {piped:.2f} s, ratio to the tools with sync -f "
              f"{piped / durable:.2f}; start_update / the pipeline {wall / piped:.2f}")
        print(f"        CPU time: start_update {cpu[condition]:.2f} s, the tools {med(r.cpu for r in tools):.2f} s; "
              f"context switches start_update (its pool's threads) {med(r.voluntary for r in ours):.0f} voluntary, "
              f"{med(r.involuntary for r in ours):.0f} involuntary; the tools {med(r.voluntary for r in tools):.0f}, "
              f"{med(r.involuntary for r in tools):.0f}; the pipeline's CPU time {med(r.cpu for r in streamed):.2f} s")
    print("CPU time of start_update loaded / quiet: " + ", ".join(f"{load} {cpu[load] / cpu['quiet']:.2f}" for load in LOADS)
          + " (aim: about 1)")


med = statistics.median


def spread_lead(archive, rounds, ways=8):
    """What the load leaves of any parallel lead: the same digests (sha256sum of the archive, `ways`
    times) by one process, then by `ways` processes at once that never wait for each other, quiet
    and beside a busy process per core. Prints the parallel time over the one process's."""
    def one():
        return timed(["sha256sum"] + [archive] * ways, stdout=subprocess.DEVNULL)

    def spread():
        subprocess.run(["sync"], check=True)
        start = time.perf_counter()
        for p in [subprocess.Popen(["sha256sum", archive], stdout=subprocess.DEVNULL) for _ in range(ways)]:
            if p.wait() != 0:
                raise RuntimeError("sha256sum failed")
        return time.perf_counter() - start

    one(), spread()  # the archive in the page cache
    print(f"== the same work on one processor and spread over {ways} processes that never wait for each other "
          f"(sha256sum of the archive {ways} times), medians of {rounds}")
    for condition in ("quiet", *LOADS):
        alone, apart = [], []
        with (BusyCores(condition) if condition in LOADS else contextlib.nullcontext()):
            for i in range(rounds):
                for side in ((one, alone), (spread, apart))[::1 if i % 2 == 0 else -1]:
                    side[1].append(side[0]())
        print(f"{condition}: one process {med(alone):.2f} s, {ways} processes {med(apart):.2f} s, "
              f"ratio {med(apart) / med(alone):.2f}")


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
    parser.add_argument("--load-only", action="store_true", help="only the whole install, quiet and loaded")
    args = parser.parse_args()
    os.makedirs(DATA, exist_ok=True)
    if not os.path.exists(EXTRACT):
        sys.exit("build first: cmake --build build")
    # The whole install at three sizes, on a quiet machine and beside one busy process per core.
    for name, megabytes in (("game-136.zip", "178"), ("game-200.zip", "262"), ("game-800.zip", "1040")):
        load_case(name, archive_of(name, ["--megabytes", megabytes]), args.runs)
    spread_lead(archive_of("game-136.zip", ["--megabytes", "178"]), args.runs)
    if args.load_only:
        return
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
