#!/usr/bin/env bash
# The real program as a desktop shows it (private display and bus; the production host held
# unanswered, with-held-app-host.sh, so the launch screen stays):
#   window-icon:     the main window carries the program's icon (_NET_WM_ICON), pixel for pixel
#                    the 32 x 32 one, for title bars, task lists and window switchers;
#   fits-WxH:        under a window manager that frames windows (xfwm4) on a W x H screen, the
#                    whole frame lies on the screen, and the window is 1280 x 820, or as large
#                    as fits with its frame;
#   tray-quit:       "Quit Pelliward" chosen in the tray (a stand-in tray host): the program ends
#                    with status 0 and leaves no vellan-tray-* directory in its TMPDIR (the one
#                    the tray's icon was in);
#   terminated:      an icon directory that an ended run left behind is removed at start-up, and
#                    after a SIGTERM the program ends by that signal, leaving no such directory;
#   hangup-ignored:  started with SIGHUP ignored (nohup, or a terminal closed later), the program
#                    keeps it ignored: a SIGHUP leaves it running, and a SIGTERM then ends it as
#                    in "terminated".
# Usage: on-desktop.sh PROGRAM CASE. Exit 77 (skipped) without root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
cases="window-icon fits-1366x768 fits-1920x1080 tray-quit terminated hangup-ignored"

if [[ ${ON_DESKTOP_STAGE:-outside} == outside ]]; then
  [[ $# -eq 2 && " $cases " == *" $2 "* ]] || { echo "usage: $0 program ${cases// /|}" >&2; exit 2; }
  screen=1280x800
  [[ $2 == fits-* ]] && screen=${2#fits-}
  ON_DESKTOP_STAGE=inside VELLAN_SCREEN=$screen exec "$here/with-held-app-host.sh" \
    "${BASH_SOURCE[0]}" "$(realpath "$1")" "$2"
fi

# --- under the private display and bus ---
program=$1 case=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-desktop.XXXXXX")
app_pid="" wm_pid="" host_pid=""
cleanup() {
  local status=$?
  set +e
  for pid in $app_pid $host_pid $wm_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  if [[ $status -ne 0 ]]; then
    echo "--- program output" >&2
    cat "$work/log" >&2
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
fail() { echo "on-desktop ($case): $*" >&2; exit 1; }

# until_ok COMMAND...: polls COMMAND (every 0.2 s) until it succeeds, however long that takes
# (CTest's time-out guards against a hang); fails at once when the program, the window manager or
# the tray host has ended, since nothing can come then. The shell reaps an ended child as soon as
# it waits for the next command, so `kill -0` fails by the following poll at the latest.
until_ok() {
  local named
  until "$@"; do
    for named in "the program:$app_pid" "xfwm4:$wm_pid" "the tray host:$host_pid"; do
      if [[ -n ${named#*:} ]] && ! kill -0 "${named#*:}" 2>/dev/null; then
        echo "on-desktop ($case): ${named%%:*} has ended" >&2
        return 1
      fi
    done
    sleep 0.2
  done
}

# The program's own temporary directory: what it leaves there is its own.
mkdir -p "$work/tmp"
start_program() {
  if [[ $case == hangup-ignored ]]; then
    (trap '' HUP && TMPDIR=$work/tmp exec "$program") >"$work/log" 2>&1 &
  else
    TMPDIR=$work/tmp "$program" >"$work/log" 2>&1 &
  fi
  app_pid=$!
}
main_window() {
  window=$(xdotool search --onlyvisible --name '^Pelliward$' 2>/dev/null | head -n 1)
  [[ -n $window ]]
}
icon_dirs() { find "$work/tmp" -mindepth 1 -maxdepth 1 -name 'vellan-tray-*'; }
# ended STATUS: the program ends, with STATUS as `wait` reports it.
ended() {
  local status=0
  wait "$app_pid" || status=$?
  app_pid=""
  [[ $status -eq $1 ]] || fail "the program ended with status $status, not $1"
}

case $case in
  window-icon)
    start_program
    until_ok main_window || fail "no main window"
    xprop -id "$window" -notype -f _NET_WM_ICON 32c ' $0+' _NET_WM_ICON >"$work/icon"
    verdict=$(/usr/bin/python3 - "$work/icon" "$here/../icons/32x32.png" <<'PY'
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
text = open(sys.argv[1]).read()
if "," not in text:
    print("no icon: %s" % text.strip())
    sys.exit()
values = [int(v) for v in text.split(None, 1)[1].split(",")]
icons = {}
while len(values) >= 2:
    width, height = values[0], values[1]
    icons[(width, height)] = values[2:2 + width * height]
    values = values[2 + width * height:]
png = GdkPixbuf.Pixbuf.new_from_file(sys.argv[2])
pixels, stride = png.get_pixels(), png.get_rowstride()
expected = []
for y in range(png.get_height()):
    for x in range(png.get_width()):
        r, g, b, a = pixels[y * stride + x * 4:y * stride + x * 4 + 4]
        expected.append(a << 24 | r << 16 | g << 8 | b)
size = (png.get_width(), png.get_height())
print("ok" if icons.get(size) == expected else "icons of sizes %s, none the program's" % list(icons))
PY
)
    [[ $verdict == ok ]] || fail "$verdict"
    ;;

  fits-*)
    command -v xfwm4 >/dev/null || fail "xfwm4 is not installed (scripts/setup installs it)"
    read -r screen_width screen_height < <(tr x ' ' <<<"${case#fits-}")
    xfwm4 --compositor=off >"$work/wm.log" 2>&1 &
    wm_pid=$!
    wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
    until_ok wm_running || fail "xfwm4 did not start: $(cat "$work/wm.log")"
    start_program
    until_ok main_window || fail "no main window"
    # fitted: the frame is known and lies on the screen, and the window is as large as allowed.
    # Each new placement is reported, so that a window that never fits shows where it stays.
    fitted() {
      local extents left right top bottom x y width height
      extents=$(xprop -id "$window" -notype _NET_FRAME_EXTENTS 2>/dev/null) || return 1
      [[ $extents =~ =\ ([0-9]+),\ ([0-9]+),\ ([0-9]+),\ ([0-9]+) ]] || return 1
      left=${BASH_REMATCH[1]} right=${BASH_REMATCH[2]} top=${BASH_REMATCH[3]}
      bottom=${BASH_REMATCH[4]}
      xwininfo -id "$window" >"$work/geometry" 2>/dev/null || return 1
      x=$(sed -n 's/^ *Absolute upper-left X: *//p' "$work/geometry")
      y=$(sed -n 's/^ *Absolute upper-left Y: *//p' "$work/geometry")
      width=$(sed -n 's/^ *Width: *//p' "$work/geometry")
      height=$(sed -n 's/^ *Height: *//p' "$work/geometry")
      local now="contents ${width}x$height at $x,$y, frame $left,$right,$top,$bottom"
      [[ $now == "$placed" ]] || echo "on-desktop ($case): placed: $now" >&2
      placed=$now
      x=$((x - left)) y=$((y - top))
      local want_width=$((screen_width - left - right)) want_height=$((screen_height - top - bottom))
      ((want_width > 1280)) && want_width=1280
      ((want_height > 820)) && want_height=820
      ((x >= 0 && y >= 0 && x + left + width + right <= screen_width &&
        y + top + height + bottom <= screen_height &&
        width == want_width && height == want_height))
    }
    placed="not framed"
    until_ok fitted || fail "the window does not fit a ${case#fits-} screen: $placed"
    ;;

  tray-quit)
    /usr/bin/python3 "$root/vellan/tests/fake-tray-host.py" "Quit Pelliward" >"$work/host" 2>&1 &
    host_pid=$!
    until_ok grep -qs ready "$work/host" || fail "the tray host did not start"
    start_program
    ended 0
    wait "$host_pid" || true
    host_pid=""
    icon_dir=$(/usr/bin/python3 -c '
import json, sys
print(json.loads(open(sys.argv[1]).read().splitlines()[-1]).get("iconThemePath", ""))' "$work/host")
    [[ $icon_dir == "$work/tmp/vellan-tray-"* ]] ||
      fail "the tray's icon was not in the program's TMPDIR: $(cat "$work/host")"
    [[ -z $(icon_dirs) ]] || fail "left behind: $(icon_dirs)"
    ;;

  terminated | hangup-ignored)
    # Left by a run that ended without removing it (an hour ago, as after a crash).
    mkdir "$work/tmp/vellan-tray-Ab12Cd"
    : >"$work/tmp/vellan-tray-Ab12Cd/tray-icon.png"
    touch -d '1 hour ago' "$work/tmp/vellan-tray-Ab12Cd"
    start_program
    until_ok main_window || fail "no main window"
    own_dir_only() {
      [[ ! -e $work/tmp/vellan-tray-Ab12Cd && $(icon_dirs | wc -l) -eq 1 &&
        -f $(icon_dirs)/tray-icon.png ]]
    }
    until_ok own_dir_only || fail "the icon directories at start-up: $(icon_dirs)"
    if [[ $case == hangup-ignored ]]; then
      # The loop runs (its window is up), so whatever the program does about signals is done:
      # SIGHUP (bit 0 of the mask) must still be ignored, and is then discarded when sent.
      ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$app_pid/status")
      ((0x$ignored & 1)) || fail "SIGHUP is no longer ignored (SigIgn $ignored)"
      kill -HUP "$app_pid"
    fi
    kill -TERM "$app_pid"
    ended $((128 + 15))
    [[ -z $(icon_dirs) ]] || fail "left behind: $(icon_dirs)"
    ;;
esac
echo "on-desktop ($case): passed"
