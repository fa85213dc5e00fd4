#!/usr/bin/env bash
# The whole install run (download, verify, extract) of a ~200 MB, 5,000-file game archive served by
# the fake services on loopback, against curl + sha256sum + bsdtar doing the same work; extraction
# alone against bsdtar; and the launcher's peak memory during the run. Prints ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 bench/update_bench.py "$@"
