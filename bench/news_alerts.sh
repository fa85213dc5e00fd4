#!/usr/bin/env bash
# News and alerts figures (bench/news_alerts_bench.py): the launcher's idle CPU with its pollers,
# a poller tick, and a news fetch against raw HTTP. Runs under Xvfb and a private bus when the
# session has none. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/brimvale-launcher ] || { echo "build first (make build)" >&2; exit 1; }
export NO_AT_BRIDGE=1
keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" dbus-run-session -- \
    python3 scripts/private_keyring.py --session "$keyring_home" -- python3 bench/news_alerts_bench.py
  exit
fi
python3 scripts/private_keyring.py --session "$keyring_home" -- python3 bench/news_alerts_bench.py
