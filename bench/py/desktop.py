# SPDX-License-Identifier: GPL-3.0-or-later
"""The desktop around the measured programs: an X server, the notification daemon (which
records when each notification appeared), and the X operations the benchmarks need: windows of
a process, focus and typing, closing a window, and fast looks at the screen's pixels."""

import ctypes
import json
import os

import procfs
from harness import desktop as e2e_desktop
from harness import procs

SCREEN_W, SCREEN_H = e2e_desktop.SCREEN_W, e2e_desktop.SCREEN_H
Xvfb = e2e_desktop.Xvfb


def wait_until(condition, seconds, what, interval=0.05):
    """Polls `condition` every `interval` seconds (by default often: start-up times are read
    off these waits) until it returns a true value, which is returned."""
    return procs.wait_until(condition, seconds, what, interval)


class SessionBus:
    """A private D-Bus session bus (what dbus-run-session starts), for everything we run."""

    def __init__(self, procs, work):
        self.procs = procs
        self.work = work

    def start(self):
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.work, "dbus.log"), "wb")
        self.procs.start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                         f"--print-address={write_end}"],
                         stdout=log, stderr=log, pass_fds=(write_end,))
        log.close()
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            address = pipe.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not report its address; see dbus.log")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        return address


RECORDER = """#!/bin/sh
# dunst runs this for every notification: appname summary body icon urgency.
printf '%s\\t%s\\t%s\\n' "$(date +%s.%N)" "$2" "$3" >> "{path}"
"""


class Dunst(e2e_desktop.Dunst):
    """dunst, keeping notifications on screen for one second; a rule script writes the time
    each one appeared, its summary and body to `shown_path`."""

    def __init__(self, procs, work):
        super().__init__(procs, work)
        self.shown_path = os.path.join(work, "notifications-shown.tsv")

    def config(self):
        script = os.path.join(self.work, "dunst-record.sh")
        with open(script, "w") as f:
            f.write(RECORDER.format(path=self.shown_path))
        os.chmod(script, 0o755)
        return e2e_desktop.dunst_config(200, 1, global_extra=["    always_run_script = true"],
                                        extra=["[record]", "    summary = \"*\"",
                                               f"    script = {script}"])

    def _answers(self):
        # Asked without activating: a daemon started by the bus would have no display.
        r = procfs.run(["dbus-send", "--session", "--print-reply=literal",
                        "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.NameHasOwner",
                        "string:org.freedesktop.Notifications"])
        return r.returncode == 0 and r.stdout.split()[-1:] == ["true"]

    def shown(self):
        """[(time, summary, body)] of every notification so far, in order."""
        try:
            with open(self.shown_path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except OSError:
            return []
        result = []
        for line in lines:
            parts = line.split("\t")
            if len(parts) >= 3:
                result.append((float(parts[0]), parts[1], "\t".join(parts[2:])))
        return result

    def history(self):
        """(summary, body) of what `dunstctl history` holds, newest first."""
        r = procfs.run(["dunstctl", "history"])
        if r.returncode != 0:
            return []
        entries = json.loads(r.stdout).get("data", [[]])[0]
        return [(e.get("summary", {}).get("data"), e.get("body", {}).get("data"))
                for e in entries]


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class X:
    """One connection to the display for pixel looks and window messages; xdotool for the rest."""

    def __init__(self):
        lib = e2e_desktop.xlib()
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XGetImage.restype = ctypes.POINTER(_XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        self.lib = lib
        self.display = lib.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not self.display:
            raise RuntimeError("cannot open the display")
        self.root = lib.XDefaultRootWindow(self.display)

    def close_display(self):
        if self.display:
            self.lib.XCloseDisplay(self.display)
            self.display = None

    def screen(self):
        """The whole screen as raw 32-bit pixels (B, G, R, pad)."""
        image = self.lib.XGetImage(self.display, self.root, 0, 0, SCREEN_W, SCREEN_H,
                                   ctypes.c_ulong(-1).value, 2)  # AllPlanes, ZPixmap
        if not image:
            return b""
        try:
            size = image.contents.bytes_per_line * image.contents.height
            return ctypes.string_at(image.contents.data, size)
        finally:
            self.lib.XDestroyImage(image)

    @staticmethod
    def share(pixels, rgb):
        """Share (0 to 1) of the screen's pixels that have exactly this colour."""
        if not pixels:
            return 0.0
        r, g, b = rgb
        return pixels.count(bytes((b, g, r))) / (len(pixels) / 4)

    def close(self, window):
        """What a window manager's close button sends: WM_DELETE_WINDOW."""
        e2e_desktop.ask_to_close(self.lib, self.display, window)

    @staticmethod
    def run(*args, check=True, timeout=30):
        r = procfs.run(list(args), timeout=timeout)
        if check and r.returncode != 0:
            raise RuntimeError(f"{' '.join(args)}: {r.stderr.strip()}")
        return r.stdout

    def windows(self, pids):
        """Visible top-level windows of any of `pids`, largest first."""
        found = []
        for pid in pids:
            out = self.run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
            found += [int(w) for w in out.split()]
        return sorted(set(found), key=lambda w: -self.area(w))

    def area(self, window):
        _x, _y, w, h = self.geometry(window)
        return w * h

    def geometry(self, window):
        """(x, y, width, height) of `window` on the screen."""
        out = self.run("xwininfo", "-id", str(window), check=False)
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return tuple(int(values.get(k, 0)) for k in ("Absolute upper-left X",
                                                      "Absolute upper-left Y", "Width", "Height"))

    def focus(self, window):
        self.run("xdotool", "windowfocus", "--sync", str(window), check=False)

    def click(self, x, y):
        self.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def type(self, text):
        self.run("xdotool", "type", "--delay", "30", text, timeout=60)

    def key(self, *keys):
        self.run("xdotool", "key", "--delay", "40", *keys)
