# SPDX-License-Identifier: GPL-3.0-or-later
"""The machine around mev in a test, beyond the desktop: a private bus that mev takes for the
system bus, with a stand-in logind on it; a record of the notifications mev asks for on the
session bus; the ssh clients mev starts; and the network changes that run.py makes for the
scenario in the scenario's own network namespace.
"""

import json
import os
import pwd
import subprocess
import threading
import time

from gi.repository import Gio, GLib

from procs import children_of, exe_of, wait_until

LOGIN = "org.freedesktop.login1"
LOGIN_PATH = "/org/freedesktop/login1"
LOGIN_MANAGER = "org.freedesktop.login1.Manager"
LOGIN_INTROSPECTION = f"""
<node>
 <interface name='{LOGIN_MANAGER}'>
  <property name='PreparingForSleep' type='b' access='read'/>
  <signal name='PrepareForSleep'><arg type='b'/></signal>
 </interface>
</node>
"""

# Like the system bus: nobody owns a name or calls a method unless allowed; here only the
# test's user may own logind's name.
SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="{login}" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <policy user="{user}">
    <allow own="{login}"/>
  </policy>
</busconfig>
"""

BUS_FLAGS = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)


def _connect(address):
    return Gio.DBusConnection.new_for_address_sync(address, BUS_FLAGS, None, None)


def _bus_call(connection, method, args, reply_type, interface="org.freedesktop.DBus"):
    return connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", interface,
                                method, args, GLib.VariantType(reply_type) if reply_type else None,
                                Gio.DBusCallFlags.NONE, 5000, None)


_LOOP = None


def _main_loop():
    """GLib's default main context, turned in a thread of its own: what the objects served here
    need to answer calls."""
    global _LOOP
    if _LOOP is None:
        _LOOP = GLib.MainLoop()
        threading.Thread(target=_LOOP.run, name="glib", daemon=True).start()


class SystemBus:
    """A dbus-daemon with a system bus's policy; `address` is for DBUS_SYSTEM_BUS_ADDRESS."""

    def __init__(self, procs, work):
        self.procs = procs
        self.work = work
        self.address = None

    def start(self):
        config = os.path.join(self.work, "system-bus.conf")
        with open(config, "w") as f:
            f.write(SYSTEM_BUS_CONFIG.format(socket=os.path.join(self.work, "system-bus"),
                                             login=LOGIN,
                                             user=pwd.getpwuid(os.getuid()).pw_name))
        log = open(os.path.join(self.work, "system-bus.log"), "wb")
        proc = self.procs.start("system bus", ["dbus-daemon", f"--config-file={config}",
                                               "--nofork", "--print-address=1"],
                                stdout=subprocess.PIPE, stderr=log)
        log.close()
        self.address = proc.stdout.readline().decode().strip()
        if not self.address:
            raise RuntimeError("the system bus did not start; see system-bus.log")
        return self.address


class Logind:
    """Stands in for logind: owns its name on the system bus, serves the manager object and
    announces sleep and resume as logind does."""

    def __init__(self, address):
        self.connection = _connect(address)
        self.preparing = False
        node = Gio.DBusNodeInfo.new_for_xml(LOGIN_INTROSPECTION)
        _main_loop()
        self.connection.register_object(LOGIN_PATH, node.interfaces[0], None,
                                        self._get_property, None)
        (answer,) = _bus_call(self.connection, "RequestName",
                              GLib.Variant("(su)", (LOGIN, 4)), "(u)").unpack()
        if answer != 1:
            raise RuntimeError(f"could not own {LOGIN}: RequestName answered {answer}")

    def _get_property(self, _connection, _sender, _path, _interface, name):
        return GLib.Variant("b", self.preparing) if name == "PreparingForSleep" else None

    def prepare_for_sleep(self, sleeping):
        """Sends PrepareForSleep(sleeping) and returns once the bus has it."""
        self.preparing = sleeping
        self.connection.emit_signal(None, LOGIN_PATH, LOGIN_MANAGER, "PrepareForSleep",
                                    GLib.Variant("(b)", (sleeping,)))
        self.connection.flush_sync(None)
        return time.monotonic()

    def close(self):
        self.connection.close_sync(None)


class NotifyCalls:
    """Every Notify call on the session bus, watched as a bus monitor: (time, replaces id,
    summary, body) in order."""

    def __init__(self):
        self.calls = []
        self.lock = threading.Lock()
        self.connection = _connect(os.environ["DBUS_SESSION_BUS_ADDRESS"])
        self.connection.add_filter(self._filter)
        _bus_call(self.connection, "BecomeMonitor",
                  GLib.Variant("(asu)", (["type='method_call',interface="
                                          "'org.freedesktop.Notifications',member='Notify'"],
                                         0)),
                  None, interface="org.freedesktop.DBus.Monitoring")

    def _filter(self, _connection, message, incoming):
        if not incoming or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL:
            return message
        if message.get_member() == "Notify":
            _app, replaces, _icon, summary, body, _actions, _hints, _timeout = \
                message.get_body().unpack()
            with self.lock:
                self.calls.append((time.monotonic(), replaces, summary, body))
        # A monitor must not answer what it sees.
        return None

    def since(self, when=0):
        with self.lock:
            return [call for call in self.calls if call[0] >= when]

    def close(self):
        self.connection.close_sync(None)


class SshClients:
    """The ssh clients of a process as seen every 50 ms: pid and when it was first seen."""

    def __init__(self, parent, ssh):
        self.parent = parent
        self.ssh = ssh
        self.seen = {}
        self.running = True
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while self.running:
            for pid in children_of(self.parent):
                if pid not in self.seen and exe_of(pid) == self.ssh:
                    self.seen[pid] = time.monotonic()
            time.sleep(0.05)

    def started_after(self, when):
        return sorted((at, pid) for pid, at in list(self.seen.items()) if at > when)

    def stop(self):
        self.running = False
        self.thread.join()


class Network:
    """Network changes in the scenario's own network namespace, made by run.py (as root) on
    request: JSON lines into the requests FIFO, answers as JSON lines in the replies file."""

    def __init__(self, work):
        self.requests = os.path.join(work, "network-requests")
        self.replies = os.path.join(work, "network-replies")
        self.next_id = 1

    def available(self):
        return os.path.exists(self.requests)

    def _ask(self, request, seconds):
        request = dict(request, id=self.next_id)
        self.next_id += 1
        with open(self.requests, "w") as f:
            f.write(json.dumps(request) + "\n")

        def answered():
            try:
                with open(self.replies) as f:
                    for line in f:
                        reply = json.loads(line)
                        if reply.get("id") == request["id"]:
                            return reply
            except (OSError, ValueError):
                pass
            return None
        reply = wait_until(answered, seconds, f"run.py to answer {request}")
        if "error" in reply:
            raise RuntimeError(f"run.py could not {request['action']}: {reply['error']}")
        return reply

    def burst(self, count, gap):
        """`count` route changes, `gap` seconds apart; the times each was made."""
        return self._ask({"action": "burst", "count": count, "gap": gap},
                         count * (gap + 2) + 10)["times"]
