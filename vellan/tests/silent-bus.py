#!/usr/bin/python3
"""A stand-in message bus that lets clients in and then stops answering: it listens on the unix
socket PATH, authenticates each client, answers its Hello (so the connection is made) and leaves
every later call without a reply. Prints "ready" once it listens.
Needs Debian's python3-gi (/usr/bin/python3). Usage: silent-bus.py PATH"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """
<node>
  <interface name="org.freedesktop.DBus">
    <method name="Hello"><arg type="s" direction="out"/></method>
    <method name="GetNameOwner">
      <arg type="s" direction="in"/><arg type="s" direction="out"/>
    </method>
    <method name="StartServiceByName">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="AddMatch"><arg type="s" direction="in"/></method>
    <method name="RemoveMatch"><arg type="s" direction="in"/></method>
  </interface>
</node>
"""
INTERFACE = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
kept = []  # connections and unanswered calls, kept alive


def on_call(_conn, _sender, _path, _iface, method, _params, invocation):
    if method == "Hello":
        invocation.return_value(GLib.Variant("(s)", (":1.%d" % len(kept),)))
    else:
        kept.append(invocation)


def on_connection(_server, connection):
    kept.append(connection)
    connection.register_object("/org/freedesktop/DBus", INTERFACE, on_call, None, None)
    return True


server = Gio.DBusServer.new_sync("unix:path=" + sys.argv[1], Gio.DBusServerFlags.NONE,
                                 Gio.dbus_generate_guid(), None, None)
server.connect("new-connection", on_connection)
server.start()
print("ready", flush=True)
GLib.MainLoop().run()
