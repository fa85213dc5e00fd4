#!/usr/bin/env python3
"""Loopback stand-in for the game's services, for tests and for trying the launcher locally.

Usage: fake_services.py [--host 127.0.0.1] [--port 0] [--data-dir DIR]

The first line on stdout is "listening on http://HOST:PORT"; nothing else is printed there.
DIR/state.json, when present, seeds the shared state. See README.md for the control interface.
"""

import argparse
import signal
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from service import make_server  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--data-dir", default=None)
    args = parser.parse_args()

    server = make_server(args.host, args.port, args.data_dir)
    host, port = server.server_address[:2]
    shown_host = f"[{host}]" if ":" in host else host
    print(f"listening on http://{shown_host}:{port}", flush=True)

    stop = threading.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: stop.set())
    serving = threading.Thread(target=server.serve_forever, name="fake-services", daemon=True)
    serving.start()
    stop.wait()
    server.services.stopping.set()  # frees stalled and slow replies
    server.shutdown()
    server.server_close()


if __name__ == "__main__":
    main()
