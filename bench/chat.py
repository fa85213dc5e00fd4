#!/usr/bin/env python3
"""The chat receiver's benchmark, on a private unlocked gnome-keyring and the fake services:
- delivery latency: from a message posted to the fake until build/brimvale-ipc prints its
  "chat-incoming" line, median and worst of 100, each posted while the poller's long poll is held;
  against the same long poll made directly from this script (the fake's own wake-up and one HTTP
  reply) as the baseline;
- the cost of an idle long poll: the host's CPU time and context switches over a quiet window
  while a receive is held, against the same host blocked at the gate (nobody signed in, one
  keychain read every 5 s)."""
import json
import os
import statistics
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, d) for d in ("scripts", "tests/fake-services", "tests/blackbox")]

from fakesvc import FakeServices, header  # noqa: E402
from ipc import IpcHost  # noqa: E402
from private_keyring import PrivateKeyring  # noqa: E402

N = int(sys.argv[1]) if len(sys.argv) > 1 else 100
QUIET_S = 10
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def wait_for(predicate, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.001)
    raise TimeoutError("the poller did not get there in time")


def held_receives(fake, token):
    return [r for r in fake.requests("/api/chat/receive") if header(r, "Authorization") == f"Bearer {token}"]


def host_latency(fake, host, token):
    times, seen = [], 0
    for i in range(N):
        # A receive newer than the one that brought the last message.
        wait_for(lambda: len(held_receives(fake, token)) > seen)
        seen = len(held_receives(fake, token))
        time.sleep(0.005)  # the request is logged as it arrives, a moment before the fake holds it
        start = time.perf_counter()
        fake.chat_message(9, 5, f"m{i}")
        while host.next_chat_event(timeout=30)["event"] != "chat-incoming":
            pass
        times.append((time.perf_counter() - start) * 1000)
    return times


def direct_latency(fake, token):
    times, cursor = [], 0
    for i in range(N):
        result = {}

        def receive():
            request = urllib.request.Request(f"{fake.base_url}/api/chat/receive?cursor={cursor}",
                                             headers={"Authorization": f"Bearer {token}"})
            with OPENER.open(request, timeout=40) as reply:
                result["batch"] = json.loads(reply.read())
            result["end"] = time.perf_counter()
        count = len(held_receives(fake, token))
        t = threading.Thread(target=receive)
        t.start()
        wait_for(lambda: len(held_receives(fake, token)) > count)
        time.sleep(0.005)
        start = time.perf_counter()
        fake.chat_message(9, 6, f"d{i}")
        t.join()
        cursor = result["batch"]["cursor"]
        times.append((result["end"] - start) * 1000)
    return times


def cpu_and_switches(pid):
    """CPU seconds (user + system) and context switches of every thread so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    switches = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/status") as f:
            switches += sum(int(l.split()[1]) for l in f if "ctxt_switches" in l)
    return cpu, switches


def quiet_window(pid):
    cpu0, sw0 = cpu_and_switches(pid)
    time.sleep(QUIET_S)
    cpu1, sw1 = cpu_and_switches(pid)
    return (cpu1 - cpu0) * 1000, sw1 - sw0


def summary(times):
    return f"median {statistics.median(times):.2f} ms, worst {max(times):.2f} ms"


def main():
    with tempfile.TemporaryDirectory(prefix="brimvale-bench-") as home, PrivateKeyring(home) as keyring, \
            FakeServices() as fake:
        expires = int(time.time()) + 86400
        tokens = {5: "token-five", 6: "token-six"}
        fake.state({"chat_hold_ms": 30_000, "accounts": {
            f"p{i}": {"password": "pw", "reply": {"token": t, "expires_at": expires, "player_id": i}}
            for i, t in tokens.items()}})
        base = fake.base_url
        env = {**keyring.env, "BRIMVALE_NEWS_API_BASE": base, "BRIMVALE_LAUNCHER_API_BASE": base,
               "BRIMVALE_CHAT_API_BASE": base, "BRIMVALE_HEADLESS_POLLERS": "1"}
        with IpcHost(env=env, home=home) as h:
            h.ok("get_platform")  # started up
            gate_ms, gate_switches = quiet_window(h.proc.pid)
            h.ok("player_login", {"email": "p5", "password": "pw"})
            wait_for(lambda: held_receives(fake, tokens[5]))
            held_ms, held_switches = quiet_window(h.proc.pid)
            print(f"idle for {QUIET_S} s, CPU time and context switches of the host: nobody signed in (the gate "
                  f"every 5 s) {gate_ms:.0f} ms, {gate_switches} (baseline); a long poll held {held_ms:.0f} ms, "
                  f"{held_switches}; ratio {held_ms / max(gate_ms, 1):.2f}")

            direct = direct_latency(fake, tokens[6])
            print(f"posted to answered, the fake's long poll asked directly, {N} messages: {summary(direct)} (baseline)")
            hosted = host_latency(fake, h, tokens[5])
            print(f"posted to \"chat-incoming\" printed by brimvale-ipc, {N} messages: {summary(hosted)}; "
                  f"ratio of medians {statistics.median(hosted) / statistics.median(direct):.1f}")


if __name__ == "__main__":
    main()
