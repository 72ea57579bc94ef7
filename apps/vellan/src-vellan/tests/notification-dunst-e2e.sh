#!/usr/bin/env bash
# The real program, installed as the README says into a prefix of its own, against a stand-in of
# the production origin (tests/e2e/run.sh) and Debian's dunst with Debian's configuration as the
# notification server on the run's private session bus: the page's notification is shown with its
# body's literal text (dunst reads the body as markup) and the program's installed icon;
# `dunstctl action` on it brings the page one notification activation and shows the hidden main
# window; dunst killed while a notification waits, then started again: a later notification is
# shown and its action works.
# Usage: notification-dunst-e2e.sh BUILD_DIR CONTRACT_SOURCE. Exit 77 (skipped) without root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
[[ $# -eq 2 ]] || { echo "usage: $0 build-dir contract-source" >&2; exit 2; }
command -v dunst >/dev/null || { echo "notification-dunst-e2e: dunst is not installed" >&2; exit 1; }

source "$here/e2e-pages.sh"
copy_pages_with_fingerprint notification-dunst "$here/notification-dunst-pages" "$2"
installed=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-dunst-install.XXXXXX")
trap 'rm -rf "$installed" "$pages"' EXIT
cmake --install "$1" --prefix "$installed/pelliward" >/dev/null
chmod -R a+rX "$installed"

"$root/tests/e2e/run.sh" --pages "$pages" --timeout 150 \
  --done '"notification_dunst_e2e":"passed"' \
  -- "$here/notification-dunst-e2e-inside.sh" "$installed/pelliward" "$pages"
