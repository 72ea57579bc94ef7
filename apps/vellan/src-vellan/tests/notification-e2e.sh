#!/usr/bin/env bash
# The real program against a stand-in of the production origin (tests/e2e/run.sh) and a
# stand-in desktop notification server on the run's private session bus: a page's
# presentDesktopNotification posts one notification with its title, body and both action
# strings; the same pair again posts nothing; a click on the notification reaches the page's
# onActivation listener as one notification activation, and the hidden main window is shown.
# Usage: notification-e2e.sh PROGRAM CONTRACT_SOURCE. Exit 77 (skipped) without root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
[[ $# -eq 2 ]] || { echo "usage: $0 program contract-source" >&2; exit 2; }

source "$here/e2e-pages.sh"
copy_pages_with_fingerprint notification "$here/notification-pages" "$2"

"$root/tests/e2e/run.sh" --pages "$pages" --timeout 150 --done '"notification_e2e":"passed"' \
  -- "$here/notification-e2e-inside.sh" "$1"
