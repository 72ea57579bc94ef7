#!/usr/bin/env bash
# Start-up of the whole program against the bare WebKitGTK reference window: ROUNDS rounds, each
# launching both (the order alternating from round to round) under one private Xvfb, each launch
# with home and XDG directories of its own. Per launch: fork to the first map of the top-level
# window, the libraries mapped at that moment, fork to the bootstrap page's mark painted, and the
# PSS and CPU time of the whole process tree SETTLE seconds after paint. Prints the load before
# and after, medians with min-max and the per-round ratio program / reference; the raw lines go
# to RESULTS.
#
# As in the program's smoke test, both run where the production host is held unanswered
# (apps/vellan/src-vellan/tests/with-held-app-host.sh), so the program's bootstrap page stays
# up.
#
# With --loading SECONDS, what the launch screen costs while the load is pending: the production
# host is stalled (tests/e2e/run.sh --hold: the TLS handshake completes, the request is never
# answered), so both stay on the launch screen for as long as they run; SETTLE seconds after the
# window maps (the launch phases should be over by then), the CPU time each process of the tree
# uses over SECONDS, per second of wall time, and that of the whole tree; and fork to the moment
# the held host had read the launch's request for the web application. A launch whose request did
# not reach the held host (its page asks for the move only once it has painted) fails.
#
# Needs root (unshare); exits 77 otherwise.
# Usage: run.sh [--loading SECONDS] PROBE REFERENCE PROGRAM DIST_DIR ROUNDS SETTLE RESULTS
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

loading=()
if [[ ${1:-} == --loading ]]; then
  loading=(--loading "$2")
  shift 2
fi
[[ $# -eq 7 ]] || {
  echo "usage: $0 [--loading seconds] probe reference program dist-dir rounds settle results" >&2
  exit 2
}
probe=$(realpath "$1") reference=$(realpath "$2") program=$(realpath "$3") dist=$(realpath "$4")
rounds=$5 settle=$6 results=$(realpath -m "$7")
args=("${loading[@]}" "$probe" "$reference" "$program" "$dist" "$rounds" "$settle" "$results")

case "${PW_STARTUP_STAGE:-outside}" in
outside)
  if ((${#loading[@]})); then
    # The bound only stops a run that hangs: each launch takes its start-up, SETTLE and SECONDS.
    PW_STARTUP_STAGE=display exec "$root/tests/e2e/run.sh" --hold \
      --timeout $((rounds * 2 * (${loading[1]} + settle + 60) + 60)) \
      --done '^start-up bench done$' -- "${BASH_SOURCE[0]}" "${args[@]}"
  fi
  PW_STARTUP_STAGE=display exec "$root/apps/vellan/src-vellan/tests/with-held-app-host.sh" \
    "${BASH_SOURCE[0]}" "${args[@]}"
  ;;

display)
  : >"$results"
  load_before=$(uptime)
  # Requests the stalled host has read (loading mode only), one "held GET / T" line each.
  held() { grep '^held GET / ' "${PELLIWARD_E2E_REPORT:-/dev/null}" || true; }
  launch() {  # launch NAME COMMAND... (in round $round)
    local name=$1 dir line before
    shift
    dir=$(mktemp -d "${TMPDIR:-/tmp}/pw-startup-launch.XXXXXX")
    mkdir -p "$dir/home" "$dir/data" "$dir/cache" "$dir/config" "$dir/runtime"
    chmod 700 "$dir/runtime"
    before=$(held | wc -l)
    if ! line=$(HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
      XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime" \
      "$probe" "${loading[@]}" "$settle" "$@" 2>"$dir/log"); then
      echo "start-up bench: $name failed:" >&2
      tail -n 5 "$dir/log" >&2
      rm -rf "$dir"
      return 1
    fi
    rm -rf "$dir"
    if ((${#loading[@]})); then
      # The launch's first request: when its move to the web application reached the host.
      local at
      at=$(held | sed -n "$((before + 1))p" | cut -d' ' -f4)
      if [[ -z "$at" ]]; then
        echo "start-up bench: $name never reached the held host" >&2
        return 1
      fi
      line=$(python3 -c 'import json, sys; f = json.loads(sys.argv[1])
f["request_ms"] = round((float(sys.argv[2]) - f["fork_s"]) * 1000, 1); print(json.dumps(f))' \
        "$line" "$at")
    fi
    echo "$round $name $line" >>"$results"
  }
  for round in $(seq 1 "$rounds"); do
    if ((round % 2)); then
      launch program "$program" && launch reference "$reference" "$dist"
    else
      launch reference "$reference" "$dist" && launch program "$program"
    fi
    echo "round $round of $rounds" >&2
  done
  echo "load before: $load_before"
  echo "load after:  $(uptime)"
  python3 "$here/summary.py" "${loading[@]:0:1}" "$results"
  if ((${#loading[@]})); then
    echo "start-up bench done" >>"$PELLIWARD_E2E_REPORT"
  fi
  ;;
esac
