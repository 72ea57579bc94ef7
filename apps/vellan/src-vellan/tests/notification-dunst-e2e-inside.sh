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
waiting_for=""
# run.sh's time-out ends a run whose awaited event never comes: say which one it was.
trap '[[ -z $waiting_for ]] || echo "notification-dunst-e2e: ended while waiting for: $waiting_for" >&2
  exit 143' TERM

verdict() {
  printf '{"notification_dunst_e2e":"%s"}\n' "$1" >>"$report"
  [[ $1 == passed ]] || { echo "notification-dunst-e2e: $1" >&2; cat "$work"/dunst*.log >&2; exit 1; }
}

# until_ok COMMAND...: polls COMMAND (every 0.2 s) until it succeeds, however long a loaded
# machine takes; fails the test once dunst (while it should run) or the program has ended.
until_ok() {
  waiting_for="$*"
  until "$@"; do
    [[ -z "$dunst_pid" ]] || kill -0 "$dunst_pid" 2>/dev/null ||
      verdict "failed: dunst ended while waiting for: $*"
    [[ -z "$app_pid" ]] || kill -0 "$app_pid" 2>/dev/null ||
      verdict "failed: the program ended while waiting for: $*"
    sleep 0.2
  done
  waiting_for=""
}
page_reported() { grep -q "$1" "$report"; }
window_viewable() { xwininfo -id "$1" | grep -q 'Map State: IsViewable'; }
window_hidden() { xwininfo -id "$1" | grep -q 'Map State: IsUnMapped'; }
displayed() { [[ $(dunstctl count displayed 2>/dev/null) == "$1" ]]; }
dunst_answers() { dunstctl debug >/dev/null 2>&1; }
# answered NAME: the page's request NAME was answered with success (status 2: without).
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
  until_ok page_reported "\"$1\""
  answered "$1" || verdict "failed: the page's request '$1' was not answered with success"
}
start_dunst() {
  dunst >"$work/dunst$1.log" 2>&1 &
  dunst_pid=$!
  until_ok dunst_answers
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
until_ok grep -qs ready "$work/tray.out"

"$tree/bin/pelliward" &
app_pid=$!

# 1. Shown with the literal text of its body and the program's icon; its action activates.
wait_answered first
until_ok displayed 1
window=$(xdotool search --onlyvisible --name '^Pelliward$' | head -n 1)
[[ -n "$window" ]] || verdict "failed: no main window"
/usr/bin/python3 "$here/close-window.py" "$window"
until_ok window_hidden "$window"
dunstctl action 0
until_ok window_viewable "$window"
until_ok page_reported '"heard":1'
# Nothing listens for it any more, so the program has closed it: dunst keeps it in its history.
until_ok displayed 0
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
until_ok displayed 1
kill -KILL "$dunst_pid"
wait "$dunst_pid" 2>/dev/null || true
dunst_pid=""

# 3. Started again, it shows the next notification, whose action works.
start_dunst 2
touch "$pages/step-3"
wait_answered third
until_ok displayed 1
dunstctl action 0
until_ok page_reported '"heard":2'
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
