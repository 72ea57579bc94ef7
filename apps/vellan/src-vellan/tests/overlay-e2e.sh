#!/usr/bin/env bash
# The launch overlay in the engine, on a stand-in of the production origin (tests/e2e/run.sh):
# with launch time left it covers the web application's first moments, with its nodes after the
# page's body, drawing the bootstrap page's own mark, and leaves the root background the page's
# first script set as it was. PROBE is pelliward_overlay_probe, which gives the page launch time
# left as the program does once its launch clock runs.
# Usage: overlay-e2e.sh PROBE BOOTSTRAP_INDEX_HTML. Exit 77 (skipped) without root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
[[ $# -eq 2 ]] || { echo "usage: $0 probe bootstrap-index.html" >&2; exit 2; }

pages=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-overlay-pages.XXXXXX")
trap 'rm -rf "$pages"' EXIT
cp -r "$here/overlay-pages/." "$pages/"
# The bootstrap page's mark: the SVG of its data URL, as a JSON string.
/usr/bin/python3 - "$2" "$pages/index.html" <<'PY'
import json, re, sys, urllib.parse
markup = open(sys.argv[1], encoding="utf-8").read()
svg = urllib.parse.unquote(re.search(r'class="brand-logo"[^>]*?src="data:image/svg\+xml,([^"]+)"', markup, re.S).group(1))
page = open(sys.argv[2], encoding="utf-8").read().replace("__BOOTSTRAP_MARK__", json.dumps(svg))
open(sys.argv[2], "w", encoding="utf-8").write(page)
PY
chmod -R a+rX "$pages"

report=$pages/report
"$root/tests/e2e/run.sh" --pages "$pages" --timeout 120 --done '"done":true' --report "$report" \
  -- "$1"
for expected in '"overlaySeen":true' '"afterBody":true' '"sameMark":true' '"gone":true' \
  '"rootWhileShown":"rgb\((247, 248, 251|7, 16, 31)\)"' '"rootAfter":"rgb\(1, 2, 3\)"'; do
  grep -qE "$expected" "$report" || { echo "overlay-e2e: expected $expected" >&2; exit 1; }
done
