#!/usr/bin/env bash
# Inside the stand-in (tests/e2e/run.sh) and a private display, on a desktop as a new user has
# it: an empty home, the default XDG_DATA_DIRS, nothing registered by hand. The installed
# program, started once by its path, makes itself the desktop's handler of its scheme; once its
# page completed a ready handshake, later launches hand it links: twice the same open link by
# the program's path, then another through xdg-open.
# Usage: deep-link-e2e-driver.sh PREFIX (the program's installed tree, outside XDG_DATA_DIRS)
set -euo pipefail
program=$1/bin/pelliward
unset XDG_DATA_DIRS

# wait_for REGEX: until a report line matches (the run's own time-out ends a hang).
wait_for() {
  until grep -qE "$1" "$PELLIWARD_E2E_REPORT"; do sleep 0.2; done
}

"$program" &
first=$!
wait_for '"handshake":"ready"'
handler() {
  gio mime x-scheme-handler/pelliward 2>/dev/null | sed -n 's/^Default application.*: //p'
}
until [[ $(handler) == pelliward.desktop ]]; do sleep 0.2; done
echo '{"handler":"pelliward.desktop"}' >>"$PELLIWARD_E2E_REPORT"
"$program" 'pelliward://open?path=%2Fchats%3Fpage%3D2'
wait_for '"cue":1'
# While the first waits for the page, the same link is remembered: not delivered again.
"$program" 'pelliward://open?path=%2Fchats%3Fpage%3D2'
xdg-open 'pelliward://open?path=%2Ftickets'
wait "$first"
