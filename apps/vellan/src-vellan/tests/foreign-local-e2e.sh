#!/usr/bin/env bash
# The real program against a stand-in of the production origin (tests/e2e/run.sh) while a
# local web server listens on 127.0.0.1:8080, which http://vellan.localhost:8080/ reaches.
# The web application tries to move the main window there: only the shell's own asset origin
# may pose as the bootstrap page, so the navigation is refused and no page there is answered
# by a local command.
# Usage: foreign-local-e2e.sh PROGRAM. Exit 77 (skipped) without root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
[[ $# -eq 1 ]] || { echo "usage: $0 program" >&2; exit 2; }

report=$(mktemp "${TMPDIR:-/tmp}/pelliward-foreign-local.XXXXXX")
trap 'rm -f "$report"' EXIT
status=0
"$root/tests/e2e/run.sh" --pages "$here/foreign-local-pages" --http 8080 --timeout 150 \
  --report "$report" -- "$1" || status=$?
[[ $status -eq 0 ]] || exit "$status"

grep -q '"stage":"app"' "$report" || { echo "foreign-local: the web application never loaded" >&2; exit 1; }
if grep -q '"stage":"foreign-local-page"' "$report"; then
  echo "foreign-local: a page at http://vellan.localhost:8080/ loaded in the main window" >&2
  exit 1
fi
grep -q '"stage":"app-kept"' "$report" || { echo "foreign-local: no verdict" >&2; exit 1; }
echo "foreign-local: the navigation to http://vellan.localhost:8080/ was refused"
