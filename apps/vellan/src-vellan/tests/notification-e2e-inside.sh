#!/usr/bin/env bash
# Inside the e2e run (private display, bus and report): starts the stand-in notification
# server and a tray host, then the program; once the page's requests are answered, closes the
# main window (hidden to the tray), clicks the notification and checks what the server and the
# page saw and that the window is shown again. Appends its verdict
# {"notification_e2e": "passed" | "failed: ..."} to the run's report.
# Usage: notification-e2e-inside.sh PROGRAM
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
report=${PELLIWARD_E2E_REPORT:?run this through tests/e2e/run.sh}
work=$(mktemp -d "${TMPDIR:-/tmp}/pelliward-notification.XXXXXX")
server_pid="" app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

verdict() {
  printf '{"notification_e2e":"%s"}\n' "$1" >>"$report"
  [[ $1 == passed ]] || { echo "notification-e2e: $1" >&2; cat "$work/server.err" >&2; exit 1; }
}

# until SECONDS COMMAND...: polls COMMAND (every 0.2 s) until it succeeds.
until_ok() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
count_notifies() { [[ $(grep -c '"event": "notify"' "$work/server.out" || true) -ge $1 ]]; }
page_reported() { grep -q "$1" "$report"; }
window_viewable() { xwininfo -id "$1" | grep -q 'Map State: IsViewable'; }
window_hidden() { xwininfo -id "$1" | grep -q 'Map State: IsUnMapped'; }

mkfifo "$work/commands"
/usr/bin/python3 "$root/vellan/tests/fake-notification-server.py" "$DBUS_SESSION_BUS_ADDRESS" \
  <"$work/commands" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
exec 3>"$work/commands"
until_ok 20 grep -qs '"ready"' "$work/server.out" || verdict "failed: the server did not start"

# A tray host, so that the program builds its tray and closing the main window hides it (the
# host leaves after looking at the tray's menu; the tray stays built).
/usr/bin/python3 "$root/vellan/tests/fake-tray-host.py" "(no item)" >"$work/tray.out" 2>&1 &
until_ok 20 grep -qs ready "$work/tray.out" || verdict "failed: the tray host did not start"

"$1" &
app_pid=$!

until_ok 60 page_reported '"other"' || verdict "failed: the page's requests were not answered"
count_notifies 2 || verdict "failed: fewer than two Notify calls"
# The first Notify is the first request's, the second the other pair's: the repeated pair
# posted nothing.
checked=$(/usr/bin/python3 - "$work/server.out" "$report" <<'PY'
import json, sys
notes = [json.loads(l) for l in open(sys.argv[1]) if '"notify"' in l]
page = [json.loads(l) for l in open(sys.argv[2]) if '"other"' in l][0]
first, second = notes[0], notes[1]
problems = []
if len(notes) != 2: problems.append("%d Notify calls" % len(notes))
if (first["app_name"], first["summary"], first["body"]) != ("Pelliward", "Nowa wiadomość", "Anna: cześć"):
    problems.append("first Notify %r" % first)
if first["app_icon"] != "pelliward": problems.append("app_icon %r" % first["app_icon"])
if first["actions"] != ["default", "Otwórz"]: problems.append("actions %r" % first["actions"])
if first["hints"].get("desktop-entry") != "pelliward": problems.append("hints %r" % first["hints"])
if second["summary"] != "Druga": problems.append("second Notify %r" % second)
if (page["handshake"], page["minor"]) != ("ready", 5): problems.append("handshake %r" % page)
for name in ("first", "again", "other"):
    answer = page[name]
    if not (answer["ok"] and answer["value"].get("status") == "success"):
        problems.append("%s answered %r" % (name, answer))
print("; ".join(problems) if problems else "ok %d" % first["id"])
PY
)
[[ $checked == ok* ]] || verdict "failed: $checked"
id=${checked#ok }

window=$(xdotool search --onlyvisible --name '^Pelliward$' | head -n 1)
[[ -n "$window" ]] || verdict "failed: no main window"
# Closed as a user would: the program hides it, since the tray is there.
/usr/bin/python3 "$here/close-window.py" "$window"
until_ok 20 window_hidden "$window" || verdict "failed: closing did not hide the main window"

echo "invoke $id default" >&3
until_ok 30 window_viewable "$window" || verdict "failed: the main window was not shown"
until_ok 30 page_reported '"activation"' || verdict "failed: no activation reached the page"
activation=$(/usr/bin/python3 - "$report" <<'PY'
import json, sys
heard = [json.loads(l) for l in open(sys.argv[1]) if '"activation"' in l]
a = heard[0]["activation"]
t = a["target"]
ok = (len(heard) == 1 and a["kind"] == "notification" and t["kind"] == "notification"
      and t["eventId"] == "evt-e2e" and t["workspaceId"] == "ws-e2e")
print("ok" if ok else "heard %r" % heard)
PY
)
[[ $activation == ok ]] || verdict "failed: $activation"
verdict passed
