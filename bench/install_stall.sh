#!/usr/bin/env bash
# The window thread's longest stall during a game update while the page calls its synchronous
# settings commands: the commands' bodies on the window thread (as before they moved to the settings
# queue) against dispatch() as the launcher runs them now, alternating in one run. The update is
# the install bench's 5,000-file game (~260 MB), made once into build/bench-data.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bench/install_stall ] || { echo "build first (make build)" >&2; exit 1; }
archive=build/bench-data/game.zip
mkdir -p build/bench-data
[ -f "$archive" ] || scripts/make-game-archive "$archive"
exec build/bench/install_stall "$archive" "${1:-5}"
