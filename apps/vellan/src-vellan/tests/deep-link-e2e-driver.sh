#!/usr/bin/env bash
# Inside the stand-in (tests/e2e/run.sh) and a private display: the installed program runs,
# and once its page completed a ready handshake, later launches hand it links: twice the same
# open link from the command line, then another through xdg-open, which finds the program as
# the desktop's handler of the scheme in a private mimeapps.list.
# Usage: deep-link-e2e-driver.sh PREFIX (the program's installed tree)
set -euo pipefail
prefix=$1
export PATH="$prefix/bin:$PATH"
export XDG_DATA_DIRS="$prefix/share:/usr/local/share:/usr/share"
printf '[Default Applications]\nx-scheme-handler/pelliward=pelliward.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"
[[ $(xdg-mime query default x-scheme-handler/pelliward) == pelliward.desktop ]] || {
  echo "deep-link-e2e: the desktop does not name the program as the pelliward handler" >&2
  exit 1
}

# wait_for REGEX: until a report line matches (the run's own time-out ends a hang).
wait_for() {
  until grep -qE "$1" "$PELLIWARD_E2E_REPORT"; do sleep 0.2; done
}

pelliward &
first=$!
wait_for '"handshake":"ready"'
pelliward 'pelliward://open?path=%2Fchats%3Fpage%3D2'
wait_for '"path":"/chats\?page=2"'
# Within the 5 s the first is remembered: not delivered again.
pelliward 'pelliward://open?path=%2Fchats%3Fpage%3D2'
xdg-open 'pelliward://open?path=%2Ftickets'
wait "$first"
