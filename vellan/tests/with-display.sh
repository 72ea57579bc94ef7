#!/usr/bin/env bash
# Runs a command under a display and a session bus of its own, so that real-window tests work
# on a machine without either (CI as root included) and leave nothing running behind them:
# a private Xvfb on a free display, a private dbus-daemon that activates no services, the
# accessibility bridge off, and temporary home and XDG directories.
# Usage: [VELLAN_SCREEN=WIDTHxHEIGHT] with-display.sh COMMAND [ARGS...] (default 1280x800)
set -euo pipefail

[[ $# -ge 1 ]] || { echo "usage: $0 command [args...]" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vellan-display.XXXXXX")
xvfb_pid=""
bus_pid=""
child_pid=""
cleanup() {
  local status=$?
  set +e
  [[ -n "$child_pid" ]] && kill "$child_pid" 2>/dev/null && wait "$child_pid" 2>/dev/null
  [[ -n "$bus_pid" ]] && kill "$bus_pid" 2>/dev/null && wait "$bus_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  # The web engine's helper processes may still write their cache for a moment.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$tmp"
    [[ -e "$tmp" ]] || break
    sleep 0.2
  done
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wait_for_file FILE PID WHAT: until FILE has content (the server writes it once it is ready);
# fails as soon as the server PID has ended instead. However long a loaded machine takes.
wait_for_file() {
  local file=$1 pid=$2 what=$3
  until [[ -s "$file" ]]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      [[ -s "$file" ]] && return 0
      echo "with-display: $what ended before it was ready" >&2
      return 1
    fi
    sleep 0.1
  done
}

# Xvfb picks a free display itself and writes its number once it accepts connections. Without
# -noreset the server resets whenever its last client leaves and drops a client that connects
# meanwhile: a program starting while a test's xwininfo has just looked at the screen.
Xvfb -displayfd 3 -screen 0 "${VELLAN_SCREEN:-1280x800}x24" -nolisten tcp -noreset \
  3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for_file "$tmp/display" "$xvfb_pid" Xvfb || { cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$tmp/display")"

cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$tmp/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$tmp/bus.conf" --nofork --print-address=4 4>"$tmp/bus-address" \
  >"$tmp/bus.log" 2>&1 &
bus_pid=$!
wait_for_file "$tmp/bus-address" "$bus_pid" dbus-daemon || { cat "$tmp/bus.log" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$tmp/bus-address")"

export NO_AT_BRIDGE=1
export HOME="$tmp/home"
export XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config"
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# In the background, so that a TERM (a test time-out) reaches the cleanup at once.
"$@" &
child_pid=$!
set +e
wait "$child_pid"
status=$?
set -e
child_pid=""
exit "$status"
