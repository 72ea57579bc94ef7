#!/usr/bin/env bash
# Runs a command under a private display (vellan/tests/with-display.sh) inside private network
# and mount namespaces where the production host resolves to loopback and a listener there
# accepts connections and never answers: the bootstrap page's move to the web application never
# completes, so the unmodified program stays on its launch screen. Needs root (unshare); exits
# 77 (skipped) otherwise.
# Usage: with-held-app-host.sh COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)

[[ $# -ge 1 ]] || { echo "usage: $0 command [args...]" >&2; exit 2; }

if [[ "${PW_HELD_HOST_STAGE:-outside}" == outside ]]; then
  if [[ $(id -u) -ne 0 ]] || ! unshare --net --mount true 2>/dev/null; then
    echo "network and mount namespaces unavailable (needs root); skipped" >&2
    exit 77
  fi
  PW_HELD_HOST_STAGE=namespace exec unshare --net --mount --propagation private -- \
    "${BASH_SOURCE[0]}" "$@"
fi
unset PW_HELD_HOST_STAGE

# Display sockets of our own (socket files are shared with the outside, abstract ones not), and
# a compiled-keymap directory of our own: every such namespace's display is :0, and Xvfb writes
# its keymap to /var/lib/xkb/server-<display>.xkm, then reads and removes it.
mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
mkdir -p /var/lib/xkb && mount -t tmpfs -o mode=755 tmpfs /var/lib/xkb
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-held-host.XXXXXX")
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
import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 443)); s.listen(16); print("ready", flush=True)
held = []
while True:
    held.append(s.accept()[0])
' >"$tmp/sink.out" &
sink_pid=$!
# The program must find the host listening: until the listener says so, however long that takes.
until grep -q ready "$tmp/sink.out" 2>/dev/null; do
  kill -0 "$sink_pid" 2>/dev/null || { echo "held host: the listener ended" >&2; exit 1; }
  sleep 0.1
done
"$root/vellan/tests/with-display.sh" "$@"
