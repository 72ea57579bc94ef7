#!/usr/bin/env bash
# The real program while the production host is stalled (tests/e2e/run.sh --hold: the TLS
# handshake completes and the request is read, but never answered, as behind a captive network).
# The move to the web application stays pending, and meanwhile the bootstrap page's connecting
# state must reach the screen: "Connecting to Pelliward" read off the screen with the brand's
# name hidden, while the request is still held and the load has not failed.
# Usage: connecting-e2e.sh PROGRAM. Exit 77 (skipped) without root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)

if [[ ${1:-} != --drive ]]; then
  [[ $# -eq 1 ]] || { echo "usage: $0 program" >&2; exit 2; }
  exec "$root/tests/e2e/run.sh" --hold --timeout 150 --done '^connecting shown$' \
    -- "${BASH_SOURCE[0]}" --drive "$(realpath "$1")"
fi

# --- under the private display, inside the namespaces ---
source "$root/tests/e2e/screen-words.sh"
start_screen_program "$2"

held() { grep -q '^held GET / ' "$PELLIWARD_E2E_REPORT"; }

# The page shows its connecting state 1.5 s after it has asked for its launch time: wait for it
# while the request is held, however long a loaded machine takes (run.sh's time-out ends a run
# where it never shows; the clean-up then prints the last words read off the screen).
until held && read_screen && [[ $(screen_text) == *"Connecting to Pelliward"* ]]; do
  kill -0 "$app_pid" 2>/dev/null || { echo "connecting: the program ended" >&2; exit 1; }
  if [[ -s $work/words && $(screen_text) == *"We could not open Pelliward"* ]]; then
    echo "connecting: the held load failed before the connecting state showed" >&2
    exit 1
  fi
  sleep 0.5
done
# In the connecting state the brand's name is hidden: "Pelliward" shows once, in the status.
names=$(grep -c ' Pelliward$' "$work/words" || true)
[[ $names -eq 1 ]] || {
  echo "connecting: \"Pelliward\" shows $names times, the brand's name is not hidden" >&2
  exit 1
}
echo "connecting: after ${SECONDS} s the window shows: $(screen_text)"
echo "connecting shown" >>"$PELLIWARD_E2E_REPORT"
