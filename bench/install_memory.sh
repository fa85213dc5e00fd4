#!/usr/bin/env bash
# The launcher's peak memory during an install of game archives of 1,000, 10,000 and 100,000 small
# files, beside its own memory before the install and bsdtar -xf of the same archives.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 bench/install_memory.py "$@"
