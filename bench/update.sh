#!/usr/bin/env bash
# The whole install run (download, verify, extract, flush, state file) of two game archives served
# by the fake services on loopback (~200 MB in 5,000 files, ~100 MB in 100,000 small files), against
# curl + sha256sum + bsdtar doing the same work; extraction alone against bsdtar; what flushing the
# new tree before the swap costs; and the launcher's peak memory during the run, also for the same
# game at ~50 MB and ~800 MB. Prints ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 bench/update_bench.py "$@"
