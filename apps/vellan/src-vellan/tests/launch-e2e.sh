#!/usr/bin/env bash
# The real program against a stand-in of the production origin (tests/e2e/run.sh): the
# bootstrap page's get_runtime_info and navigate_to_app move the main window to the
# production origin's root, where the bridge object exists and is frozen and a handshake that
# lists the program's current contract fingerprint is answered "ready" at minor 5.
# Whether the launch overlay was already in the document at its first script is reported too,
# but not required: it depends on the new document starting within the launch time left.
# Usage: launch-e2e.sh PROGRAM CONTRACT_SOURCE, the latter the generated source that holds the
# program's contract document. Exit 77 (skipped) without root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
[[ $# -eq 2 ]] || { echo "usage: $0 program contract-source" >&2; exit 2; }

source "$here/e2e-pages.sh"
copy_pages_with_fingerprint launch "$here/launch-pages" "$2"

"$root/tests/e2e/run.sh" --pages "$pages" --timeout 150 \
  --done '"origin":"https://app.pelliward.com","path":"/","bridge":"object","frozen":true,"handshake":"ready","minor":5,"fingerprint":true' \
  -- "$1"
