#!/usr/bin/env bash
# The desktop shell's figures: bridge round trips, start to first render, idle CPU while hidden,
# memory of the launcher and its web processes, each beside the same figure of a one-line page in
# the same shell (start-up also beside a bare GTK + WebKitGTK window). Arguments pick figures
# (bridge, start, idle). Runs under Xvfb and a private bus when the session has none. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/brimvale-launcher ] && [ -x build/bench-shell/shell_floor ] && [ -x build/bench-shell/bare_webview ] && [ -x build/bench-shell/module_floor ] || { echo "build first (make build)" >&2; exit 1; }
export NO_AT_BRIDGE=1
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" dbus-run-session -- python3 bench/shell_bench.py "$@"
fi
exec python3 bench/shell_bench.py "$@"
