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
waiting_for=""
# run.sh's time-out ends a run whose awaited event never comes: say which one it was.
trap '[[ -z $waiting_for ]] || echo "notification-e2e: ended while waiting for: $waiting_for" >&2
  exit 143' TERM

verdict() {
  printf '{"notification_e2e":"%s"}\n' "$1" >>"$report"
  [[ $1 == passed ]] || { echo "notification-e2e: $1" >&2; cat "$work/server.err" >&2; exit 1; }
}

# until_ok COMMAND...: polls COMMAND (every 0.2 s) until it succeeds, however long a loaded
# machine takes; fails the test once the server or the program has ended.
until_ok() {
  waiting_for="$*"
  until "$@"; do
    kill -0 "$server_pid" 2>/dev/null || verdict "failed: the server ended while waiting for: $*"
    [[ -z "$app_pid" ]] || kill -0 "$app_pid" 2>/dev/null ||
      verdict "failed: the program ended while waiting for: $*"
    sleep 0.2
  done
  waiting_for=""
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
until_ok grep -qs '"ready"' "$work/server.out"

# A tray host, so that the program builds its tray and closing the main window hides it (the
# host leaves after looking at the tray's menu; the tray stays built).
/usr/bin/python3 "$root/vellan/tests/fake-tray-host.py" "(no item)" >"$work/tray.out" 2>&1 &
until_ok grep -qs ready "$work/tray.out"

"$1" &
app_pid=$!

until_ok page_reported '"other"'
# Each notification is posted by a thread of its own once its request is answered, so the two
# come in either order; the repeated pair posts nothing (checked again at the end).
until_ok count_notifies 2
checked=$(/usr/bin/python3 - "$work/server.out" "$report" <<'PY'
import json, sys
notes = [json.loads(l) for l in open(sys.argv[1]) if '"notify"' in l]
page = [json.loads(l) for l in open(sys.argv[2]) if '"other"' in l][0]
problems = []
by_summary = {n["summary"]: n for n in notes}
if len(notes) != 2 or sorted(by_summary) != ["Druga", "Nowa wiadomość"]:
    print("Notify calls %r" % notes)
    sys.exit()
first = by_summary["Nowa wiadomość"]
if (first["app_name"], first["body"]) != ("Pelliward", "Anna: cześć"):
    problems.append("first Notify %r" % first)
if first["app_icon"] != "pelliward": problems.append("app_icon %r" % first["app_icon"])
if first["actions"] != ["default", "Otwórz"]: problems.append("actions %r" % first["actions"])
if first["hints"].get("desktop-entry") != "pelliward": problems.append("hints %r" % first["hints"])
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
until_ok window_hidden "$window"

echo "invoke $id default" >&3
until_ok window_viewable "$window"
until_ok page_reported '"activation"'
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
if count_notifies 3; then verdict "failed: the repeated pair was posted"; fi
verdict passed
