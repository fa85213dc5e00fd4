"""News and alerts figures, against the fake services:
- the launcher's own CPU over 60 s idle (window hidden, page loaded, the pollers running), against
  the same launcher with every service address empty (its pollers then never reach the network);
- the push poller's cost per tick on a 50-item feed (fetch, decode, cursor, bell event), through the
  headless host's manual clock, against the host's cost of an idle command (get_platform);
- a news fetch of 50 articles through the host, against the raw HTTP exchange of the same reply."""
import os
import statistics
import sys
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, d) for d in ("tests/e2e", "tests/fake-services", "tests/blackbox")]
os.environ.setdefault("BRIMVALE_LAUNCHER", os.path.join(ROOT, "build", "brimvale-launcher"))
os.environ.setdefault("BRIMVALE_XWIN", os.path.join(ROOT, "build", "tests", "e2e", "brimvale-xwin"))

from fakesvc import FakeServices  # noqa: E402
from ipc import IpcHost  # noqa: E402
from launcher import Home, Launcher  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
IDLE_SECONDS = 60
_direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def article(i):
    return {"id": i, "title": f"Article {i}", "content_html": "<p>" + "Forge night. " * 400 + '<img src="/m.png"></p>',
            "image_path": f"/img/{i}.png", "image_id": i, "published": True, "sort_order": i,
            "created_at": "2025-03-07T10:00:00Z", "updated_at": "2025-03-07T10:00:00Z"}


def alert(i):
    return {"id": i, "title": f"Alert {i}", "body": "Mira wants to be your friend.", "category": "friend_request",
            "created_at": "2025-03-07T10:00:00Z"}


def launcher_idle_cpu(base):
    home = Home()
    home.write_settings(first_run_prompted=True)
    for service in ("LAUNCHER", "NEWS", "CHAT"):
        home.env[f"BRIMVALE_{service}_API_BASE"] = base
    launcher = Launcher(home, "--minimized")
    try:
        launcher.wait_output("startup: --minimized present", 30)
        time.sleep(5)  # start-up settles, the first push tick (at 1.5 s) has run
        before = cpu_seconds(launcher.proc.pid)
        time.sleep(IDLE_SECONDS)
        return 100 * (cpu_seconds(launcher.proc.pid) - before) / IDLE_SECONDS
    finally:
        launcher.stop()
        home.remove()


def median_ms(n, work):
    times = []
    for _ in range(n):
        start = time.perf_counter()
        work()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main():
    with FakeServices() as fake:
        fake.state({"news": [article(i) for i in range(50)], "push_feed": [alert(i) for i in range(1, 51)],
                    "push_feed_ignores_since": True})
        polled = launcher_idle_cpu(fake.base_url)
        quiet = launcher_idle_cpu("")
        print(f"== launcher CPU over {IDLE_SECONDS} s idle, window hidden, pollers on the fake services: "
              f"{polled:.3f} % of one core; with no service to reach: {quiet:.3f} %  (aim: under 0.5 %)")

        with IpcHost(env={"BRIMVALE_NEWS_API_BASE": fake.base_url, "BRIMVALE_HEADLESS_POLLERS": "1",
                          "BRIMVALE_HEADLESS_MANUAL_CLOCK": "1"}) as h:
            while h.ok("host:advance_clock", {"ms": 0})["sleepers"] < 1:
                time.sleep(0.01)
            h.ok("set_active_locale", {"lang": "en"})
            h.ok("host:advance_clock", {"ms": 100})
            ticks = 100
            before = cpu_seconds(h.proc.pid)
            start = time.perf_counter()
            for _ in range(ticks):
                h.ok("host:advance_clock", {"ms": 90_000})
            tick_ms = (time.perf_counter() - start) * 1000 / ticks
            tick_cpu_ms = (cpu_seconds(h.proc.pid) - before) * 1000 / ticks
            idle_ms = median_ms(200, lambda: h.ok("get_platform"))
            print(f"== push poller tick on a 50-item feed: {tick_ms:.2f} ms wall, {tick_cpu_ms:.2f} ms CPU "
                  f"({100 * tick_cpu_ms / 90_000:.4f} % of one core at one tick per 90 s); "
                  f"{tick_ms / idle_ms:.1f}x an idle command's round trip ({idle_ms:.2f} ms)")

            url = fake.base_url + "/api/news/published?lang=en"
            raw = median_ms(30, lambda: _direct.open(url, timeout=30).read())
            through = median_ms(30, lambda: h.ok("fetch_news", {"lang": "en"}))
            size = len(_direct.open(url, timeout=30).read())
            print(f"== news fetch of 50 articles ({size / 1024:.0f} KiB): {through:.2f} ms through the host, "
                  f"{raw:.2f} ms raw HTTP: {through / raw:.2f}x")


if __name__ == "__main__":
    main()
