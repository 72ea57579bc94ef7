#!/usr/bin/env bash
# The real program against a stand-in of the production origin (tests/e2e/run.sh): the launch
# overlay covers the web application's first moments, with its nodes after the page's body,
# drawing the bootstrap page's own mark, and leaves the root background the page's first script
# set as it was.
# Usage: overlay-e2e.sh PROGRAM BOOTSTRAP_INDEX_HTML. Exit 77 (skipped) without root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
[[ $# -eq 2 ]] || { echo "usage: $0 program bootstrap-index.html" >&2; exit 2; }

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

# The overlay shows only while launch time is left, so the stand-in page must start within the
# launch screen's 1.5 s; on a machine too busy for that a run proves nothing and is repeated.
report=$pages/report
for _ in 1 2 3; do
  "$root/tests/e2e/run.sh" --pages "$pages" --timeout 60 --done '"done":true' --report "$report" \
    -- "$1"
  grep -q '"overlaySeen":true' "$report" && break
  echo "overlay-e2e: the stand-in page started after the launch time; once more" >&2
done
for expected in '"overlaySeen":true' '"afterBody":true' '"sameMark":true' '"gone":true' \
  '"rootWhileShown":"rgb\((247, 248, 251|7, 16, 31)\)"' '"rootAfter":"rgb\(1, 2, 3\)"'; do
  grep -qE "$expected" "$report" || { echo "overlay-e2e: expected $expected" >&2; exit 1; }
done
