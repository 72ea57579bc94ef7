#!/usr/bin/env bash
# The page -> native -> page round trip of one small command in the real program, against a bare
# WebKitGTK echo over the same mechanism (ipc_echo), interleaved: each round runs the bare echo,
# the program (against the stand-in of the production origin, tests/e2e/run.sh, which needs
# root), the bare echo through an isolated-world relay and the invoke-shaped echo (the program's
# page-side work for one invoke against a native side that answers at once: what the interface
# costs before any native work), in an order that alternates from round to round, so that a load
# that rises or falls during a round weighs on all sides alike.
# Prints the load before and after, each round and the medians.
# Usage: ipc-roundtrip.sh BUILD_DIR [ROUNDS] [CALLS] [BATCH]
# CALLS and the 2000 warm-up calls are taken in batches of BATCH calls (default 500; each sample
# is the mean per call of one batch). With BENCH_CPUS set (a taskset list, e.g. 2-5) every run is
# pinned to those CPUs.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
[[ $# -ge 1 ]] || { echo "usage: $0 build-dir [rounds] [calls] [batch]" >&2; exit 2; }
build=$(cd "$1" && pwd) rounds=${2:-10} calls=${3:-10000} batch=${4:-500} warmup=2000
echo_bin=$build/bench/ipc/ipc_echo
program=$build/apps/vellan/src-vellan/pelliward
[[ -x $echo_bin && -x $program ]] || { echo "ipc-roundtrip: build ipc_echo and pelliward first" >&2; exit 2; }
((calls % batch == 0 && warmup % batch == 0)) ||
  { echo "ipc-roundtrip: calls and the $warmup warm-up calls must be multiples of the batch" >&2; exit 2; }
pin=()
[[ -n "${BENCH_CPUS:-}" ]] && pin=(taskset -c "$BENCH_CPUS")

work=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-ipc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/pages"
sed -e "s/__CALLS__/$calls/" -e "s/__WARMUP__/$warmup/" -e "s/__BATCH__/$batch/" \
  "$here/pages/index.html" >"$work/pages/index.html"
chmod -R a+rX "$work"

echo_run() {  # echo_run [--relay | --invoke-shaped]
  "${pin[@]}" "$root/vellan/tests/with-display.sh" "$echo_bin" "$@" --calls "$calls" \
    --warmup "$warmup" --batch "$batch"
}
program_run() {  # sets program_line
  local status=0
  "${pin[@]}" "$root/tests/e2e/run.sh" --pages "$work/pages" --timeout 300 --done '"done":true' \
    --report "$work/report" -- "$program" >/dev/null 2>"$work/program.err" || status=$?
  if [[ $status -eq 77 ]]; then
    echo "ipc-roundtrip: the program's part needs root; skipped" >&2
    exit 0
  elif [[ $status -ne 0 ]]; then
    cat "$work/program.err" >&2
    exit 1
  fi
  program_line=$(grep '"done":true' "$work/report" | tail -n 1)
}

results=$work/results.jsonl
load_before=$(uptime)
for round in $(seq 1 "$rounds"); do
  if ((round % 2)); then
    bare=$(echo_run)
    program_run
    shaped=$(echo_run --invoke-shaped)
    relay=$(echo_run --relay)
  else
    relay=$(echo_run --relay)
    shaped=$(echo_run --invoke-shaped)
    program_run
    bare=$(echo_run)
  fi
  printf '{"round":%s,"bare":%s,"program":%s,"relay":%s,"shaped":%s}\n' "$round" "$bare" \
    "$program_line" "$relay" "$shaped" >>"$results"
  echo "round $round of $rounds" >&2
done
echo "load before: $load_before"
echo "load after:  $(uptime)"

/usr/bin/python3 - "$results" "$calls" "$batch" <<'PY'
import json, statistics, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
for row in rows:
    if "error" in row["program"]:
        sys.exit(f"ipc-roundtrip: the program's page failed: {row['program']['error']}")
print(f"== page -> native -> page round trip, {sys.argv[2]} calls per run in batches of {sys.argv[3]}, median of the batch means (ms)")
print(f"{'round':>5} {'bare echo':>10} {'relay echo':>11} {'shaped echo':>12} {'invoke':>8} {'bridge':>8} {'invoke/bare':>12} {'invoke/shaped':>14} {'bridge/bare':>12}")
for row in rows:
    bare = row["bare"]["median_ms"]
    relay = row["relay"]["median_ms"]
    shaped = row["shaped"]["median_ms"]
    invoke = row["program"]["invoke"]["median_ms"]
    bridge = row["program"]["bridge"]["median_ms"]
    print(f"{row['round']:>5} {bare:>10.4f} {relay:>11.4f} {shaped:>12.4f} {invoke:>8.4f} {bridge:>8.4f} {invoke / bare:>12.2f} {invoke / shaped:>14.2f} {bridge / bare:>12.2f}")
def summary(name, values, digits=4):
    print(f"{name:<34} median {statistics.median(values):.{digits}f}  min {min(values):.{digits}f}  max {max(values):.{digits}f}")
summary("bare echo (ms)", [r["bare"]["median_ms"] for r in rows])
summary("bare echo through a relay (ms)", [r["relay"]["median_ms"] for r in rows])
summary("invoke-shaped echo (ms)", [r["shaped"]["median_ms"] for r in rows])
summary("program, invoke (ms)", [r["program"]["invoke"]["median_ms"] for r in rows])
summary("program, bridge method (ms)", [r["program"]["bridge"]["median_ms"] for r in rows])
summary("invoke / bare echo, per round", [r["program"]["invoke"]["median_ms"] / r["bare"]["median_ms"] for r in rows], 2)
summary("bridge / bare echo, per round", [r["program"]["bridge"]["median_ms"] / r["bare"]["median_ms"] for r in rows], 2)
summary("shaped echo / bare echo, per round", [r["shaped"]["median_ms"] / r["bare"]["median_ms"] for r in rows], 2)
summary("invoke / shaped echo, per round", [r["program"]["invoke"]["median_ms"] / r["shaped"]["median_ms"] for r in rows], 2)
summary("relay / bare echo, per round", [r["relay"]["median_ms"] / r["bare"]["median_ms"] for r in rows], 2)
PY
