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

status=0
# No core file from the abort; no display of any kind, no session bus; private XDG places.
(
  ulimit -c 0
  exec env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u GDK_BACKEND \
    HOME="$tmp" XDG_RUNTIME_DIR="$tmp/runtime" XDG_DATA_HOME="$tmp/data" \
    XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" NO_AT_BRIDGE=1 \
    "$program" </dev/null >"$tmp/out" 2>"$tmp/err"
) || status=$?

fail() {
  echo "no-display: $1" >&2
  echo "--- status $status; standard error:" >&2
  cat "$tmp/err" >&2
  exit 1
}

# 134 = 128 + SIGABRT.
[[ $status -eq 134 ]] || fail "expected an abort (status 134)"
[[ ! -s "$tmp/out" ]] || fail "unexpected standard output"
[[ $(wc -l <"$tmp/err") -eq 1 ]] || fail "expected exactly one line on standard error"
line=$(cat "$tmp/err")
prefix="pelliward: error while running Pelliward: "
[[ "$line" == "$prefix"* ]] || fail "the line does not start with \"$prefix\""
detail=${line#"$prefix"}
[[ "$detail" == *display* ]] || fail "the shell's description does not name the display"
[[ "$detail" != *status* ]] || fail "the description is an exit status, not the shell's error"
echo "no-display: $line"
