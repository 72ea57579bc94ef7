#!/usr/bin/python3
"""A stand-in desktop notification server for tests: owns org.freedesktop.Notifications on the
bus at ADDRESS, writes one JSON line to standard output for every event ("ready", then one
"notify" per Notify call with its arguments, "left" once it gave up its name) and obeys one
command per line on standard input:
  invoke ID KEY      emit ActionInvoked(ID, KEY)
  close ID REASON    emit NotificationClosed(ID, REASON)
  early KEY          the next Notify emits ActionInvoked(id, KEY) before it replies
  leave              release the name, stay connected
  quit               exit (the connection goes with the process)
Needs Debian's python3-gi (/usr/bin/python3). Usage: fake-notification-server.py ADDRESS"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""

loop = GLib.MainLoop()
state = {"next_id": 1, "early": None}


def say(event, **fields):
    print(json.dumps(dict(event=event, **fields)), flush=True)


bus = Gio.DBusConnection.new_for_address_sync(
    sys.argv[1],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)


def emit(signal, args):
    bus.emit_signal(None, PATH, NAME, signal, args)


def on_call(_conn, _sender, _path, _iface, method, params, invocation):
    if method == "Notify":
        app_name, _replaces, _icon, summary, body, actions, hints, timeout = params.unpack()
        nid = state["next_id"]
        state["next_id"] += 1
        if state["early"] is not None:
            emit("ActionInvoked", GLib.Variant("(us)", (nid, state["early"])))
            bus.flush_sync(None)
            state["early"] = None
        invocation.return_value(GLib.Variant("(u)", (nid,)))
        bus.flush_sync(None)
        # Reported once the reply is on its way, so a test that acts on it acts after it.
        say("notify", id=nid, app_name=app_name, summary=summary, body=body, actions=actions,
            hints=hints, timeout=timeout)
    elif method == "CloseNotification":
        invocation.return_value(None)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "tests", "1", "1.2")))


def on_command(channel, _condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if not words:
        return True
    if words[0] == "invoke":
        emit("ActionInvoked", GLib.Variant("(us)", (int(words[1]), words[2])))
    elif words[0] == "close":
        emit("NotificationClosed", GLib.Variant("(uu)", (int(words[1]), int(words[2]))))
    elif words[0] == "early":
        state["early"] = words[1]
    elif words[0] == "leave":
        bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "ReleaseName", GLib.Variant("(s)", (NAME,)), None,
                      Gio.DBusCallFlags.NONE, 5000, None)
        say("left")
    elif words[0] == "quit":
        loop.quit()
        return False
    bus.flush_sync(None)
    return True


bus.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], on_call, None, None)
reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "RequestName", GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"),
                      Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
if reply != 1:
    say("error", message="name not acquired")
    sys.exit(1)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                  on_command)
say("ready")
loop.run()
