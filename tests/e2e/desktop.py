# SPDX-License-Identifier: GPL-3.0-or-later
"""The desktop around mev in a test: an X server, a notification daemon, a tray host, and the
X operations the scenarios use (windows, focus, input, screenshots).

There is no window manager: closing a window is the WM_DELETE_WINDOW message a window manager
would send, and focus is set with XSetInputFocus as one would set it.
"""

import ctypes
import ctypes.util
import glob
import json
import os
import shutil
import subprocess
import sys

from procs import Deadline, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
SCREEN_W, SCREEN_H = 1400, 900
SCREEN = f"{SCREEN_W}x{SCREEN_H}x24"

# The colours of mev's built-in connection page: its background and its retry button.
CONNECTION_BACKGROUND = (0xFA, 0xFB, 0xF7)
CONNECTION_BUTTON = (0x14, 0x69, 0x57)


class Xvfb:
    def __init__(self, procs, work):
        self.procs = procs
        self.work = work
        self.display = None

    def start(self):
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.work, "xvfb.log"), "wb")
        self.procs.start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN,
                                  "-nolisten", "tcp", "-noreset"],
                         stdout=log, stderr=log, pass_fds=(write_end,))
        log.close()
        os.close(write_end)
        number = b""
        deadline = Deadline(20, "Xvfb to report its display")
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                deadline.check()
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb ended before it reported a display; see xvfb.log")
                number += chunk
        self.display = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.display
        return self.display


class X:
    """X operations on the test display, through xdotool, xwininfo and ImageMagick."""

    def __init__(self, work):
        self.work = work
        self.shots = 0

    def run(self, *args, check=True, timeout=20):
        result = subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError(f"{' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def windows(self, pid=None, name=None, visible=True):
        """Window ids of top-level windows, optionally of one process or with a title."""
        args = ["xdotool", "search"]
        if visible:
            args.append("--onlyvisible")
        if pid is not None:
            args += ["--pid", str(pid)]
        if name is not None:
            args += ["--name", name]
        elif pid is None:
            args += ["--name", ""]
        out = self.run(*args, check=False)
        return [int(w) for w in out.split()]

    def name(self, window):
        return self.run("xdotool", "getwindowname", str(window), check=False).strip()

    def geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        out = self.run("xwininfo", "-id", str(window))
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def is_viewable(self, window):
        out = self.run("xwininfo", "-id", str(window), check=False)
        return "Map State: IsViewable" in out

    def focused(self):
        out = self.run("xdotool", "getwindowfocus", "-f", check=False).strip()
        return int(out) if out.isdigit() else None

    def focus(self, window):
        self.run("xdotool", "windowfocus", "--sync", str(window))

    def key(self, *keys):
        self.run("xdotool", "key", "--clearmodifiers", "--delay", "40", *keys)

    def type(self, text):
        self.run("xdotool", "type", "--clearmodifiers", "--delay", "25", text, timeout=60)

    def click(self, x, y):
        self.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def move_pointer(self, x, y):
        self.run("xdotool", "mousemove", "--sync", str(x), str(y))

    def pointer(self):
        """Where the pointer is: (x, y)."""
        values = dict(field.split(":", 1) for field in
                      self.run("xdotool", "getmouselocation").split() if ":" in field)
        return int(values["x"]), int(values["y"])

    def keep_pointer_off(self, width, height):
        """Moves the pointer out of the screen's top left `width` x `height` (where it would
        hover over what a test looks at), if it is there. Without waiting for the move to be
        seen: `--sync` waits for motion, which a pointer that ends where a window was
        unmapped under it may not report for many seconds."""
        x, y = self.pointer()
        if x < width and y < height:
            self.run("xdotool", "mousemove", str(width + 300), str(height + 500))
            wait_until(lambda: self.pointer()[1] >= height, 5, "the pointer to move")

    def close(self, window):
        """Asks a window to close, as a window manager's close button does."""
        lib = xlib()
        display = lib.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not display:
            raise RuntimeError("cannot open the display")
        try:
            ask_to_close(lib, display, window)
        finally:
            lib.XCloseDisplay(display)

    def screenshot(self, label, window=None):
        """Saves a PNG of the screen (or one window) into the work folder; returns its path."""
        self.shots += 1
        path = os.path.join(self.work, "shots", f"{self.shots:02d}-{label}.png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        target = "root" if window is None else str(window)
        self.run("import", "-window", target, path, check=False, timeout=30)
        return path

    def screen_pixels(self, width, height):
        """The pixels of the screen's top left `width` x `height`, as pixels() gives them."""
        data = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+0+0",
                               "-depth", "8", "ppm:-"], capture_output=True, timeout=30).stdout
        return _parse_ppm(data)

    def pixels(self, window):
        """The window's pixels as (width, height, bytes of RGB)."""
        data = subprocess.run(["import", "-window", str(window), "-depth", "8", "ppm:-"],
                              capture_output=True, timeout=30).stdout
        return _parse_ppm(data)


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


_LIBX11 = None


def xlib():
    """libX11, with the types of the calls that open a display and send a window messages."""
    global _LIBX11
    if _LIBX11 is None:
        lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                   ctypes.c_long, ctypes.c_void_p]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        _LIBX11 = lib
    return _LIBX11


def ask_to_close(lib, display, window):
    """Sends `window` WM_DELETE_WINDOW over the open `display`: what a window manager's close
    button sends."""
    protocols = lib.XInternAtom(display, b"WM_PROTOCOLS", False)
    delete = lib.XInternAtom(display, b"WM_DELETE_WINDOW", False)
    event = _XClientMessageEvent()
    event.type = 33  # ClientMessage
    event.window = window
    event.message_type = protocols
    event.format = 32
    event.data[0] = delete
    event.data[1] = 0  # CurrentTime
    if not lib.XSendEvent(display, window, False, 0, ctypes.byref(event)):
        raise RuntimeError("XSendEvent failed")
    lib.XSync(display, False)


def _parse_ppm(data):
    """Width, height and RGB bytes of a binary PPM (P6, 8 bits)."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise RuntimeError("unexpected screenshot format")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    return width, height, pixels


def colour_share(pixels, colour):
    """The share of pixels (0 to 1) of exactly this colour."""
    _w, _h, rgb = pixels
    wanted = bytes(colour)
    total = len(rgb) // 3
    if total == 0:
        return 0.0
    # Runs of one colour are matched pixel by pixel; a match across two pixels of other
    # colours is too rare to matter here.
    return rgb.count(wanted) / total


def colour_box(pixels, colour):
    """The bounding box (left, top, right, bottom) of the pixels of exactly this colour, or
    None."""
    width, height, rgb = pixels
    wanted = bytes(colour)
    rows = [y for y in range(height)
            if wanted in rgb[y * width * 3:(y + 1) * width * 3]]
    if not rows:
        return None
    columns = []
    for y in (rows[0], rows[len(rows) // 2], rows[-1]):
        line = rgb[y * width * 3:(y + 1) * width * 3]
        columns += [x for x in range(width) if line[x * 3:x * 3 + 3] == wanted]
    return min(columns), rows[0], max(columns), rows[-1]


def looks_like_connection_page(pixels):
    """mev's connection page: its light background fills most of the page and its green retry
    button is there. The web client uses neither colour."""
    return (colour_share(pixels, CONNECTION_BACKGROUND) > 0.5
            and colour_share(pixels, CONNECTION_BUTTON) > 0.005)


def dunst_config(history_length, timeout, global_extra=(), extra=()):
    """A dunstrc: notifications at the top right, never idle, `timeout` seconds on screen at
    every urgency (0: until acted on); `global_extra` and `extra` lines end [global] and the
    file."""
    lines = ["[global]",
             "    font = DejaVu Sans 10",
             "    width = 360",
             "    origin = top-right",
             "    offset = 10x10",
             "    idle_threshold = 0",
             f"    history_length = {history_length}",
             *global_extra,
             "    show_indicators = no"]
    for urgency in ("low", "normal", "critical"):
        lines += [f"[urgency_{urgency}]", f"    timeout = {timeout}"]
    return "\n".join([*lines, *extra, ""])


class Dunst:
    """The notification daemon, configured to keep every notification until it is acted on."""

    def __init__(self, procs, work):
        self.procs = procs
        self.work = work

    def config(self):
        return dunst_config(50, 0, global_extra=["    sticky_history = yes",
                                                 f"    dmenu = {self.menu_script}"])

    @property
    def menu_script(self):
        return os.path.join(self.work, "dunst-menu.sh")

    def start(self):
        # The context menu's chooser (dunst's "dmenu"): keeps the lines dunst offers and picks
        # the one whose action key is in the choice file.
        with open(self.menu_script, "w") as f:
            f.write(MENU_SCRIPT.format(menu=os.path.join(self.work, "dunst-menu"),
                                       choice=os.path.join(self.work, "dunst-choice")))
        os.chmod(self.menu_script, 0o755)
        config = os.path.join(self.work, "dunstrc")
        with open(config, "w") as f:
            f.write(self.config())
        log = open(os.path.join(self.work, "dunst.log"), "wb")
        self.proc = self.procs.start("dunst", ["dunst", "-config", config], stdout=log,
                                     stderr=log)
        log.close()
        wait_until(self._answers, 20, "dunst to own org.freedesktop.Notifications")

    def stop(self):
        """Ends the daemon: no notification service on the bus any more."""
        self.procs.forget(self.proc)
        self.proc.terminate()
        self.proc.wait(timeout=10)

    def _answers(self):
        result = subprocess.run(["dunstctl", "is-paused"], capture_output=True, text=True,
                                timeout=10)
        return result.returncode == 0 and result.stdout.strip() in ("true", "false")

    def ctl(self, *args):
        result = subprocess.run(["dunstctl", *args], capture_output=True, text=True, timeout=10)
        if result.returncode != 0:
            raise RuntimeError(f"dunstctl {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def displayed(self):
        return int(self.ctl("count", "displayed").strip() or 0)

    def history(self):
        """Notifications that dunst has shown and put away, newest first, as plain dicts."""
        data = json.loads(self.ctl("history"))
        entries = data.get("data", [[]])[0]
        return [{key: value.get("data") for key, value in entry.items()} for entry in entries]

    def close_all(self):
        self.ctl("close-all")

    def action(self, position=0):
        self.ctl("action", str(position))

    def context_action(self, key, seconds=10):
        """Chooses the action `key` of a displayed notification from dunst's context menu, as
        the user does with its right click; returns the menu's lines
        ("#<label> (<summary>) [<id>,<key>]"), the actions of every displayed notification."""
        menu = os.path.join(self.work, "dunst-menu")
        with open(os.path.join(self.work, "dunst-choice"), "w") as f:
            f.write(key)
        if os.path.exists(menu):
            os.remove(menu)
        self.ctl("context")
        wait_until(lambda: os.path.exists(menu), seconds, "dunst's context menu")
        with open(menu, encoding="utf-8") as f:
            lines = [line.rstrip("\n") for line in f if line.strip()]
        if not any(line.endswith(f",{key}]") for line in lines):
            raise RuntimeError(f"no action {key!r} in dunst's context menu: {lines}")
        return lines


# The panel's layout, shared with the gui test of the tray in xfce4-panel.
PANEL_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                            "xfce4-panel.xml")


class Panel:
    """A real desktop's tray: xfce4-panel along the top of the screen with only its
    notification area, which is the session's StatusNotifierWatcher, and the settings daemon
    it reads that layout from (which the bus, starting no services, does not start)."""

    def __init__(self, procs, work):
        self.procs = procs
        self.work = work

    def start(self):
        config = os.path.join(os.environ["HOME"], ".config", "xfce4", "xfconf",
                              "xfce-perchannel-xml")
        os.makedirs(config, exist_ok=True)
        shutil.copyfile(PANEL_CONFIG, os.path.join(config, "xfce4-panel.xml"))
        log = open(os.path.join(self.work, "panel.log"), "ab")
        daemons = glob.glob("/usr/lib/*/xfce4/xfconf/xfconfd")
        if not daemons:
            raise RuntimeError("xfconfd is not installed")
        self.procs.start("xfconfd", [daemons[0]], stdout=log, stderr=log)
        wait_until(lambda: name_has_owner("org.xfce.Xfconf"), 20, "xfconfd to own its name")
        self.procs.start("xfce4-panel", ["xfce4-panel", "--disable-wm-check"], stdout=log, stderr=log)
        log.close()
        wait_until(lambda: name_has_owner("org.kde.StatusNotifierWatcher"), 30,
                   "the panel's notification area to watch for items")


class SoundServer:
    """A sound server of the session's own (PulseAudio with one null sink, taking clients
    without a cookie) and a recording of everything played on it (its monitor, 8 kHz mono, 16
    bits): what was heard, not only what was started."""

    RATE = 8000

    def __init__(self, procs, work):
        self.procs = procs
        self.work = work
        self.recording = os.path.join(work, "sound-recording.raw")

    def start(self):
        log = open(os.path.join(self.work, "pulseaudio.log"), "ab")
        self.procs.start("pulseaudio", [
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
            "--use-pid-file=no", "--log-target=stderr",
            "-L", "module-null-sink sink_name=e2e",
            "-L", "module-native-protocol-unix auth-anonymous=1"], stdout=log, stderr=log)
        wait_until(lambda: subprocess.run(["pactl", "info"], capture_output=True,
                                          timeout=10).returncode == 0,
                   20, "the sound server to answer")
        self.procs.start("sound recorder", [
            "parec", "--device=e2e.monitor", "--format=s16le", f"--rate={self.RATE}",
            "--channels=1", "--raw", "--latency-msec=50", self.recording],
            stdout=log, stderr=log)
        log.close()
        # Silence comes in as soon as the recording runs.
        wait_until(lambda: self.position() > 0, 10, "the recording of the sound server")

    def position(self):
        try:
            return os.path.getsize(self.recording)
        except OSError:
            return 0

    def heard_since(self, position):
        """Whether anything but silence was played after `position` of the recording."""
        with open(self.recording, "rb") as f:
            f.seek(position - position % 2)
            data = f.read()
        samples = memoryview(data[:len(data) - len(data) % 2]).cast("h")
        return any(abs(sample) > 64 for sample in samples)


MENU_SCRIPT = """#!/bin/sh
menu=$(cat)
printf '%s\\n' "$menu" > {menu}.tmp && mv {menu}.tmp {menu}
printf '%s\\n' "$menu" | grep -F -- ",$(cat {choice})]" | head -n 1
"""


class FileManager:
    """A file manager on the session bus (filemanager.py, a child process) that records the
    calls of org.freedesktop.FileManager1."""

    def __init__(self, procs, work):
        self.procs = procs
        self.calls_file = os.path.join(work, "file-manager-calls")
        self.log_path = os.path.join(work, "file-manager.log")
        self.proc = None

    def start(self):
        if os.path.exists(self.calls_file):
            os.remove(self.calls_file)
        log = open(self.log_path, "ab")
        self.proc = self.procs.start(
            "file manager", [sys.executable, os.path.join(HERE, "filemanager.py"),
                             self.calls_file], stdout=log, stderr=log)
        log.close()
        wait_until(lambda: os.path.exists(self.calls_file), 20,
                   "the file manager to own its name")

    def stop(self):
        """Ends it: no file manager on the bus any more."""
        self.procs.forget(self.proc)
        self.proc.terminate()
        self.proc.wait(timeout=10)
        # Gone from the bus too, before anyone asks for it again.
        wait_until(lambda: not name_has_owner("org.freedesktop.FileManager1"), 10,
                   "the file manager's name to be released")

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def calls(self):
        try:
            with open(self.calls_file, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []


def name_has_owner(name):
    result = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
         "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
        capture_output=True, text=True, timeout=10)
    return result.returncode == 0 and "boolean true" in result.stdout


class Handlers:
    """The user's default applications for folders and for the files a test saves, as a
    desktop has them: desktop files in the user's data folder and mimeapps.list in their config
    folder (written before the program that uses them starts). Each records what it was asked
    to open, one line per argument: "<kind> <argument>"."""

    def __init__(self, work, data_home, config_home, types):
        """`types`: {kind: [content types]}, e.g. {"folder": ["inode/directory"]}."""
        self.record = os.path.join(work, "opened")
        self.script = os.path.join(work, "record-opened.sh")
        with open(self.script, "w") as f:
            f.write(f'#!/bin/sh\nkind=$1\nshift\nfor a; do printf "%s %s\\n" "$kind" "$a"; '
                    f'done >> {self.record}\n')
        os.chmod(self.script, 0o755)
        applications = os.path.join(data_home, "applications")
        os.makedirs(applications, mode=0o700, exist_ok=True)
        os.makedirs(config_home, mode=0o700, exist_ok=True)
        defaults = ["[Default Applications]"]
        for kind, content_types in types.items():
            name = f"mev-test-{kind}.desktop"
            with open(os.path.join(applications, name), "w") as f:
                f.write("[Desktop Entry]\nType=Application\n"
                        f"Name=Test {kind} opener\nExec={self.script} {kind} %u\n"
                        f"MimeType={';'.join(content_types)};\nNoDisplay=true\n")
            defaults += [f"{content_type}={name}" for content_type in content_types]
        with open(os.path.join(config_home, "mimeapps.list"), "w") as f:
            f.write("\n".join(defaults) + "\n")

    def opened(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                return [tuple(line.rstrip("\n").split(" ", 1)) for line in f if line.strip()]
        except OSError:
            return []


class Tray:
    """A tray host on the session bus: the StatusNotifierWatcher (tray.py, a child process)
    and a reader of the registered item's menu."""

    def __init__(self, procs, work):
        self.procs = procs
        self.work = work
        self.items_file = os.path.join(work, "tray-items")
        # Whether the watcher is tray.py's, or the desktop's (a panel's).
        self.own_watcher = True

    def use_desktop_watcher(self):
        self.own_watcher = False

    def start(self):
        log = open(os.path.join(self.work, "tray.log"), "wb")
        self.procs.start("tray watcher", [sys.executable, os.path.join(HERE, "tray.py"), "watch",
                                          self.items_file], stdout=log, stderr=log)
        log.close()
        wait_until(lambda: os.path.exists(self.items_file), 20, "the tray watcher to start")

    def items(self):
        if not self.own_watcher:
            return [line.split() for line in self._tool("items").splitlines() if line.strip()]
        try:
            with open(self.items_file) as f:
                return [line.split() for line in f if line.strip()]
        except OSError:
            return []

    def _tool(self, *args):
        result = subprocess.run([sys.executable, os.path.join(HERE, "tray.py"), *args],
                                capture_output=True, text=True, timeout=20)
        if result.returncode != 0:
            raise RuntimeError(f"tray.py {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def item(self):
        items = self.items()
        return items[-1] if items else None

    def menu(self):
        """The labels of the status menu's entries, in order ("-" for a separator)."""
        item = self.item()
        if item is None:
            return []
        return json.loads(self._tool("menu", item[0], item[1]))

    def properties(self):
        """The item's simple properties: Title (mev's tooltip), Status, XAyatanaLabel (the
        button's title), ..."""
        item = self.item()
        if item is None:
            return {}
        return json.loads(self._tool("props", item[0], item[1]))

    def click(self, *labels):
        """Clicks the entry labelled with the last label, in the submenus of the ones before."""
        item = self.item()
        if item is None:
            raise RuntimeError("no status item registered")
        self._tool("click", item[0], item[1], *labels)
