#!/usr/bin/env bash
# Runs a program, unmodified, against a stand-in of the production origin: inside private
# network and mount namespaces the production host resolves to loopback, a local TLS server on
# port 443 serves the stand-in pages with a certificate of a throw-away test CA, and that CA is
# the only one trusted. The program runs under vellan/tests/with-display.sh (private Xvfb and
# D-Bus). Pages report by POSTing to /__report; each body becomes one line of the report, which
# is printed at the end. Needs root (unshare); exits 77 (skipped) where namespaces are
# unavailable.
#
# With --http PORT the same pages are also served over plain HTTP on 127.0.0.1:PORT, which
# every *.localhost name reaches, reporting into the same report. With --serve-later the
# production host refuses connections until COMMAND creates the file named by
# $PELLIWARD_E2E_SERVE_NOW; the stand-in server then starts listening. With --hold the production
# host completes each TLS handshake and reads the request, then never answers (a stalled
# server); each held request adds a line "held METHOD PATH T" to the report (T: the monotonic
# clock in seconds).
#
# Usage: run.sh [--pages DIR] [--host HOST] [--timeout SECONDS] [--done REGEX]
#               [--report FILE] [--http PORT] [--serve-later] [--hold] -- COMMAND [ARGS...]
# Ends COMMAND once a report line matches --done (default "done"); exit 0 then, 1 on time-out.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

pages=$here/pages host=app.pelliward.com timeout=60 done_pattern='"done"' report_out="" http_port="" serve_later="" hold=()
original=("$@")
while [[ $# -gt 0 ]]; do
  case $1 in
    --pages) pages=$(cd "$2" && pwd); shift 2 ;;
    --host) host=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --done) done_pattern=$2; shift 2 ;;
    --report) report_out=$2; shift 2 ;;
    --http) http_port=$2; shift 2 ;;
    --serve-later) serve_later=1; shift ;;
    --hold) hold=(--hold); shift ;;
    --) shift; break ;;
    *) echo "e2e: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ $# -ge 1 ]] || { echo "e2e: no command given" >&2; exit 2; }

if [[ "${PELLIWARD_E2E_INSIDE:-}" != 1 ]]; then
  if [[ $(id -u) -ne 0 ]] || ! unshare --net --mount true 2>/dev/null; then
    echo "e2e: network and mount namespaces unavailable (needs root); skipped" >&2
    exit 77
  fi
  PELLIWARD_E2E_INSIDE=1 exec unshare --net --mount --propagation private -- \
    "${BASH_SOURCE[0]}" "${original[@]}"
fi

# --- inside the namespaces: nothing below is seen outside, and it all ends with them ---
# X sockets of our own: the display's socket file must not replace, or on exit remove, the
# socket of a display of the same number outside (abstract sockets are per network namespace,
# socket files are not). Xvfb picks its number by the sockets it can make, so every such
# namespace's display is :0; its compiled keymap, /var/lib/xkb/server-0.xkm, written, read and
# removed at start, gets a directory of its own too.
mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
mkdir -p /var/lib/xkb && mount -t tmpfs -o mode=755 tmpfs /var/lib/xkb
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-e2e.XXXXXX")
server_pid="" http_pid="" app_pid=""
cleanup() {
  local status=$?
  set +e
  [[ -n "$app_pid" ]] && kill -TERM -- "-$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [[ -n "$http_pid" ]] && kill "$http_pid" 2>/dev/null && wait "$http_pid" 2>/dev/null
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Loopback only. GLib's IPv4 lookups (AI_ADDRCONFIG) fail while 127.0.0.1 is the only IPv4
# address, so a second loopback address is added.
ip link set lo up
ip addr add 127.0.0.2/8 dev lo
printf '127.0.0.1 localhost %s\n::1 localhost ip6-localhost\n' "$host" >"$tmp/hosts"
mount --bind "$tmp/hosts" /etc/hosts

# The test CA becomes the only trusted one (GnuTLS and libcurl read this bundle).
"$here/make-certs.sh" "$tmp/certs" "$host"
bundle=/etc/ssl/certs/ca-certificates.crt
if [[ -f $bundle ]]; then
  mount --bind "$tmp/certs/ca.pem" "$bundle"
else
  mkdir -p "$tmp/certdir" && cp "$tmp/certs/ca.pem" "$tmp/certdir/ca-certificates.crt"
  mount --bind "$tmp/certdir" /etc/ssl/certs
fi

report=$tmp/report
: >"$report"
# COMMAND may read what the pages reported (a driver script can wait on it between steps),
# and add lines of its own.
export PELLIWARD_E2E_REPORT=$report
# wait_ready PID NAME: until the server NAME prints "ready", however long that takes; the run
# fails if the server ends first.
wait_ready() {
  until grep -q ready "$tmp/$2.out" 2>/dev/null; do
    kill -0 "$1" 2>/dev/null || { cat "$tmp/$2.err" >&2; exit 1; }
    sleep 0.1
  done
}
serve() {
  /usr/bin/python3 "$here/tls-server.py" "${hold[@]}" "$pages" "$tmp/certs/server.pem" \
    "$tmp/certs/server.key" "$report" 443 >"$tmp/server.out" 2>"$tmp/server.err" &
  server_pid=$!
  wait_ready "$server_pid" server
}
export PELLIWARD_E2E_SERVE_NOW=$tmp/serve-now
[[ -n "$serve_later" ]] || serve
if [[ -n "$http_port" ]]; then
  /usr/bin/python3 "$here/tls-server.py" "$pages" - - "$report" "$http_port" \
    >"$tmp/http.out" 2>"$tmp/http.err" &
  http_pid=$!
  wait_ready "$http_pid" http
fi

# Its own process group, so that ending it ends everything it started.
setsid "$root/vellan/tests/with-display.sh" "$@" &
app_pid=$!

# The wait starts no process of its own (no grep, no sleep): ten forks a second would take CPU
# from what is measured when a benchmark runs under this harness. `read -t` on a pipe that
# never gets a line is the pause.
reported() {
  local line lines
  mapfile -t lines <"$report"
  for line in "${lines[@]}"; do
    [[ $line =~ $done_pattern ]] && return 0
  done
  return 1
}
exec {pause}<> <(:)
status=1
deadline=$((SECONDS + timeout))
while ((SECONDS < deadline)); do
  if reported; then
    status=0
    break
  fi
  kill -0 "$app_pid" 2>/dev/null || break
  [[ -z "$server_pid" && -e "$PELLIWARD_E2E_SERVE_NOW" ]] && serve
  read -r -t 0.2 -u "$pause" _ || true
done
reported && status=0
cat "$report"
[[ -n "$report_out" ]] && cp "$report" "$report_out"
[[ $status -eq 0 ]] || echo "e2e: no report matched '$done_pattern' within ${timeout}s" >&2
exit "$status"
