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
# up. Needs root (unshare); exits 77 otherwise.
#
# Usage: run.sh PROBE REFERENCE PROGRAM DIST_DIR ROUNDS SETTLE RESULTS
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

[[ $# -eq 7 ]] || {
  echo "usage: $0 probe reference program dist-dir rounds settle results" >&2
  exit 2
}
probe=$(realpath "$1") reference=$(realpath "$2") program=$(realpath "$3") dist=$(realpath "$4")
rounds=$5 settle=$6 results=$(realpath -m "$7")
args=("$probe" "$reference" "$program" "$dist" "$rounds" "$settle" "$results")

case "${PW_STARTUP_STAGE:-outside}" in
outside)
  PW_STARTUP_STAGE=display exec "$root/apps/vellan/src-vellan/tests/with-held-app-host.sh" \
    "${BASH_SOURCE[0]}" "${args[@]}"
  ;;

display)
  : >"$results"
  load_before=$(uptime)
  launch() {  # launch NAME COMMAND... (in round $round)
    local name=$1 dir line
    shift
    dir=$(mktemp -d "${TMPDIR:-/tmp}/pw-startup-launch.XXXXXX")
    mkdir -p "$dir/home" "$dir/data" "$dir/cache" "$dir/config" "$dir/runtime"
    chmod 700 "$dir/runtime"
    if line=$(HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
      XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime" \
      "$probe" "$settle" "$@" 2>"$dir/log"); then
      echo "$round $name $line" >>"$results"
    else
      echo "start-up bench: $name failed:" >&2
      tail -n 5 "$dir/log" >&2
      rm -rf "$dir"
      return 1
    fi
    rm -rf "$dir"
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
  python3 "$here/summary.py" "$results"
  ;;
esac
