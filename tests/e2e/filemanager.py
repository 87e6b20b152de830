# SPDX-License-Identifier: GPL-3.0-or-later
"""A stand-in file manager on the session bus (GLib's Python bindings).

    filemanager.py FILE     owns org.freedesktop.FileManager1 and appends each call of its
                            methods to FILE as a JSON line {"method", "uris", "startup"};
                            FILE is created empty once the name is owned; runs until SIGTERM
"""

import json
import os
import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"
INTROSPECTION = """
<node>
 <interface name='org.freedesktop.FileManager1'>
  <method name='ShowFolders'>
   <arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>
  </method>
  <method name='ShowItems'>
   <arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>
  </method>
  <method name='ShowItemProperties'>
   <arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>
  </method>
 </interface>
</node>
"""


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    output = argv[1]
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)

    def method_call(_connection, _sender, _path, _interface, method, parameters, invocation):
        uris, startup = parameters.unpack()
        with open(output, "a", encoding="utf-8") as f:
            f.write(json.dumps({"method": method, "uris": uris, "startup": startup},
                               ensure_ascii=False) + "\n")
        invocation.return_value(None)

    def bus_acquired(connection, _name):
        connection.register_object(PATH, node.interfaces[0], method_call, None, None)

    def acquired(_connection, _name):
        # Written once the name is ours: the file's presence says calls can come.
        tmp = output + ".tmp"
        open(tmp, "w").close()
        os.replace(tmp, output)

    def lost(_connection, _name):
        print("filemanager.py: lost the name", file=sys.stderr)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, bus_acquired,
                     acquired, lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
