#!/usr/bin/env bash
# Checks a generated desktop entry: it validates, and once its directory's MIME cache is built
# the desktop's lookup names it as the handler of its URL scheme.
# Usage: desktop-entry-test.sh ENTRY SCHEME
set -euo pipefail
entry=$1 scheme=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vellan-entry.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

desktop-file-validate "$entry"
grep -qx "Exec=.* %u" "$entry" || { echo "Exec does not take the URL (%u)" >&2; exit 1; }
mkdir -p "$tmp/data/applications"
cp "$entry" "$tmp/data/applications/"
update-desktop-database "$tmp/data/applications"
# The desktop ignores entries whose program is not on PATH: stand one in.
program=$(sed -n 's/^Exec=\([^ ]*\) .*/\1/p' "$entry")
mkdir -p "$tmp/bin"
printf '#!/bin/sh\n' >"$tmp/bin/$program"
chmod +x "$tmp/bin/$program"
name=$(basename "$entry")
found=$(env -i PATH="$tmp/bin:$PATH" HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_DATA_DIRS="$tmp/none" \
  XDG_CONFIG_HOME="$tmp/config" gio mime "x-scheme-handler/$scheme" 2>&1)
echo "$found"
grep -q "$name" <<<"$found" || { echo "the lookup does not name $name" >&2; exit 1; }
