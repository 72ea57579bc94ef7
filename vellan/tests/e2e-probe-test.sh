#!/usr/bin/env bash
# The shell under the production-origin stand-in: the page is a secure context of the
# production origin and its invoke of a command granted to that origin resolves.
# Usage: e2e-probe-test.sh PROBE_BINARY
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
report=$(mktemp)
trap 'rm -f "$report"' EXIT
set +e
"$root/tests/e2e/run.sh" --timeout 150 --report "$report" -- "$1"
status=$?
set -e
[[ $status -eq 0 ]] || exit "$status"
for expected in '"origin":"https://app.pelliward.com"' '"secure":true' '"resolved":"pong"'; do
  grep -qF "$expected" "$report" || { echo "missing in the report: $expected" >&2; exit 1; }
done
