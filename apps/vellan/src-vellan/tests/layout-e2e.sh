#!/usr/bin/env bash
# The bootstrap page's layout as the program's engine draws it (tests/e2e/run.sh): its markup and
# stylesheet, as they are built into the program, shown by a stand-in page in frames of window
# sizes from the smallest the window allows upwards, in the state of an update that failed with
# a long reason. The status line and the buttons stand where the page puts them, and the reason
# sits between them in whole lines, never over a button.
# Usage: layout-e2e.sh PROGRAM DIST_DIR. Exit 77 (skipped) without root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
[[ $# -eq 2 ]] || { echo "usage: $0 program dist-dir" >&2; exit 2; }
program=$1 dist=$2

pages=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-layout-pages.XXXXXX")
trap 'rm -rf "$pages"' EXIT
cp "$here/layout-pages/index.html" "$pages/"
# The page without its script: the stand-in sets the state itself.
grep -v '<script type="module"' "$dist/index.html" >"$pages/bootstrap.html"
grep -q 'id="status-detail"' "$pages/bootstrap.html" || { echo "layout-e2e: no status-detail in $dist" >&2; exit 1; }
cp -r "$dist/assets" "$pages/"
chmod -R a+rX "$pages"

"$root/tests/e2e/run.sh" --pages "$pages" --timeout 120 --done '"layout":' \
  --report "$pages/report" -- "$program"
grep '"layout":' "$pages/report"
grep -q '"layout":"fine"' "$pages/report" || { echo "layout-e2e: the layout is wrong" >&2; exit 1; }
