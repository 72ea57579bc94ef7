#!/usr/bin/python3
"""A stand-in desktop notification server for tests: owns org.freedesktop.Notifications on the
bus at ADDRESS (default: $DBUS_STARTER_ADDRESS, as when the bus starts it), writes one JSON line
for every event ("ready", then one "notify" per Notify call with its arguments, or "held" with the
id of one whose reply it holds, one "close" per CloseNotification, "flooded" after a flood, "left"
once it gave up its name) and obeys one command per line on standard input:
  invoke ID KEY      emit ActionInvoked(ID, KEY)
  close ID REASON    emit NotificationClosed(ID, REASON)
  early KEY          the next Notify emits ActionInvoked(id, KEY) before it replies
  hold COUNT KEY     the next Notify emits COUNT NotificationClosed about notifications it never
                     posted, then ActionInvoked(id, KEY), reports "held" and holds its reply
  reply              sends the held Notify's reply
  flood COUNT BYTES  emit COUNT signals about notifications it never posted: NotificationClosed
                     when BYTES is 0, else ActionInvoked with a key of BYTES bytes
  ping               report "pong" (every event of what came before is out by then)
  leave              release the name, stay connected
  quit               exit (the connection goes with the process)
Options:
  --caps A,B,...     the capabilities GetCapabilities answers (default: actions,body)
  --silent METHOD    never reply to calls of METHOD (repeatable)
  --auto KEY         emit ActionInvoked(id, KEY) right after replying to each Notify
  --log FILE         write the events to FILE and read no commands (a server the bus started)
Needs Debian's python3-gi (/usr/bin/python3).
Usage: fake-notification-server.py [OPTIONS] [ADDRESS]"""
import argparse
import json
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
NO_TIME_LIMIT = GLib.MAXINT  # calls to the bus wait for its answer, however loaded the machine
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

parser = argparse.ArgumentParser()
parser.add_argument("--caps", default="actions,body")
parser.add_argument("--silent", action="append", default=[])
parser.add_argument("--auto")
parser.add_argument("--log")
parser.add_argument("address", nargs="?", default=os.environ.get("DBUS_STARTER_ADDRESS"))
options = parser.parse_args()

loop = GLib.MainLoop()
state = {"next_id": 1, "early": None, "hold": None, "held": None}
unanswered = []  # calls left without a reply, kept so that none is answered by accident
events = open(options.log, "a") if options.log else sys.stdout


def say(event, **fields):
    # Byte arrays (an image-data hint's pixels) as lists of numbers.
    print(json.dumps(dict(event=event, **fields), default=list), file=events, flush=True)


bus = Gio.DBusConnection.new_for_address_sync(
    options.address,
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)


def emit(signal, args):
    bus.emit_signal(None, PATH, NAME, signal, args)


def on_call(_conn, _sender, _path, _iface, method, params, invocation):
    if method in options.silent:
        unanswered.append(invocation)
        say("unanswered", method=method)
    elif method == "Notify":
        app_name, _replaces, app_icon, summary, body, actions, hints, timeout = params.unpack()
        nid = state["next_id"]
        state["next_id"] += 1
        if state["hold"] is not None:
            count, key = state["hold"]
            state["hold"] = None
            emit_stray(count, 0)
            emit("ActionInvoked", GLib.Variant("(us)", (nid, key)))
            bus.flush_sync(None)
            state["held"] = (invocation, nid)
            say("held", id=nid)
            return
        if state["early"] is not None:
            emit("ActionInvoked", GLib.Variant("(us)", (nid, state["early"])))
            bus.flush_sync(None)
            state["early"] = None
        invocation.return_value(GLib.Variant("(u)", (nid,)))
        bus.flush_sync(None)
        # Reported once the reply is on its way, so a test that acts on it acts after it.
        say("notify", id=nid, app_name=app_name, app_icon=app_icon, summary=summary, body=body,
            actions=actions, hints=hints, timeout=timeout)
        if options.auto is not None:
            emit("ActionInvoked", GLib.Variant("(us)", (nid, options.auto)))
            bus.flush_sync(None)
    elif method == "CloseNotification":
        invocation.return_value(None)
        say("close", id=params.unpack()[0])
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (options.caps.split(","),)))
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "tests", "1", "1.2")))


def emit_stray(count, size):
    stray = 1_000_000
    key = "x" * size
    for i in range(count):
        if size == 0:
            emit("NotificationClosed", GLib.Variant("(uu)", (stray + i, 1)))
        else:
            emit("ActionInvoked", GLib.Variant("(us)", (stray + i, key)))


def flood(count, size):
    emit_stray(count, size)
    bus.flush_sync(None)
    say("flooded", count=count)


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
    elif words[0] == "hold":
        state["hold"] = (int(words[1]), words[2])
    elif words[0] == "reply":
        invocation, nid = state["held"]
        state["held"] = None
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif words[0] == "flood":
        flood(int(words[1]), int(words[2]))
    elif words[0] == "ping":
        say("pong")
    elif words[0] == "leave":
        bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "ReleaseName", GLib.Variant("(s)", (NAME,)), None,
                      Gio.DBusCallFlags.NONE, NO_TIME_LIMIT, None)
        say("left")
    elif words[0] == "quit":
        loop.quit()
        return False
    bus.flush_sync(None)
    return True


# Ends with its bus, as a desktop's server does (a bus that started it leaves nothing behind).
bus.connect("closed", lambda *_: loop.quit())
bus.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], on_call, None, None)
reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "RequestName", GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"),
                      Gio.DBusCallFlags.NONE, NO_TIME_LIMIT, None).unpack()[0]
if reply != 1:
    say("error", message="name not acquired")
    sys.exit(1)
if options.log is None:
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IO_IN | GLib.IO_HUP, on_command)
say("ready")
loop.run()
