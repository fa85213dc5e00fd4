#!/usr/bin/env python3
"""The accounts benchmark, on a private unlocked gnome-keyring and the fake services:
- vault load and save through the real Secret Service (build/bench/vault_bench), median of 100;
- the account commands' round trip through build/brimvale-ipc, median of 100 each, against
  get_platform (a command that touches nothing) as the baseline;
- sign-in against its floor: the host's round trip, one HTTP exchange with the same service and
  one vault load and save; switching accounts against the load and save alone."""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, d) for d in ("scripts", "tests/fake-services", "tests/blackbox")]

from fakesvc import FakeServices  # noqa: E402
from ipc import IpcHost  # noqa: E402
from private_keyring import PrivateKeyring  # noqa: E402

N = int(sys.argv[1]) if len(sys.argv) > 1 else 100


def median_ms(n, work):
    times = []
    for _ in range(n):
        start = time.perf_counter()
        work()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main():
    with tempfile.TemporaryDirectory(prefix="brimvale-bench-") as home, PrivateKeyring(home) as keyring, \
            FakeServices() as fake:
        env = {**os.environ, **keyring.env}
        vault = subprocess.run([os.path.join(ROOT, "build", "bench", "vault_bench"), str(N)], env=env,
                               capture_output=True, text=True, check=True).stdout
        print(vault, end="")
        cycle_ms = float(re.search(r"vault load then save.*?: ([\d.]+) ms", vault).group(1))

        expires = int(time.time()) + 86400
        fake.state({"accounts": {f"p{i}": {"password": "pw", "reply": {
            "token": "t" * 400 + str(i), "expires_at": expires + i, "player_id": i, "nickname": f"P{i}"}}
            for i in (1, 2, 3)}})
        base = fake.base_url
        with IpcHost(env={**keyring.env, "BRIMVALE_NEWS_API_BASE": base, "BRIMVALE_LAUNCHER_API_BASE": base,
                          "BRIMVALE_CHAT_API_BASE": base}, home=home) as h:
            for i in (1, 2, 3):
                h.ok("player_login", {"email": f"p{i}", "password": "pw"})
            baseline = median_ms(N, lambda: h.ok("get_platform"))
            print(f"round trip through brimvale-ipc, median of {N}: get_platform {baseline:.3f} ms (baseline)")
            for cmd, args in [("get_player_session", {}), ("list_player_accounts", {}),
                              ("switch_player_account", {"playerId": 2}), ("player_logout", None)]:
                if cmd == "player_logout":
                    work = lambda: (h.ok("player_logout"), h.ok("player_login", {"email": "p2", "password": "pw"}))
                    ms = median_ms(N, work) / 2
                    cmd = "player_logout (with a sign-in back, halved)"
                else:
                    ms = median_ms(N, lambda: h.ok(cmd, args))
                print(f"  {cmd}: {ms:.3f} ms; ratio {ms / baseline:.1f}"
                      + (f"; against one vault load and save {ms / cycle_ms:.2f}" if cmd == "switch_player_account" else ""))

            login_ms = median_ms(N, lambda: h.ok("player_login", {"email": "p1", "password": "pw"}))
            body = json.dumps({"branch": "prod", "email": "p1", "password": "pw"}).encode()
            opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

            def exchange():
                request = urllib.request.Request(base + "/api/player/login", data=body,
                                                 headers={"Content-Type": "application/json"})
                with opener.open(request, timeout=10) as reply:
                    reply.read()
            http_ms = median_ms(N, exchange)
            floor = baseline + http_ms + cycle_ms
            print(f"player_login, median of {N}: {login_ms:.3f} ms; floor (round trip {baseline:.3f} + one HTTP "
                  f"exchange {http_ms:.3f} + one vault load and save {cycle_ms:.3f}) {floor:.3f} ms; "
                  f"ratio {login_ms / floor:.2f}")


if __name__ == "__main__":
    main()
