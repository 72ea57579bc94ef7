#!/usr/bin/env bash
# Deep links reaching the real, installed program (tests/e2e/run.sh stand-in):
# 1. installed into a prefix no desktop looks in and started once, the program is the desktop's
#    handler of its scheme; after a ready handshake, a second launch with an open link gives the
#    page's activation listener one deepLink activation for "/chats?page=2"; the same link again
#    while the first waits for the page is not delivered twice; a link opened through xdg-open
#    reaches the running instance too; the page, listening for both, never hears
#    "deep-link://new-url", and hears "pelliward://activation" only as the plain cue without
#    detail, once for each of the two links (the repeat queues nothing);
# 2. a launch with the auth callback moves the main window from the bootstrap page to the
#    production origin's /login with the code.
# Usage: deep-link-e2e.sh BUILD_DIR CONTRACT_SOURCE. Exit 77 (skipped) without root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
[[ $# -eq 2 ]] || { echo "usage: $0 build-dir contract-source" >&2; exit 2; }

fingerprint=$("$here/contract-fingerprint.sh" "$2")

work=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-deep-link.XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake --install "$1" --prefix "$work/pelliward" >/dev/null
cp -r "$here/deep-link-pages" "$work/pages"
sed -i "s/__CONTRACT_FINGERPRINT__/$fingerprint/g" "$work/pages/index.html"
chmod -R a+rX "$work"

"$root/tests/e2e/run.sh" --pages "$work/pages" --timeout 120 --done '"received":' \
  --report "$work/report" -- "$here/deep-link-e2e-driver.sh" "$work/pelliward"
expect() {
  grep -qE "$1" "$work/report" || { echo "deep-link-e2e: no report line matches $1" >&2; exit 1; }
}
expect '^\{"handler":"pelliward.desktop"\}$'
expect '"received":\["/chats\?page=2","/tickets"\]'
expect '"heard":\{"deepLinkEvents":0,"activationEventsWithDetail":0,"activationCues":2\}'

"$root/tests/e2e/run.sh" --pages "$work/pages" --timeout 120 \
  --done '"login":"https://app.pelliward.com/login\?code=abc"' \
  -- "$work/pelliward/bin/pelliward" 'pelliward://auth/callback?code=abc'
