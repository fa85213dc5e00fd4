#!/usr/bin/env bash
# 10,000 get_branch round trips through build/brimvale-ipc, against the same number of lines
# echoed through `cat` (the pipe and process baseline), in one script.
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-10000}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
reqs=$home/reqs
python3 -c "import json,sys
for i in range($n): print(json.dumps({'id':i,'cmd':'get_branch','args':{}}))" >"$reqs"
t0=$(date +%s.%N)
HOME=$home XDG_DATA_HOME=$home/d build/brimvale-ipc <"$reqs" 2>/dev/null | wc -l >"$home/count"
t1=$(date +%s.%N)
cat "$reqs" | cat >/dev/null
t2=$(date +%s.%N)
python3 - "$t0" "$t1" "$t2" "$n" "$(cat "$home/count")" <<'PY'
import sys
t0, t1, t2, n, count = map(float, sys.argv[1:])
ipc, base = t1 - t0, max(t2 - t1, 1e-6)
print(f"brimvale-ipc: {int(count)} of {int(n)} get_branch answered in {ipc*1000:.0f} ms ({ipc/n*1e6:.1f} us each)")
print(f"pipe baseline (cat): {base*1000:.1f} ms; ratio {ipc/base:.0f}")
PY
