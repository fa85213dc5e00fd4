#!/usr/bin/env bash
# The whole install run (download, verify, extract, flush, state file) of game archives served by
# the fake services on loopback, against curl + sha256sum + bsdtar doing the same work, with and
# without the same flush (sync -f) after them, and as one streamed pipeline: at 136, 200 and 800 MB
# in 5,000 files on a quiet machine and beside one busy process per core, with the processor time of
# both sides; then ~200 MB in 5,000 files and ~100 MB in 100,000 small files once more, extraction
# alone against bsdtar, what flushing the new tree before the swap costs, and the launcher's peak
# memory during the run, also for the same game at ~50 MB and ~800 MB. Prints ratios.
# --load-only: only the first part.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 bench/update_bench.py "$@"
