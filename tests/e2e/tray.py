# SPDX-License-Identifier: GPL-3.0-or-later
"""A stand-in tray host on the session bus (GLib's Python bindings).

    tray.py watch FILE          owns org.kde.StatusNotifierWatcher and writes
                                "<bus name> <object path>" of each registered item to FILE
                                (created empty at start); runs until SIGTERM
    tray.py menu NAME PATH      prints the item's menu (com.canonical.dbusmenu.GetLayout) as a
                                JSON list of {"id", "label", "type", "enabled"}
    tray.py click NAME PATH L [L...]
                                sends "clicked" to the menu entry labelled L; more labels go
                                down submenus ("Не беспокоить" "На 1 час")
    tray.py props NAME PATH     prints the item's properties (Title, Status, XAyatanaLabel, ...)
                                as a JSON object
    tray.py items               prints "<bus name> <object path>" of each item registered with
                                the session's watcher, whoever runs it (a desktop's panel)
"""

import json
import os
import signal
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
INTROSPECTION = """
<node>
 <interface name='org.kde.StatusNotifierWatcher'>
  <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>
  <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>
  <property name='RegisteredStatusNotifierItems' type='as' access='read'/>
  <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
  <property name='ProtocolVersion' type='i' access='read'/>
  <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
  <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>
  <signal name='StatusNotifierHostRegistered'/>
 </interface>
</node>
"""


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def watch(output):
    items = []
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)

    def method_call(connection, sender, _path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            (argument,) = parameters.unpack()
            # Items pass either their object path or their bus name.
            entry = (f"{sender} {argument}" if argument.startswith("/")
                     else f"{argument} /StatusNotifierItem")
            items.append(entry)
            write_atomically(output, "".join(e + "\n" for e in items))
            connection.emit_signal(None, "/StatusNotifierWatcher", interface,
                                   "StatusNotifierItemRegistered", GLib.Variant("(s)", (entry,)))
        invocation.return_value(None)

    def get_property(_connection, _sender, _path, _interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def acquired(connection, _name):
        write_atomically(output, "")

    def bus_acquired(connection, _name):
        connection.register_object("/StatusNotifierWatcher", node.interfaces[0], method_call,
                                   get_property, None)

    def lost(_connection, _name):
        print("tray.py: lost the watcher name", file=sys.stderr)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER, Gio.BusNameOwnerFlags.NONE, bus_acquired,
                     acquired, lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, lambda: loop.quit() or False)
    loop.run()
    return 0


def call(bus, name, path, interface, method, args, reply_type):
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply_type),
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()


def menu_path(bus, name, path):
    (value,) = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")
    return value


def entries(bus, name, path, parent=0):
    """The menu's object path and the entries of the menu (or submenu) `parent`."""
    menu = menu_path(bus, name, path)
    _revision, layout = call(bus, name, menu, "com.canonical.dbusmenu", "GetLayout",
                             GLib.Variant("(iias)", (parent, 1, [])), "(u(ia{sv}av))")
    _id, _props, children = layout
    result = []
    for child in children:
        child_id, props, _grandchildren = child
        result.append({"id": child_id, "label": props.get("label", ""),
                       "type": props.get("type", "standard"),
                       "enabled": props.get("enabled", True)})
    return menu, result


def main(argv):
    if len(argv) == 3 and argv[1] == "watch":
        return watch(argv[2])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if len(argv) == 2 and argv[1] == "items":
        (registered,) = call(bus, WATCHER, "/StatusNotifierWatcher",
                             "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")),
                             "(v)")
        for entry in registered:
            # "<bus name>" or "<bus name>/<object path>"
            name, slash, path = entry.partition("/")
            print(name, "/" + path if slash else "/StatusNotifierItem")
        return 0
    if len(argv) == 4 and argv[1] == "menu":
        _menu, found = entries(bus, argv[2], argv[3])
        print(json.dumps(found, ensure_ascii=False))
        return 0
    if len(argv) == 4 and argv[1] == "props":
        (props,) = call(bus, argv[2], argv[3], "org.freedesktop.DBus.Properties", "GetAll",
                        GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")
        print(json.dumps({key: value for key, value in props.items()
                          if isinstance(value, (str, int, bool))}, ensure_ascii=False))
        return 0
    if len(argv) >= 5 and argv[1] == "click":
        parent = 0
        for depth, label in enumerate(argv[4:]):
            menu, found = entries(bus, argv[2], argv[3], parent)
            entry = next((e for e in found if e["label"] == label), None)
            if entry is None:
                print(f"tray.py: no menu entry {label!r} in {[e['label'] for e in found]}",
                      file=sys.stderr)
                return 1
            if depth + 1 < len(argv) - 4:
                # A host tells a submenu it opens, as the user opens it.
                call(bus, argv[2], menu, "com.canonical.dbusmenu", "AboutToShow",
                     GLib.Variant("(i)", (entry["id"],)), "(b)")
                parent = entry["id"]
                continue
            call(bus, argv[2], menu, "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("s", ""), 0)),
                 "()")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
