"""Driver of bench/install_memory.sh: the launcher's peak memory during an install by the number of
entries in the game archive, beside the same process before the install and bsdtar unpacking the
same archive. Every figure comes from this one run."""
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))

from update_bench import DATA, archive_of, fresh, kib, served  # noqa: E402
from ipc import IpcHost  # noqa: E402

COUNTS = (1000, 10000, 100000)
# Only some of them, e.g. BENCH_INSTALL_MEMORY_COUNTS=100000 (the slow one) while working on the figure.
if os.environ.get("BENCH_INSTALL_MEMORY_COUNTS"):
    COUNTS = tuple(int(c) for c in os.environ["BENCH_INSTALL_MEMORY_COUNTS"].split(","))
AIM_MIB = 32


def launcher_peak(base, work, umask=None):
    """One start_update: the host's resident memory before it and at its peak, in MiB. With `umask`,
    the host runs under that umask."""
    old = os.umask(umask) if umask is not None else None
    try:
        host = IpcHost(env={"BRIMVALE_LAUNCHER_API_BASE": base}, home=fresh(work))
    finally:
        if old is not None:
            os.umask(old)
    with host:
        host.ok("get_playtime_stats")  # started and idle
        before = kib(host.proc.pid, "VmRSS")
        host.ok("start_update", timeout=900)
        peak = kib(host.proc.pid, "VmHWM")
    return peak / 1024, before / 1024


def bsdtar_peak(archive, work):
    """bsdtar -xf of the same archive: its peak resident memory in MiB."""
    tree = fresh(work)
    proc = subprocess.Popen(["bsdtar", "-xf", archive, "-C", tree])
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        raise RuntimeError("bsdtar failed")
    return usage.ru_maxrss / 1024


def main():
    os.makedirs(DATA, exist_ok=True)
    work = os.path.join(DATA, "run")
    print(f"== peak memory of the launcher during start_update by entry count (aim <= {AIM_MIB} MiB at 100,000)")
    for count in COUNTS:
        # Small files, so that the entry count and not the data sets the figure.
        archive = archive_of(f"entries-{count}.zip", ["--files", str(count), "--megabytes", "20"])
        fake, _ = served(archive)
        try:
            peak, before = launcher_peak(fake.base_url, work)
        finally:
            fake.stop()
        print(f"{count:>7,} entries: peak {peak:.1f} MiB, {peak - before:+.1f} MiB over the idle launcher "
              f"({before:.1f} MiB)", end="", flush=True)
        tar = bsdtar_peak(archive, work)
        shutil.rmtree(work, ignore_errors=True)
        print(f"; bsdtar -xf of the same archive {tar:.1f} MiB", flush=True)
        if count == max(COUNTS):
            # Under umask 077 no file is created with the bits its entry asks for (0644), so the
            # unpack keeps every file's path to set its bits at the end.
            fake, _ = served(archive)
            try:
                peak, before = launcher_peak(fake.base_url, work, umask=0o077)
            finally:
                fake.stop()
            shutil.rmtree(work, ignore_errors=True)
            print(f"{count:>7,} entries, every file's bits to set (umask 077): peak {peak:.1f} MiB, "
                  f"{peak - before:+.1f} MiB over the idle launcher ({before:.1f} MiB)", flush=True)


if __name__ == "__main__":
    main()
