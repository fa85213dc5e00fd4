"""Driver of bench/self_update.sh. Every figure is the median of a few runs made in this one script.

1. Verification: a 50 MB package signed at run time with minisign and the test key; the launcher's
   verifier (bench-tools/verify_package, one process) against `minisign -V` on the same file.
2. Restart: the headless host (a copy, as the installed launcher) applies an update to the next
   version served by the fake services; measured from the "download finished" log line to the new
   process's first answer, against a fresh start of the next version to its first answer.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "fake-services"))

from fakesvc import FakeServices  # noqa: E402
import minisign_tool  # noqa: E402

BUILD = os.path.join(ROOT, "build")
VERIFY = os.path.join(BUILD, "bench-tools", "verify_package")
IPC = os.path.join(BUILD, "brimvale-ipc")
NEXT = os.path.join(BUILD, "test-bin", "brimvale-ipc-next")
RUNS = 5


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def signed(work, name, size):
    package = os.path.join(work, name)
    with open(package, "wb") as f:
        f.write(os.urandom(size))
    with open(package + ".minisig", "w") as f:
        f.write(minisign_tool.sign(package, "brimvale 9.9.9 linux-x86_64"))
    return package


def verification(work):
    """Medians for (launcher, minisign): whole runs on 50 MB, and the same less a run on an empty
    file (what the check itself costs, without starting the process)."""
    pub = str(minisign_tool.TEST_PUBLIC_KEY)
    times = {}
    for name, size in (("package.bin", 50 * 1024 * 1024), ("empty.bin", 0)):
        package = signed(work, name, size)
        ours, theirs = [], []
        for _ in range(RUNS):  # interleaved, so both see the same machine
            theirs.append(timed(["minisign", "-V", "-q", "-p", pub, "-m", package, "-x", package + ".minisig"]))
            ours.append(timed([VERIFY, package, package + ".minisig", pub]))
        times[size] = statistics.median(ours), statistics.median(theirs)
    (ours, theirs), (ours0, theirs0) = times[50 * 1024 * 1024], times[0]
    return (ours, theirs), (ours - ours0, theirs - theirs0)


class Host:
    """A headless host whose standard error lines are stamped on arrival."""

    def __init__(self, binary, env):
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, text=True, bufsize=1)
        self.lines = []  # (time, text)
        self.answers = []
        self.cv = threading.Condition()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.lines), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stdout, self.answers), daemon=True).start()

    def _read(self, stream, into):
        for line in stream:
            with self.cv:
                into.append((time.perf_counter(), line))
                self.cv.notify_all()

    def wait(self, into, text, timeout=120):
        with self.cv:
            if not self.cv.wait_for(lambda: any(text in line for _, line in into), timeout):
                raise RuntimeError(f"no line with {text!r}")
            return next(t for t, line in into if text in line)

    def send(self, cmd, rid):
        self.proc.stdin.write(json.dumps({"id": rid, "cmd": cmd, "args": {}}) + "\n")
        self.proc.stdin.flush()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)


def environment(home, base):
    return {"PATH": os.environ["PATH"], "HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"), "LANG": "C.UTF-8", "BRIMVALE_RELEASE_HOST": base}


def restart(work, fake, version):
    app = tempfile.mkdtemp(dir=work)
    installed = shutil.copy2(IPC, os.path.join(app, "brimvale-ipc"))
    host = Host(installed, environment(tempfile.mkdtemp(dir=work), fake.base_url))
    try:
        host.send("apply_launcher_update", 1)
        finished = host.wait(host.lines, "apply_launcher_update: download finished")
        host.wait(host.lines, f"ipc: headless host version={version}")
        host.send("plugin:app|version", 2)
        answered = host.wait(host.answers, f'"value":"{version}"')
        return answered - finished
    finally:
        host.close()


def fresh_start(work, fake, version):
    start = time.perf_counter()
    host = Host(NEXT, environment(tempfile.mkdtemp(dir=work), fake.base_url))
    try:
        host.send("plugin:app|version", 1)
        return host.wait(host.answers, f'"value":"{version}"') - start
    finally:
        host.close()


def main():
    for tool in (VERIFY, IPC, NEXT):
        if not os.path.exists(tool):
            sys.exit(f"missing {tool}: build first (cmake --build build)")
    work = tempfile.mkdtemp(prefix="brimvale-bench-selfupdate-")
    try:
        (ours, theirs), (net_ours, net_theirs) = verification(work)
        print(f"verify 50 MB package: launcher {ours * 1000:.0f} ms, minisign -V {theirs * 1000:.0f} ms, "
              f"ratio {ours / theirs:.2f}; without process start {net_ours * 1000:.0f} ms against "
              f"{net_theirs * 1000:.0f} ms, ratio {net_ours / max(net_theirs, 1e-6):.2f} (aim: at most 1.0)")
        print("  (during an update the package is hashed as it arrives: after the download only the two "
              "signature checks remain)")
        with FakeServices(data_dir=os.path.join(work, "services")) as fake:
            version = json.loads(subprocess.run([NEXT], input='{"id":1,"cmd":"plugin:app|version"}\n', text=True,
                                                capture_output=True, env=environment(work, "")).stdout)["value"]
            fake.state({"launcher_release": {"version": version, "platforms": {"linux-x86_64": {"package": "next"}}},
                        "launcher_packages": {"next": NEXT}})
            fresh_start(work, fake, version)  # the binary in the page cache for both
            restarts = [restart(work, fake, version) for _ in range(RUNS)]
            starts = [fresh_start(work, fake, version) for _ in range(RUNS)]
        r, s = statistics.median(restarts), statistics.median(starts)
        size = os.path.getsize(NEXT) / 1e6
        print(f"download finished -> restarted launcher's first answer ({size:.0f} MB launcher): {r * 1000:.0f} ms; "
              f"fresh start to first answer {s * 1000:.0f} ms; ratio {r / s:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
