#!/usr/bin/env bash
# The real program against a stand-in of the production origin (tests/e2e/run.sh): the
# bootstrap page's get_runtime_info and navigate_to_app move the main window to the
# production origin's root, where the bridge object exists and is frozen.
# Usage: launch-e2e.sh PROGRAM. Exit 77 (skipped) without root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
exec "$root/tests/e2e/run.sh" --pages "$here/launch-pages" --timeout 60 \
  --done '"origin":"https://app.pelliward.com","path":"/","bridge":"object","frozen":true' \
  -- "$1"
