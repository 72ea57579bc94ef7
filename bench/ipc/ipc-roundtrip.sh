#!/usr/bin/env bash
# The page -> native -> page round trip of one small command in the real program, against a bare
# WebKitGTK echo over the same mechanism (ipc_echo), interleaved: each round runs the bare echo,
# the program (against the stand-in of the production origin, tests/e2e/run.sh, which needs
# root) and the bare echo through an isolated-world relay. Prints each round and the medians.
# Usage: ipc-roundtrip.sh BUILD_DIR [ROUNDS] [CALLS]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
[[ $# -ge 1 ]] || { echo "usage: $0 build-dir [rounds] [calls]" >&2; exit 2; }
build=$(cd "$1" && pwd) rounds=${2:-5} calls=${3:-4000} warmup=2000
echo_bin=$build/bench/ipc/ipc_echo
program=$build/apps/vellan/src-vellan/pelliward
[[ -x $echo_bin && -x $program ]] || { echo "ipc-roundtrip: build ipc_echo and pelliward first" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-ipc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/pages"
sed -e "s/__CALLS__/$calls/" -e "s/__WARMUP__/$warmup/" "$here/pages/index.html" >"$work/pages/index.html"
chmod -R a+rX "$work"

results=$work/results.jsonl
for round in $(seq 1 "$rounds"); do
  bare=$("$root/vellan/tests/with-display.sh" "$echo_bin" --calls "$calls" --warmup "$warmup")
  if "$root/tests/e2e/run.sh" --pages "$work/pages" --timeout 300 --done '"done":true' \
    --report "$work/report" -- "$program" >/dev/null 2>"$work/program.err"; then
    program_line=$(grep '"done":true' "$work/report" | tail -n 1)
  else
    status=$?
    [[ $status -eq 77 ]] && { echo "ipc-roundtrip: the program's part needs root; skipped" >&2; exit 0; }
    cat "$work/program.err" >&2
    exit 1
  fi
  relay=$("$root/vellan/tests/with-display.sh" "$echo_bin" --relay --calls "$calls" --warmup "$warmup")
  printf '{"round":%s,"bare":%s,"program":%s,"relay":%s}\n' "$round" "$bare" "$program_line" "$relay" >>"$results"
done

/usr/bin/python3 - "$results" "$calls" <<'PY'
import json, statistics, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
for row in rows:
    if "error" in row["program"]:
        sys.exit(f"ipc-roundtrip: the program's page failed: {row['program']['error']}")
print(f"== page -> native -> page round trip, {sys.argv[2]} calls per run in batches of 100, median of the batch means (ms)")
print(f"{'round':>5} {'bare echo':>10} {'relay echo':>11} {'invoke':>8} {'bridge':>8} {'invoke/bare':>12} {'bridge/bare':>12}")
for row in rows:
    bare = row["bare"]["median_ms"]
    relay = row["relay"]["median_ms"]
    invoke = row["program"]["invoke"]["median_ms"]
    bridge = row["program"]["bridge"]["median_ms"]
    print(f"{row['round']:>5} {bare:>10.3f} {relay:>11.3f} {invoke:>8.3f} {bridge:>8.3f} {invoke / bare:>12.2f} {bridge / bare:>12.2f}")
def summary(name, values):
    print(f"{name:<34} median {statistics.median(values):.3f}  min {min(values):.3f}  max {max(values):.3f}")
summary("bare echo (ms)", [r["bare"]["median_ms"] for r in rows])
summary("bare echo through a relay (ms)", [r["relay"]["median_ms"] for r in rows])
summary("program, invoke (ms)", [r["program"]["invoke"]["median_ms"] for r in rows])
summary("program, bridge method (ms)", [r["program"]["bridge"]["median_ms"] for r in rows])
summary("invoke / bare echo, per round", [r["program"]["invoke"]["median_ms"] / r["bare"]["median_ms"] for r in rows])
summary("bridge / bare echo, per round", [r["program"]["bridge"]["median_ms"] / r["bare"]["median_ms"] for r in rows])
summary("relay / bare echo, per round", [r["relay"]["median_ms"] / r["bare"]["median_ms"] for r in rows])
PY
