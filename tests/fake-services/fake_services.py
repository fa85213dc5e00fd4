#!/usr/bin/env python3
"""Loopback stand-in for the game's services, for tests and for trying the launcher locally.

Usage: fake_services.py [--host 127.0.0.1] [--port 0] [--data-dir DIR [--keep-state]]
                        [--also-listen HOST:PORT ...] [--try-listen HOST:PORT ...]

The first line on stdout is "listening on http://HOST:PORT"; nothing else is printed there. An
address in use ends it with the status EADDRINUSE (98), any other failure to listen with 1.
--also-listen answers for the same services on further fixed addresses (the game servers' probe).
--try-listen does the same where the address is free, and skips it with a warning where it is not.
DIR/state.json, when present, seeds the shared state; with --keep-state every change of the state is
written back to it, so the next start goes on from there. See README.md for the control interface.
"""

import argparse
import errno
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
    parser.add_argument("--keep-state", action="store_true")
    parser.add_argument("--also-listen", action="append", default=[], metavar="HOST:PORT")
    parser.add_argument("--try-listen", action="append", default=[], metavar="HOST:PORT")
    args = parser.parse_args()
    if args.keep_state and not args.data_dir:
        parser.error("--keep-state needs --data-dir")

    # The ending signals are taken by sigwait at the end rather than by a handler: a handler that sets
    # an event can run while this thread holds that event's lock (a second signal just after the
    # first) and then waits for it forever. Blocked before the address is printed and before any
    # thread starts, so that every thread inherits the mask and a signal that comes early waits.
    ending = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, ending)
    try:
        server = make_server(args.host, args.port, args.data_dir, keep_state=args.keep_state)
    except OSError as error:
        # Its own status for an address in use, so that a restart on a port just given back can tell
        # it from a stand-in that cannot start at all.
        print(f"fake services: cannot listen on {args.host}:{args.port}: {error}", file=sys.stderr, flush=True)
        sys.exit(errno.EADDRINUSE if error.errno == errno.EADDRINUSE else 1)
    servers = [server]
    for address in args.also_listen:
        extra_host, _, extra_port = address.rpartition(":")
        servers.append(make_server(extra_host, int(extra_port), services=server.services))
    for address in args.try_listen:
        extra_host, _, extra_port = address.rpartition(":")
        try:
            servers.append(make_server(extra_host, int(extra_port), services=server.services))
        except OSError as e:
            print(f"fake services: not answering on {address}: {e}", file=sys.stderr, flush=True)
    host, port = server.server_address[:2]
    shown_host = f"[{host}]" if ":" in host else host
    print(f"listening on http://{shown_host}:{port}", flush=True)

    for each in servers:
        threading.Thread(target=each.serve_forever, name="fake-services", daemon=True).start()
    signal.sigwait(ending)
    server.services.stop()  # frees held, stalled and slow replies
    for each in servers:
        each.shutdown()
        each.server_close()


if __name__ == "__main__":
    main()
