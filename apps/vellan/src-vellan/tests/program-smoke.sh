#!/usr/bin/env bash
# Smoke test of the real program: its main window is titled "Pelliward" and shows the bootstrap
# page's launch screen, of which a screenshot is kept; the updater's and the tray's libraries are
# not loaded when the window shows.
#
# The bootstrap page moves on to the production origin at once, and where that host does not
# resolve WebKit replaces the page with its error page within a second. So the program runs in
# private network and mount namespaces where the production host resolves to loopback and a
# listener there accepts connections and never answers: the page stays on "Connecting to
# Pelliward" (with-held-app-host.sh). The program itself is unmodified. Needs root (unshare);
# exits 77 (skipped) otherwise.
#
# Usage: program-smoke.sh PROGRAM SCREENSHOT.png
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

[[ $# -eq 2 ]] || { echo "usage: $0 program screenshot.png" >&2; exit 2; }
program=$(realpath "$1")
shot=$(realpath -m "$2")

case "${PELLIWARD_SMOKE_STAGE:-outside}" in
outside)
  PELLIWARD_SMOKE_STAGE=display exec "$here/with-held-app-host.sh" \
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

  started=$SECONDS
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

  # What the first screen does not need is not loaded when the window shows: the updater's
  # libraries and the tray's (no tray host runs here). The first update pass, 20 s after start,
  # loads the updater's; on a machine so loaded that the window took longer, they may be there.
  if ((SECONDS - started < 18)); then
    for library in libcurl.so libarchive.so libayatana-appindicator3.so; do
      if grep -q "/$library" "/proc/$app_pid/maps"; then
        echo "smoke: $library is loaded when the window shows" >&2
        exit 1
      fi
    done
  else
    echo "smoke: the window took $((SECONDS - started)) s to show; libraries not checked" >&2
  fi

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
