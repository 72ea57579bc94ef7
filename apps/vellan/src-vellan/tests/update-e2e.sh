#!/usr/bin/env bash
# The real program updating itself from a stand-in of the update host (tests/e2e/run.sh: private
# namespaces, a test CA, a local TLS server). The program was built by update-e2e-build.sh with a
# test key and the stand-in's endpoint, and is installed here with `cmake --install` into a
# temporary prefix. The stand-in announces 0.2.0, whose archive (signed with the test key) holds
# a bin/pelliward that only marks that it was started.
#   install:  within the first pass the program installs the release and asks "Pelliward update
#             ready" naming 0.2.0; Return in the dialog ("Restart now") starts the new program.
#   tampered: one byte of the archive changed after signing: one line "Pelliward update check
#             failed: ..." and the installed tree unchanged.
#   missing:  the archive answers 404: "Pelliward update check failed: Download request failed
#             with status: 404".
#   manual:   the web application is unreachable, so the bootstrap page shows its error state
#             with "Check for updates"; a click installs the release and restart_after_update
#             starts the new program.
# Usage: update-e2e.sh WORK_DIR HOST CASE. Exit 77 (skipped) without root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
version=0.2.0
archive=pelliward-$version-linux-x86_64.tar.gz

if [[ ${1:-} != --drive ]]; then
  [[ $# -eq 3 ]] || { echo "usage: $0 work-dir host install|tampered|missing|manual" >&2; exit 2; }
  work=$(realpath "$1") host=$2 case=$3
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-update.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT

  cmake --install "$work" --prefix "$tmp/opt/pelliward" >/dev/null

  # The release: an installed tree whose program records its start and its arguments.
  release=$tmp/release
  mkdir -p "$release/bin" "$release/share/pelliward" "$tmp/pages/desktop"
  printf '#!/bin/sh\necho "pelliward %s started" >>"$PELLIWARD_UPDATE_E2E_MARK"\n' "$version" \
    >"$release/bin/pelliward"
  chmod 755 "$release/bin/pelliward"
  cp "$tmp/opt/pelliward/share/pelliward/installed-tree" "$release/share/pelliward/"
  tar -C "$release" --owner=0 --group=0 --numeric-owner -czf "$tmp/$archive" .
  minisign -S -s "$work/key/test.key" -m "$tmp/$archive" -x "$tmp/$archive.minisig" \
    -t "timestamp:$(date +%s) file:$archive version:$version" >/dev/null
  case $case in
    install | manual) cp "$tmp/$archive" "$tmp/pages/desktop/" ;;
    tampered)
      cp "$tmp/$archive" "$tmp/pages/desktop/"
      size=$(stat -c %s "$tmp/$archive")
      printf '\x00' | dd of="$tmp/pages/desktop/$archive" bs=1 seek=$((size / 2)) conv=notrunc \
        status=none
      cmp -s "$tmp/$archive" "$tmp/pages/desktop/$archive" && { echo "not tampered" >&2; exit 1; }
      ;;
    missing) ;;
    *) echo "update-e2e: unknown case $case" >&2; exit 2 ;;
  esac
  /usr/bin/python3 - "$tmp/pages/desktop/latest.json" "$version" "https://$host/desktop/$archive" \
    "$tmp/$archive.minisig" <<'PY'
import base64, json, sys
out, version, url, signature = sys.argv[1:]
with open(signature, "rb") as f:
    signed = base64.b64encode(f.read()).decode("ascii")
feed = {"version": version, "notes": "test release", "pub_date": "2026-01-01T00:00:00Z",
        "platforms": {"linux-x86_64": {"url": url, "signature": signed}}}
with open(out, "w", encoding="utf-8") as f:
    json.dump(feed, f)
PY
  # The first pass starts 20 s after setup.
  exec "$root/tests/e2e/run.sh" --pages "$tmp/pages" --host "$host" --timeout 150 \
    --done "\"update-e2e\":\"$case passed\"" -- \
    "${BASH_SOURCE[0]}" --drive "$tmp/opt/pelliward" "$host" "$case"
fi

# --- under the private display, inside the namespaces ---
prefix=$2 host=$3 case=$4
[[ -n ${UPDATE_E2E_TRACE:-} ]] && { PS4='+ $SECONDS '; set -x; }
work=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-update-drive.XXXXXX")
app_pid=""
cleanup() {
  local status=$?
  set +e
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  if [[ $status -ne 0 ]]; then
    echo "--- program output" >&2
    cat "$work/log" >&2
    [[ -f "$work/words" ]] && { echo "--- text read off the screen" >&2; cat "$work/words" >&2; }
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
fail() { echo "update-e2e ($case): $*" >&2; exit 1; }
passed() {
  curl -sS --data "{\"update-e2e\":\"$case passed\"}" "https://$host/__report"
  # run.sh ends everything once the report has arrived.
  sleep 60
}
tree_digest() { (cd "$1" && find . -printf '%p %y %m %s\n' | sort && find . -type f -exec sha256sum {} + | sort); }

export PELLIWARD_UPDATE_E2E_MARK=$work/started
before=$(tree_digest "$prefix")
"$prefix/bin/pelliward" >"$work/log" 2>&1 &
app_pid=$!

# wait_for SECONDS COMMAND...: until COMMAND succeeds; fails when the program ends first.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  while ((SECONDS < deadline)); do
    "$@" && return 0
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.5
  done
  return 1
}
started() { [[ -s $PELLIWARD_UPDATE_E2E_MARK ]]; }
# The new program started once, and the old process ended with the restart.
check_restarted() {
  wait_for 30 started || { sleep 1; started; } || fail "the new bin/pelliward did not start"
  [[ $(cat "$PELLIWARD_UPDATE_E2E_MARK") == "pelliward $version started" ]] ||
    fail "unexpected start: $(cat "$PELLIWARD_UPDATE_E2E_MARK")"
  wait "$app_pid" || fail "the old program ended with status $?"
  app_pid=""
}
source "$root/tests/e2e/screen-words.sh"
failed_lines() { grep -c '^Pelliward update check failed: ' "$work/log" || true; }
has_failed_line() { [[ $(failed_lines) -ge 1 ]]; }

case $case in
  install)
    dialog_shown() { xdotool search --name '^Pelliward update ready$' >"$work/dialog" 2>/dev/null; }
    wait_for 90 dialog_shown || fail "no restart dialog"
    # The message names the version (read off the dialog).
    id=$(head -n 1 "$work/dialog")
    read_screen "$id" || fail "no screenshot of the dialog"
    [[ $(screen_text) == *"Pelliward $version is ready"* ]] || fail "the dialog does not name $version"
    # Already installed: the new program is in place, no other tree beside it.
    [[ $(head -c 2 "$prefix/bin/pelliward") == '#!' ]] || fail "bin/pelliward was not replaced"
    [[ $(ls -A "$(dirname "$prefix")") == pelliward ]] || fail "something was left beside the tree"
    [[ ! -e $PELLIWARD_UPDATE_E2E_MARK ]] || fail "the new program started before the answer"
    # Return answers the dialog's default button, "Restart now".
    xdotool windowfocus --sync "$id"
    xdotool key --clearmodifiers Return
    check_restarted
    ;;
  manual)
    error_state() {
      read_screen && [[ $(screen_text) == *"We could not open Pelliward"* &&
        $(screen_text) == *"Check for updates"* ]]
    }
    wait_for 60 error_state || fail "the error state with \"Check for updates\" never showed"
    read -r x y _ < <(grep -E ' updates$' "$work/words" | tail -n 1)
    xdotool mousemove "$x" "$y" click 1
    check_restarted
    [[ $(head -c 2 "$prefix/bin/pelliward") == '#!' ]] || fail "bin/pelliward was not replaced"
    ;;
  tampered | missing)
    wait_for 90 has_failed_line || fail "no failure line"
    # Let anything that would follow the line happen before judging.
    sleep 3
    [[ $(failed_lines) -eq 1 ]] || fail "$(failed_lines) failure lines"
    line=$(grep '^Pelliward update check failed: ' "$work/log")
    echo "update-e2e ($case): $line"
    if [[ $case == missing ]]; then
      [[ $line == "Pelliward update check failed: Download request failed with status: 404" ]] ||
        fail "unexpected line: $line"
    fi
    [[ "$(tree_digest "$prefix")" == "$before" ]] || fail "the installed tree changed"
    [[ $(ls -A "$(dirname "$prefix")") == pelliward ]] || fail "something was left beside the tree"
    ! xdotool search --name '^Pelliward update ready$' >/dev/null 2>&1 || fail "a restart dialog"
    kill -0 "$app_pid" || fail "the program ended"
    ;;
esac
passed
