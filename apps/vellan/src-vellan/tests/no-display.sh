#!/usr/bin/env bash
# The real program started where no display can be opened: it writes exactly one diagnostic,
# "pelliward: error while running Pelliward: " followed by the shell's own description of the
# failure, and ends abnormally (abort) without showing anything.
# Usage: no-display.sh PROGRAM
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 program" >&2; exit 2; }
program=$(realpath "$1")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-no-display.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/runtime"

# run_case WHAT [VAR=VALUE...]: starts the program with no display of any kind, no session bus
# and private XDG places, plus the given variables; checks the one diagnostic and prints its
# description of the failure.
run_case() {
  what=$1 status=0
  shift
  fail() {
    echo "no-display ($what): $1" >&2
    echo "--- status $status; standard error:" >&2
    cat "$tmp/err" >&2
    exit 1
  }
  (
    ulimit -c 0  # no core file from the abort
    exec env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u GDK_BACKEND \
      HOME="$tmp" XDG_RUNTIME_DIR="$tmp/runtime" XDG_DATA_HOME="$tmp/data" \
      XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" NO_AT_BRIDGE=1 "$@" \
      "$program" </dev/null >"$tmp/out" 2>"$tmp/err"
  ) || status=$?
  # 134 = 128 + SIGABRT.
  [[ $status -eq 134 ]] || fail "expected an abort (status 134)"
  [[ ! -s "$tmp/out" ]] || fail "unexpected standard output"
  [[ $(wc -l <"$tmp/err") -eq 1 ]] || fail "expected exactly one line on standard error"
  local line prefix="pelliward: error while running Pelliward: "
  line=$(cat "$tmp/err")
  [[ "$line" == "$prefix"* ]] || fail "the line does not start with \"$prefix\""
  detail=${line#"$prefix"}
  [[ "$detail" == *display* ]] || fail "the shell's description does not name the display"
  [[ "$detail" != *status* ]] || fail "the description is an exit status, not the shell's error"
  echo "no-display ($what): $line"
}

run_case "none set"
[[ $detail == *"no display is set"* ]] || fail "expected \"no display is set\""
# A display that is named but cannot be reached is named in the description.
unreachable=":$((60000 + RANDOM % 5000))"
run_case "unreachable" DISPLAY="$unreachable"
[[ $detail == *"cannot open the display \"$unreachable\""* ]] ||
  fail "expected the display $unreachable to be named"
