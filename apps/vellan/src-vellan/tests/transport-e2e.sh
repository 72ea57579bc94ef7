#!/usr/bin/env bash
# The real program against a stand-in of the production origin (tests/e2e/run.sh): the bridge
# works under the web application's own Content-Security-Policy, first "connect-src 'self'",
# then "default-src 'none'; script-src 'unsafe-inline'". On both pages the page's first inline
# script and a deferred module script each hear exactly one "pelliward:native-ready" with its
# frozen detail, and the handshake answers "ready". A frame of the application's own origin
# inside it has neither the bridge nor the shell's page-side object, and a message it posts
# straight to the native channel is refused.
# Usage: transport-e2e.sh PROGRAM CONTRACT_SOURCE, the latter the generated source that holds the
# program's contract document. Exit 77 (skipped) without root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
[[ $# -eq 2 ]] || { echo "usage: $0 program contract-source" >&2; exit 2; }
fingerprint=$(grep -oE '"contractFingerprint":"[0-9a-f]{64}"' "$2" | head -n 1 | cut -d'"' -f4)
[[ ${#fingerprint} -eq 64 ]] || { echo "transport-e2e: no contract fingerprint in $2" >&2; exit 1; }

pages=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-transport-pages.XXXXXX")
trap 'rm -rf "$pages"' EXIT
cp -r "$here/transport-pages/." "$pages/"
sed -i "s/__CONTRACT_FINGERPRINT__/$fingerprint/g" "$pages/late.js" "$pages/strict.html"
chmod -R a+rX "$pages"

"$root/tests/e2e/run.sh" --pages "$pages" --timeout 150 --done '"done":true' \
  --report "$pages/report" -- "$1"

/usr/bin/python3 - "$pages/report" <<'PY'
import json, sys
reports = {}
for line in open(sys.argv[1], encoding="utf-8"):
    line = line.strip()
    if line.startswith("{"):
        item = json.loads(line)
        reports[item.get("page")] = item
failures = []
def expect(what, ok):
    if not ok:
        failures.append(what)
detail = {"bridgeVersion": 2, "protocolVersion": {"major": 2, "minor": 0}}
for page in ("connect-self", "default-none"):
    item = reports.get(page)
    expect(f"{page}: reported", item is not None)
    if item is None:
        continue
    expect(f"{page}: handshake ready (got {item['handshake']})", item["handshake"] == "ready")
    for listener in ("first", "module"):
        heard = item["heard"][listener]
        expect(f"{page}: {listener} listener heard one event (got {len(heard)})", len(heard) == 1)
        expect(f"{page}: {listener} listener got the detail {heard}",
               all(e["detail"] == detail and e["bubbles"] is False for e in heard))
first = reports.get("connect-self", {}).get("heard", {}).get("first", [])
expect("detail frozen, event not cancelable",
       all(e["frozen"] is True and e["cancelable"] is False for e in first))
child = reports.get("connect-self", {}).get("child", {})
expect(f"child frame has no bridge and no page-side object: {child}",
       child.get("bridge") == "undefined" and child.get("ipc") == "undefined")
expect(f"child frame's own message refused: {child}",
       "without the shell's script" in child.get("forged", {}).get("rejected", ""))
for failure in failures:
    print("transport-e2e: expected", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
PY
