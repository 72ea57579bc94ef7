#!/usr/bin/env bash
# The real program starting while the production origin is unreachable (tests/e2e/run.sh with
# --serve-later: the host resolves, nothing listens). The bootstrap page must stay, showing
# "We could not open Pelliward" and "Try again", read off the screen; once the stand-in origin
# listens, a click on "Try again" reaches the web application.
# Usage: offline-e2e.sh PROGRAM. Exit 77 (skipped) without root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)

if [[ ${1:-} != --drive ]]; then
  [[ $# -eq 1 ]] || { echo "usage: $0 program" >&2; exit 2; }
  exec "$root/tests/e2e/run.sh" --pages "$here/offline-pages" --serve-later --timeout 150 \
    --done '"reached":"https://app.pelliward.com"' -- "${BASH_SOURCE[0]}" --drive "$(realpath "$1")"
fi

# --- under the private display, inside the namespaces ---
source "$root/tests/e2e/screen-words.sh"
start_screen_program "$2"

# Until the error state shows (run.sh's time-out ends a run where it never does).
until read_screen && [[ $(screen_text) == *"We could not open Pelliward"* && $(screen_text) == *"Try again"* ]]; do
  kill -0 "$app_pid" 2>/dev/null || { echo "offline: the program ended" >&2; exit 1; }
  sleep 0.5
done
echo "offline: the window shows: $(screen_text)"

# Now the stand-in origin listens (run.sh starts it); once it accepts connections, the user
# tries again.
touch "$PELLIWARD_E2E_SERVE_NOW"
until (exec 3<>/dev/tcp/127.0.0.1/443) 2>/dev/null; do
  sleep 0.1
done
read -r x y _ < <(grep -E ' again$' "$work/words" | tail -n 1)
xdotool mousemove "$x" "$y" click 1
# run.sh ends everything once the web application has reported.
wait "$app_pid"
