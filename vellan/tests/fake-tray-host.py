#!/usr/bin/python3
"""A stand-in tray host for tests: owns org.kde.StatusNotifierWatcher on the session bus,
waits for one StatusNotifierItem to register, prints its title, menu items and icon directory
as one JSON line, then clicks the menu item whose label is given on the command line and exits.
Needs Debian's python3-gi (/usr/bin/python3). Usage: fake-tray-host.py LABEL_TO_CLICK"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

label_to_click = sys.argv[1]
loop = GLib.MainLoop()
items = []
result = {}


def call(bus, service, path, interface, method, args, reply):
    return bus.call_sync(service, path, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def inspect(bus, service, path):
    global result
    try:
        props = "org.freedesktop.DBus.Properties"
        title = call(bus, service, path, props, "Get",
                     GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Title")), "(v)")[0]
        menu = call(bus, service, path, props, "Get",
                    GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")[0]
        icon_dir = call(bus, service, path, props, "Get",
                        GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "IconThemePath")),
                        "(v)")[0]
        layout = call(bus, service, menu, "com.canonical.dbusmenu", "GetLayout",
                      GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")[1]
    except GLib.Error:
        return True  # the item or its menu is not on the bus yet: look again
    if not layout[2]:
        return True  # the menu has no entries yet: look again
    try:
        entries = []
        target = None
        for child in layout[2]:
            item_id, properties, _ = child
            entries.append({"label": properties.get("label", ""),
                            "enabled": properties.get("enabled", True)})
            if properties.get("label") == label_to_click:
                target = item_id
        result = {"title": title, "items": entries, "iconThemePath": icon_dir}
        if target is not None:
            # The application may end on this click before it can reply: no reply is awaited.
            bus.call(service, menu, "com.canonical.dbusmenu", "Event",
                     GLib.Variant("(isvu)", (target, "clicked", GLib.Variant("s", ""), 0)),
                     None, Gio.DBusCallFlags.NONE, 5000, None, None, None)
            bus.flush_sync(None)
    except GLib.Error as error:
        result = {"error": error.message}
    loop.quit()
    return False


def on_method(bus, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        target = params.unpack()[0]
        service, item_path = (target, "/StatusNotifierItem") if not target.startswith("/") \
            else (sender, target)
        items.append(service + item_path)
        invocation.return_value(None)
        bus.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                        "StatusNotifierItemRegistered", GLib.Variant("(s)", (items[-1],)))
        # The item registers before its menu is exported: inspected until the menu has entries.
        GLib.timeout_add(100, inspect, bus, service, item_path)
    else:
        invocation.return_value(None)


def on_property(bus, sender, path, interface, name):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[name]


def on_bus(bus, name):
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    bus.register_object("/StatusNotifierWatcher", info, on_method, on_property, None)


def on_name(bus, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)
loop.run()
print(json.dumps(result), flush=True)
