#!/usr/bin/env bash
# The launcher's own update: verifying a 50 MB package against `minisign -V` on the same file, and
# the time from "download finished" to the restarted launcher's first answer against a fresh start
# of the same launcher. Prints ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 bench/self_update_bench.py "$@"
