#!/usr/bin/env bash
# The real program updating itself from a stand-in of the update host (tests/e2e/run.sh: private
# namespaces, a test CA, a local TLS server). update-e2e-package.sh made the releases with
# scripts/package: the program (Release, a test key, the stand-in's endpoint), installed here with
# `cmake --install` into a temporary prefix, and its own tree published as 0.2.0.
#   install:       within the first pass the program installs 0.2.0, from a feed extended with
#                  members it does not know and null notes, and asks "Pelliward update ready"
#                  naming it; Return in the dialog ("Restart now") starts the new program, and
#                  the old one leaves its tray icon's directory behind in no TMPDIR. The
#                  installed tree is the release's, but for its desktop entry, which starts the
#                  tree's own program (in this case and wherever a case installs).
#   tampered:      one byte of the archive changed after signing: one line "Pelliward update
#                  check failed: ..." and the installed tree unchanged.
#   cut-short:     an archive that lost its gzip trailer, then signed: the pass fails in one line
#                  and the program runs on; "Check for updates" on the bootstrap page then shows
#                  "The update could not be installed" with the updater's reason beneath.
#   missing:       the archive answers 404: "Pelliward update check failed: Download request
#                  failed with status: 404".
#   manual:        the web application is unreachable, so the bootstrap page shows its error
#                  state with "Check for updates"; a click installs the release and
#                  restart_after_update starts the new program. The feed is published only
#                  once the program's own first pass has failed on its absence, so that pass,
#                  20 s after start, never installs beside the click's install.
#   shared-prefix: installed into a copy of /usr/local that holds other programs' files: the
#                  pass refuses in one line and every file stays.
#   foreign:       a validly signed 0.2.0 whose program is built for another machine: refused
#                  before the swap, the installed tree unchanged.
#   restart-fails: a file of the installed tree is immutable, so the old tree cannot be removed
#                  after the swap: the restart is offered all the same, and one line names what
#                  stayed. Then the new program cannot be started: "Restart now" keeps the
#                  running program, which says so in one line and whose page still answers
#                  "Check for updates" after it.
#   killed:        the program is killed while it installs (stopped just before the swap by a
#                  preloaded library, update-e2e-stop-at-swap.c); started again, it installs the
#                  release and only the tree stays beside it.
# Usage: update-e2e.sh WORK_DIR HOST CASE. Exit 77 (skipped) without root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
version=0.2.0
archive=pelliward-$version-linux-x86_64.tar.gz
cases="install tampered cut-short missing manual shared-prefix foreign restart-fails killed"

if [[ ${1:-} != --drive ]]; then
  [[ $# -eq 3 && " $cases " == *" $3 "* ]] ||
    { echo "usage: $0 work-dir host ${cases// /|}" >&2; exit 2; }
  work=$(realpath "$1") host=$2 case=$3
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-update.XXXXXX")
  # restart-fails marks a file immutable; whatever happens, it is cleared before the removal.
  trap 'chattr -R -i "$tmp" 2>/dev/null || true; rm -rf "$tmp"' EXIT

  prefix=$tmp/opt/pelliward
  if [[ $case == shared-prefix ]]; then
    # /usr/local as a fresh Debian 12 has it, plus what other programs installed there.
    prefix=$tmp/usr/local
    mkdir -p "$prefix"/{bin,etc,games,include,lib,sbin,share/man/man1,src}
    ln -s share/man "$prefix/man"
    echo "another library" >"$prefix/lib/libother.so.1"
    echo "key=value" >"$prefix/etc/other.conf"
    echo ".TH OTHER 1" >"$prefix/share/man/man1/other.1"
  fi
  cmake --install "$work/build" --prefix "$prefix" >/dev/null

  release=$work/release-$version
  [[ $case == foreign ]] && release=$work/release-foreign
  [[ $case == cut-short ]] && release=$work/release-cut
  mkdir -p "$tmp/pages/desktop"
  cp "$release/latest.json" "$tmp/pages/desktop/"
  if [[ $case == install ]]; then
    # Installed from a feed that a later version has extended: members this one does not know,
    # at the top and in the platform's entry, and notes left empty.
    /usr/bin/python3 - "$tmp/pages/desktop/latest.json" "$(stat -c %s "$release/$archive")" <<'PY'
import json, sys
path, size = sys.argv[1], int(sys.argv[2])
with open(path, encoding="utf-8") as f:
    feed = json.load(f)
feed["minimumVersion"] = "0.0.1"
feed["notes"] = None
for entry in feed["platforms"].values():
    entry["size"] = size
with open(path, "w", encoding="utf-8") as f:
    json.dump(feed, f, indent=2)
PY
  fi
  # The driver publishes it once the first pass has failed (see "manual" above).
  [[ $case == manual ]] && mv "$tmp/pages/desktop/latest.json" "$tmp/latest.json"
  case $case in
    missing) ;;
    tampered)
      cp "$release/$archive" "$tmp/pages/desktop/"
      size=$(stat -c %s "$release/$archive")
      printf '\x00' | dd of="$tmp/pages/desktop/$archive" bs=1 seek=$((size / 2)) conv=notrunc \
        status=none
      cmp -s "$release/$archive" "$tmp/pages/desktop/$archive" && { echo "not tampered" >&2; exit 1; }
      ;;
    *) cp "$release/$archive" "$tmp/pages/desktop/" ;;
  esac
  # The first pass starts 20 s after setup; downloading and flushing a real release to disk takes
  # a while on a loaded machine. Not exec'd, so that the trap above removes the prefix after.
  status=0
  "$root/tests/e2e/run.sh" --pages "$tmp/pages" --host "$host" --timeout 330 \
    --done "\"update-e2e\":\"$case passed\"" -- \
    "${BASH_SOURCE[0]}" --drive "$prefix" "$host" "$case" "$work/tree" "$tmp" || status=$?
  exit "$status"
fi

# --- under the private display, inside the namespaces ---
prefix=$2 host=$3 case=$4 release_tree=$5 outer=$6
[[ -n ${UPDATE_E2E_TRACE:-} ]] && { PS4='+ $SECONDS '; set -x; }
work=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-update-drive.XXXXXX")
app_pid=""
cleanup() {
  local status=$?
  set +e
  # CONT: a program stopped by the killed case's library would not end otherwise.
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null && kill -CONT "$app_pid" 2>/dev/null &&
    wait "$app_pid" 2>/dev/null
  if [[ $status -ne 0 ]]; then
    echo "--- program output" >&2
    cat "$work"/log* >&2
    [[ -f "$work/words" ]] && { echo "--- text read off the screen" >&2; cat "$work/words" >&2; }
  fi
  chattr -R -i "$(dirname "$prefix")" 2>/dev/null
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM  # run.sh's time-out: the cleanup still shows the program's output
fail() { echo "update-e2e ($case): $*" >&2; exit 1; }
passed() {
  curl -sS --data "{\"update-e2e\":\"$case passed\"}" "https://$host/__report"
  # run.sh ends everything once the report has arrived.
  sleep 60
}
tree_digest() { (cd "$1" && find . -printf '%p %y %m %s %l\n' | sort && find . -type f -exec sha256sum {} + | sort); }
beside() { ls -A "$(dirname "$prefix")"; }

before=$(tree_digest "$prefix")
if [[ $case == restart-fails ]]; then
  # A file that not even root may remove until the mark is taken off: the old tree stays.
  chattr +i "$prefix/share/pelliward/installed-tree" || fail "cannot mark a file immutable here"
fi
# With `preload` set the program starts with that library preloaded (env execs it: same pid).
preload=""
if [[ $case == killed ]]; then
  preload=$work/stop-at-swap.so
  cc -shared -fPIC -o "$preload" "$here/update-e2e-stop-at-swap.c" -ldl
fi
mkdir "$work/tmp"
start_program() {
  local run=("$prefix/bin/pelliward")
  [[ -z $preload ]] || run=(env "LD_PRELOAD=$preload" "${run[@]}")
  TMPDIR=$work/tmp "${run[@]}" >>"$work/log" 2>&1 &
  app_pid=$!
}
icon_dirs() { find "$work/tmp" -mindepth 1 -maxdepth 1 -name 'vellan-tray-*'; }
start_program

# wait_for COMMAND...: until COMMAND succeeds, however long a loaded machine takes; fails when
# the program ends first (run.sh's time-out ends a run where neither happens).
wait_for() {
  until "$@"; do
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.5
  done
}
# A process of the installed program other than the one this script started.
new_program() {
  pgrep -x -f "$prefix/bin/pelliward" | grep -vx "${app_pid:-none}" | grep -m 1 .
}
# The new program started, and the old process ended with the restart.
check_restarted() {
  until new_program >/dev/null; do
    sleep 0.2
  done
  wait "$app_pid" || fail "the old program ended with status $?"
  app_pid=""
}
# The installed tree is the release's but for its desktop entry, which starts this tree's own
# program; and nothing else stays beside it.
entry=share/applications/pelliward.desktop
check_installed() {
  diff -r --no-dereference -x pelliward.desktop "$release_tree" "$prefix" >"$work/diff" ||
    fail "the installed tree is not the release's: $(head -n 5 "$work/diff")"
  diff <(grep -v '^Exec=' "$release_tree/$entry") <(grep -v '^Exec=' "$prefix/$entry") \
    >"$work/diff" || fail "the desktop entry is not the release's: $(head -n 5 "$work/diff")"
  grep -qxF "Exec=$prefix/bin/pelliward %u" "$prefix/$entry" ||
    fail "the tree's desktop entry does not start its program: $(grep '^Exec=' "$prefix/$entry")"
  [[ $(beside) == "$(basename "$prefix")" ]] || fail "left beside the tree: $(beside)"
}
source "$root/tests/e2e/screen-words.sh"
failed_lines() { grep -c '^Pelliward update check failed: ' "$work/log" || true; }
# The bootstrap page's error state, with "Check for updates" (read off the screen).
error_state() {
  read_screen && [[ $(screen_text) == *"We could not open Pelliward"* &&
    $(screen_text) == *"Check for updates"* ]]
}
click_check_for_updates() {
  local x y
  read -r x y _ < <(grep -E ' updates$' "$work/words" | tail -n 1)
  xdotool mousemove "$x" "$y" click 1
}
has_failed_line() { [[ $(failed_lines) -ge 1 ]]; }
# The updater thread ("pelliward-updat", as the kernel shortens it) blocked in clock_nanosleep
# (230): between two passes. A pass writes its line last, so once the thread sleeps after the
# line the pass has written all it will.
updater_sleeps() {
  local task
  for task in /proc/"$app_pid"/task/*; do
    [[ $(cat "$task/comm" 2>/dev/null) == pelliward-updat ]] || continue
    [[ $(cut -d' ' -f1 "$task/syscall" 2>/dev/null) == 230 ]] && return 0
  done
  return 1
}
# The page answered a click on "Check for updates" with "The update could not be installed".
update_refused_on_page() {
  read_screen && [[ $(screen_text) == *"The update could not be installed"* ]]
}
dialog_shown() { xdotool search --name '^Pelliward update ready$' >"$work/dialog" 2>/dev/null; }
answer_restart_now() {
  local id
  id=$(head -n 1 "$work/dialog")
  # Return answers the dialog's default button, "Restart now".
  xdotool windowfocus --sync "$id"
  xdotool key --clearmodifiers Return
}
# One failure line naming `part` (counted once the pass has ended), the installed tree as it
# was, and the program running on.
check_refused() {
  wait_for has_failed_line || fail "no failure line"
  wait_for updater_sleeps || fail "the updater thread never went back to sleep"
  [[ $(failed_lines) -eq 1 ]] || fail "$(failed_lines) failure lines"
  line=$(grep '^Pelliward update check failed: ' "$work/log")
  echo "update-e2e ($case): $line"
  [[ $line == *"$1"* ]] || fail "the line does not say \"$1\""
  [[ "$(tree_digest "$prefix")" == "$before" ]] || fail "the installed tree changed"
  [[ $(beside) == "$(basename "$prefix")" ]] || fail "left beside the tree: $(beside)"
  ! xdotool search --name '^Pelliward update ready$' >/dev/null 2>&1 || fail "a restart dialog"
  kill -0 "$app_pid" || fail "the program ended"
}

case $case in
  install)
    wait_for dialog_shown || fail "no restart dialog"
    # The message names the version (read off the dialog).
    read_screen "$(head -n 1 "$work/dialog")" || fail "no screenshot of the dialog"
    [[ $(screen_text) == *"Pelliward $version is ready"* ]] || fail "the dialog does not name $version"
    # Already installed before the answer.
    check_installed
    ! new_program >/dev/null || fail "a new program started before the answer"
    old_icon_dirs=$(icon_dirs)
    [[ -n $old_icon_dirs ]] || fail "no tray icon directory in the program's TMPDIR"
    answer_restart_now
    check_restarted
    for dir in $old_icon_dirs; do
      [[ ! -e $dir ]] || fail "the old program left $dir behind"
    done
    ;;
  manual)
    wait_for has_failed_line || fail "no failure line of the first pass, which finds no feed"
    mv "$outer/latest.json" "$outer/pages/desktop/latest.json"
    wait_for error_state || fail "the error state with \"Check for updates\" never showed"
    click_check_for_updates
    check_restarted
    check_installed
    ;;
  tampered) check_refused "" ;;
  cut-short)
    # No text from libarchive for this failure; the line says what it means.
    check_refused "the update archive does not read: it is cut short or damaged"
    wait_for error_state || fail "the error state with \"Check for updates\" never showed"
    click_check_for_updates
    update_refused() {
      update_refused_on_page && [[ $(screen_text) == *"does not read: it is cut short or damaged"* ]]
    }
    wait_for update_refused || fail "the page does not show the reason: $(screen_text)"
    echo "update-e2e ($case): the page shows: $(screen_text)"
    [[ $(beside) == "$(basename "$prefix")" ]] || fail "left beside the tree: $(beside)"
    [[ $(failed_lines) -eq 1 ]] || fail "$(failed_lines) failure lines"
    ;;
  missing) check_refused "Download request failed with status: 404" ;;
  shared-prefix)
    check_refused "which the program did not install"
    [[ -f $prefix/lib/libother.so.1 && -f $prefix/etc/other.conf ]] || fail "files were lost"
    ;;
  foreign) check_refused "built for another machine" ;;
  restart-fails)
    wait_for dialog_shown || fail "no restart dialog"
    left=$(grep '^Pelliward update installed, but the old tree remains: ' "$work/log") ||
      fail "no line naming the old tree"
    echo "update-e2e ($case): $left"
    [[ $(wc -l <<<"$left") -eq 1 && $left == *"/.pelliward.update-"*": Operation not permitted" ]] ||
      fail "the line does not name the old tree"
    [[ $(failed_lines) -eq 0 ]] || fail "a failure line"
    chmod a-x "$prefix/bin/pelliward"
    answer_restart_now
    restart_failed() { grep -q '^Pelliward restart failed: ' "$work/log"; }
    wait_for restart_failed || fail "no line about the failed restart"
    # The program runs on after the line: its page still answers "Check for updates" (refused,
    # as the old tree that stays beside the new one cannot be swept), through the main loop that
    # a restart would have ended.
    wait_for error_state || fail "the error state with \"Check for updates\" never showed"
    click_check_for_updates
    wait_for update_refused_on_page || fail "the page no longer answers: $(screen_text)"
    kill -0 "$app_pid" || fail "the program ended"
    ! new_program >/dev/null || fail "a new program started"
    echo "update-e2e ($case): $(grep '^Pelliward restart failed: ' "$work/log")"
    ;;
  killed)
    # The preloaded library stops the program just before its install swaps the new tree in.
    stopped() { [[ $(sed -E 's/.*\) (.).*/\1/' "/proc/$app_pid/stat" 2>/dev/null) == T ]]; }
    wait_for stopped || fail "the program never stopped before a swap"
    compgen -G "$(dirname "$prefix")/.pelliward.update-*" >/dev/null ||
      fail "stopped with no staging directory beside the tree"
    kill -KILL "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    echo "update-e2e ($case): killed while $(beside | tr '\n' ' ')stood beside the tree"
    app_pid=""
    [[ $(beside) != "$(basename "$prefix")" ]] || fail "nothing was left to clean up"
    # Started again, as it is: the next install sweeps what the killed one left.
    preload=""
    if [[ -f $prefix/bin/pelliward ]]; then start_program; else fail "no program to start"; fi
    wait_for dialog_shown || fail "no restart dialog after the second start"
    check_installed
    ;;
esac
passed
