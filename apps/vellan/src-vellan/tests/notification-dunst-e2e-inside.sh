#!/usr/bin/env bash
# Inside the e2e run (private display, bus and report): starts dunst (Debian's configuration,
# under temporary XDG directories) and a tray host, then the installed program, and walks
# the page through its three notifications (notification-dunst-pages/index.html), acting on
# dunst with dunstctl between them. Appends its verdict
# {"notification_dunst_e2e": "passed" | "failed: ..."} to the run's report.
# Usage: notification-dunst-e2e-inside.sh INSTALLED_TREE PAGES_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
report=${PELLIWARD_E2E_REPORT:?run this through tests/e2e/run.sh}
tree=$1 pages=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-dunst.XXXXXX")
dunst_pid="" app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [[ -n "$dunst_pid" ]] && kill "$dunst_pid" 2>/dev/null && wait "$dunst_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

verdict() {
  printf '{"notification_dunst_e2e":"%s"}\n' "$1" >>"$report"
  [[ $1 == passed ]] || { echo "notification-dunst-e2e: $1" >&2; cat "$work"/dunst*.log >&2; exit 1; }
}

# until_ok SECONDS COMMAND...: polls COMMAND (every 0.2 s) until it succeeds.
until_ok() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
page_reported() { grep -q "$1" "$report"; }
window_viewable() { xwininfo -id "$1" | grep -q 'Map State: IsViewable'; }
window_hidden() { xwininfo -id "$1" | grep -q 'Map State: IsUnMapped'; }
displayed() { [[ $(dunstctl count displayed 2>/dev/null) == "$1" ]]; }
# answered NAME: the page's request NAME was answered with success.
answered() {
  /usr/bin/python3 - "$report" "$1" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    entry = json.loads(line)
    if sys.argv[2] in entry:
        answer = entry[sys.argv[2]]
        sys.exit(0 if answer["ok"] and answer["value"].get("status") == "success" else 2)
sys.exit(1)
PY
}
wait_answered() {
  local status=0
  until_ok 60 answered "$1" || status=$?
  [[ $status -eq 0 ]] || verdict "failed: the page's request '$1' was not answered with success"
}
start_dunst() {
  dunst >"$work/dunst$1.log" 2>&1 &
  dunst_pid=$!
  until_ok 20 dunstctl debug >/dev/null 2>&1 || verdict "failed: dunst did not start"
}

# Debian's configuration as installed (the body read as markup, icons looked up by name in a few
# GNOME folders only), but for one drop-in: notifications stay until they are acted on, since
# the steps below act on them.
mkdir -p "$XDG_CONFIG_HOME/dunst/dunstrc.d"
ln -s /etc/xdg/dunst/dunstrc "$XDG_CONFIG_HOME/dunst/dunstrc"
cat >"$XDG_CONFIG_HOME/dunst/dunstrc.d/50-no-expiry.conf" <<CONF
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
CONF
start_dunst 1

# A tray host, so that the program builds its tray and closing the main window hides it.
/usr/bin/python3 "$root/vellan/tests/fake-tray-host.py" "(no item)" >"$work/tray.out" 2>&1 &
until_ok 20 grep -qs ready "$work/tray.out" || verdict "failed: the tray host did not start"

"$tree/bin/pelliward" &
app_pid=$!

# 1. Shown with the literal text of its body and the program's icon; its action activates.
wait_answered first
until_ok 20 displayed 1 || verdict "failed: dunst does not show the first notification"
window=$(xdotool search --onlyvisible --name '^Pelliward$' | head -n 1)
[[ -n "$window" ]] || verdict "failed: no main window"
/usr/bin/python3 "$here/close-window.py" "$window"
until_ok 20 window_hidden "$window" || verdict "failed: closing did not hide the main window"
dunstctl action 0
until_ok 30 window_viewable "$window" || verdict "failed: the main window was not shown"
until_ok 30 page_reported '"heard":1' || verdict "failed: no activation reached the page"
# Nothing listens for it any more, so the program has closed it: dunst keeps it in its history.
until_ok 20 displayed 0 || verdict "failed: the acted-on notification stays on screen"
dunstctl history >"$work/history.json"
shown=$(/usr/bin/python3 - "$work/history.json" "$tree/share/icons/hicolor/128x128/apps/pelliward.png" <<'PY'
import json, sys
import gi
gi.require_version("Pango", "1.0")
from gi.repository import Pango
entries = [{key: value["data"] for key, value in entry.items()}
           for entry in json.load(open(sys.argv[1]))["data"][0]]
first = [e for e in entries if e["summary"] == "Nowa wiadomość"]
if len(first) != 1:
    print("history %r" % entries)
    sys.exit()
entry = first[0]
# What dunst draws: its message is Pango markup, with the body as the program sent it.
try:
    text = Pango.parse_markup(entry["message"], -1, "\0")[2]
except Exception as error:
    text = "unreadable markup (%s): %r" % (error, entry["message"])
problems = []
if "if a<b and c>d then 2<3 & 5>4" not in text:
    problems.append("shown as %r" % text)
if entry["appname"] != "Pelliward":
    problems.append("appname %r" % entry["appname"])
# The installed icon file, which dunst found by its path.
if entry["icon_path"] != sys.argv[2]:
    problems.append("icon %r" % entry["icon_path"])
print("; ".join(problems) or "ok")
PY
)
[[ $shown == ok ]] || verdict "failed: $shown"

# 2. The server killed while a notification waits: the wait ends with it.
touch "$pages/step-2"
wait_answered second
until_ok 20 displayed 1 || verdict "failed: dunst does not show the second notification"
kill -KILL "$dunst_pid"
wait "$dunst_pid" 2>/dev/null || true
dunst_pid=""

# 3. Started again, it shows the next notification, whose action works.
start_dunst 2
touch "$pages/step-3"
wait_answered third
until_ok 20 displayed 1 || verdict "failed: dunst started again does not show the third notification"
dunstctl action 0
until_ok 30 page_reported '"heard":2' || verdict "failed: the third notification's action did not reach the page"
activation=$(/usr/bin/python3 - "$report" <<'PY'
import json, sys
heard = [json.loads(l)["activation"] for l in open(sys.argv[1]) if '"activation"' in l]
events = [a["target"]["eventId"] for a in heard]
ok = events == ["evt-1", "evt-3"] and all(a["kind"] == "notification" for a in heard)
print("ok" if ok else "heard %r" % heard)
PY
)
[[ $activation == ok ]] || verdict "failed: $activation"
verdict passed
