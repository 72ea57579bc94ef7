#!/usr/bin/env bash
# Smoke test of the real program: its main window is titled "Pelliward" and shows the bootstrap
# page's launch screen, of which a screenshot is kept.
#
# The bootstrap page moves on to the production origin at once, and where that host does not
# resolve WebKit replaces the page with its error page within a second. So the program runs in
# private network and mount namespaces where the production host resolves to loopback and a
# listener there accepts connections and never answers: the page stays on "Connecting to
# Pelliward". The program itself is unmodified. Needs root (unshare); exits 77 (skipped)
# otherwise.
#
# Usage: program-smoke.sh PROGRAM SCREENSHOT.png
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)

[[ $# -eq 2 ]] || { echo "usage: $0 program screenshot.png" >&2; exit 2; }
program=$(realpath "$1")
shot=$(realpath -m "$2")

case "${PELLIWARD_SMOKE_STAGE:-outside}" in
outside)
  if [[ $(id -u) -ne 0 ]] || ! unshare --net --mount true 2>/dev/null; then
    echo "smoke: network and mount namespaces unavailable (needs root); skipped" >&2
    exit 77
  fi
  PELLIWARD_SMOKE_STAGE=namespace exec unshare --net --mount --propagation private -- \
    "${BASH_SOURCE[0]}" "$program" "$shot"
  ;;

namespace)
  # Display sockets of our own (socket files are shared with the outside, abstract ones not).
  mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-smoke.XXXXXX")
  sink_pid=""
  cleanup() {
    local status=$?
    if [[ -n "$sink_pid" ]]; then
      kill "$sink_pid" 2>/dev/null || true
      wait "$sink_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
    exit "$status"
  }
  trap cleanup EXIT
  # GLib's IPv4 lookups need a second loopback address besides 127.0.0.1.
  ip link set lo up
  ip addr add 127.0.0.2/8 dev lo
  printf '127.0.0.1 localhost app.pelliward.com\n' >"$tmp/hosts"
  mount --bind "$tmp/hosts" /etc/hosts
  /usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 443)); s.listen(16); print("ready", flush=True)
held = []
while True:
    held.append(s.accept()[0])
' >"$tmp/sink.out" &
  sink_pid=$!
  for _ in $(seq 1 50); do
    grep -q ready "$tmp/sink.out" 2>/dev/null && break
    sleep 0.1
  done
  PELLIWARD_SMOKE_STAGE=display "$root/vellan/tests/with-display.sh" \
    "${BASH_SOURCE[0]}" "$program" "$shot"
  ;;

display)
  log=$(mktemp "${TMPDIR:-/tmp}/pelliward-smoke-log.XXXXXX")
  app_pid=""
  cleanup() {
    local status=$?
    if [[ -n "$app_pid" ]] && kill -0 "$app_pid" 2>/dev/null; then
      kill "$app_pid" 2>/dev/null || true
      wait "$app_pid" 2>/dev/null || true
    fi
    if [[ $status -ne 0 ]]; then
      echo "--- program output" >&2
      cat "$log" >&2
    fi
    rm -f "$log" "$shot.tmp.png"
    exit "$status"
  }
  trap cleanup EXIT

  "$program" >"$log" 2>&1 &
  app_pid=$!

  titled=""
  for _ in $(seq 1 200); do
    kill -0 "$app_pid" 2>/dev/null || { echo "smoke: the program ended early" >&2; exit 1; }
    if xwininfo -root -tree | grep -q '^ *0x[0-9a-f]* "Pelliward": '; then
      titled=yes
      break
    fi
    sleep 0.1
  done
  [[ -n "$titled" ]] || { echo "smoke: no window titled \"Pelliward\"" >&2; exit 1; }

  # Painted: the page's blue mark (#3b82f6) covers part of the window's centre, and the dark
  # heading (#0f172a) shows below it.
  share() {  # share IMAGE COLOUR GEOMETRY
    convert "$1" -gravity center -crop "$3" +repage \
      -fuzz 10% -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:mean]' info:
  }
  painted=""
  for _ in $(seq 1 60); do
    kill -0 "$app_pid" 2>/dev/null || { echo "smoke: the program ended early" >&2; exit 1; }
    if import -window root "$shot.tmp.png" 2>/dev/null &&
      awk -v mark="$(share "$shot.tmp.png" "#3b82f6" 120x120+0-10)" \
          -v name="$(share "$shot.tmp.png" "#0f172a" 200x40+0+80)" \
          'BEGIN { exit !(mark > 0.1 && name > 0.02) }'; then
      painted=yes
      mv "$shot.tmp.png" "$shot"
      break
    fi
    sleep 0.5
  done
  [[ -n "$painted" ]] || { echo "smoke: the bootstrap page did not paint" >&2; exit 1; }
  echo "smoke: window \"Pelliward\" shows the bootstrap page; screenshot at $shot"
  ;;
esac
