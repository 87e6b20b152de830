# SPDX-License-Identifier: GPL-3.0-or-later
"""Scenarios of damage from outside: a defaults file broken in one value, things that are no
file where mev's files go, a notification daemon that dies and comes back, a full disk."""

import glob
import json
import os
import re
import stat
import time

from procs import wait_until
from scenarios import DESTINATION_KEY, SETTINGS_KEY, accessibility_bus, bar_state, check, \
    dialog_texts, hidden_and_logged_in, logged_in, notification_line, open_settings_from_tray, \
    other_windows, scenario, settings_of, start_all
from stack import DESTINATION

STORED_SETTINGS = {
    "soundsEnabled": False,
    "volume": 0.25,
    "notificationsEnabled": True,
    "showMessagePreview": False,
    "backgroundEnabled": True,
    "sounds": {"message": "lift", "sent": "lift", "file": "parcel", "error": "ember",
               "reconnected": "harbor"},
}
APPLICATION_ID = "org.mev.Mev"


def stored_text():
    return json.dumps({DESTINATION_KEY: DESTINATION, SETTINGS_KEY: STORED_SETTINGS},
                      ensure_ascii=False).encode()


def write_private(path, data):
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


def damaged_copies(s):
    return sorted(glob.glob(s.mev.defaults_path + ".damaged-*"))


def wait_dialog_saying(s, title, seconds=15):
    """mev's dialog with `title` among its texts (read over the accessibility bus)."""
    wait_until(lambda: other_windows(s), seconds, f"the dialog «{title}»")
    texts = wait_until(lambda: (lambda t: t if t and title in t else None)(dialog_texts(s)),
                       seconds, f"the texts of «{title}»")
    return texts


def settings_in_force(s, instance):
    mark = s.page.last_seq()
    s.page.ask(instance, "post", channel="mevNative", body={"action": "getSettings"})
    return settings_of(s.page.wait_event("mev-settings", since=mark)["detail"])


@scenario
def damaged_defaults(s):
    """A defaults file damaged in one value (a Latin-1 byte, NaN, 1e400) or cut off at its end
    costs that value alone: mev connects to the stored server with the stored settings, the file
    was copied aside whole (0600) before anything was written, and the user is told once."""
    accessibility_bus(s)
    s.mev.accessibility = True
    s.server.start()
    s.start_ssh()
    good = stored_text()[:-1]
    damages = [
        ("a Latin-1 byte", good + b', "mev.zoom": "caf\xe9", "KalvoMainWindow": {"width": 1000}}'),
        ("NaN", good + b', "mev.zoom": NaN, "KalvoMainWindow": {"width": 1000}}'),
        ("1e400", good + b', "mev.zoom": 1e400, "KalvoMainWindow": {"width": 1000}}'),
        ("a cut-off end", good + b', "KalvoMainWindow": {"width": 1000}, "mev.zoom": 1.'),
    ]
    for what, text in damages:
        for copy in damaged_copies(s):
            os.unlink(copy)
        write_private(s.mev.defaults_path, text)
        mark = s.page.last_seq()
        s.start_mev()
        instance = s.page.wait_loaded(since=mark, seconds=30)
        texts = wait_dialog_saying(s, "Настройки восстановлены")
        copies = damaged_copies(s)
        check(len(copies) == 1, f"{what}: copies {copies}")
        with open(copies[0], "rb") as f:
            check(f.read() == text, f"{what}: the copy differs from the damaged file")
        mode = stat.S_IMODE(os.stat(copies[0]).st_mode)
        check(mode == 0o600, f"{what}: the copy has mode {mode:o}")
        check(any(copies[0] in t for t in texts), f"{what}: the dialog says {texts}")
        check(settings_in_force(s, instance) == STORED_SETTINGS, f"{what}: settings lost")
        stored = s.mev.defaults() or {}
        check(stored.get(DESTINATION_KEY) == DESTINATION and
              stored.get(SETTINGS_KEY) == STORED_SETTINGS, f"{what}: the file holds {stored}")
        s.note(f"{what}: the server and the settings survived, the copy is kept")
        check(s.mev.quit() == 0, f"{what}: mev did not end cleanly")

    # Told once: the next start finds a whole file.
    mark = s.page.last_seq()
    s.start_mev()
    s.page.wait_loaded(since=mark, seconds=30)
    time.sleep(2)
    check(not other_windows(s), "a dialog at the start after the recovery")
    check(len(damaged_copies(s)) == 1, "another copy was made")


@scenario
def autostart_not_a_file(s):
    """A FIFO or a folder where the autostart entry goes does not hold up the start: the window,
    the tunnel and the client come up, and the thing is left where it was."""
    s.server.start()
    s.start_ssh()
    entry = os.path.join(s.mev.config, "autostart", APPLICATION_ID + ".desktop")
    os.makedirs(os.path.dirname(entry), mode=0o700, exist_ok=True)
    for what, make, kind in [("a FIFO", os.mkfifo, stat.S_ISFIFO),
                             ("a folder", os.mkdir, stat.S_ISDIR)]:
        make(entry)
        mark = s.page.last_seq()
        started = time.monotonic()
        s.start_mev()
        s.page.wait_loaded(since=mark, seconds=30)
        s.note(f"{what}: the client is up {time.monotonic() - started:.1f} s after the start")
        check(kind(os.lstat(entry).st_mode), f"{what}: replaced")
        check(s.mev.quit() == 0, f"{what}: mev did not end cleanly")
        (os.rmdir if kind is stat.S_ISDIR else os.unlink)(entry)


@scenario
def notification_daemon_returns(s):
    """The notification daemon killed while mev runs hidden and started again: mev notices both
    by itself, without its window shown, and the next message is notified."""
    hidden_and_logged_in(s)
    wait_until(lambda: notification_line(s) == "Уведомления: Разрешены системой", 10,
               "the notification line with dunst running", interval=0.2)
    s.dunst.stop()
    wait_until(lambda: notification_line(s) == "Уведомления: Нет службы уведомлений", 10,
               "the notification line without the daemon", interval=0.2)
    s.server.hook("post", {"user": "boris", "room": "general", "text": "пока никто не покажет"})
    time.sleep(4)
    s.dunst.start()
    wait_until(lambda: notification_line(s) == "Уведомления: Разрешены системой", 10,
               "the notification line once the daemon is back", interval=0.2)
    s.server.hook("post", {"user": "boris", "room": "work", "text": "а теперь видно"})
    wait_until(lambda: s.dunst.displayed() >= 1, 15, "the next message's notification")
    check(not s.x.is_viewable(s.window), "the window was shown")
    s.dunst.close_all()
    history = wait_until(lambda: s.dunst.history(), 10, "dunst's history")
    check([h["body"] for h in history] == ["а теперь видно"], f"notifications: {history}")


@scenario
def settings_disk_full(s):
    """The disk full while a setting changes: the page is answered with the settings stored, a
    dialog says they could not be saved and why, and the file keeps the old ones; with room
    again the same change is stored."""
    folder = os.path.dirname(s.mev.defaults_path)
    check(os.path.ismount(folder), f"{folder} is no file system of its own (run.py mounts one)")
    accessibility_bus(s)
    s.mev.accessibility = True
    write_private(s.mev.defaults_path, stored_text())
    instance = logged_in(s)
    shown = open_settings_from_tray(s, instance)
    check(settings_of(shown) == STORED_SETTINGS, f"settings at first: {shown}")
    with open(s.mev.defaults_path, "rb") as f:
        before = f.read()

    filler = os.path.join(folder, "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while os.write(fd, b"\0" * 512) > 0:
            pass
    except OSError:
        pass
    finally:
        os.close(fd)
    s.note("the disk is full")
    changed = dict(STORED_SETTINGS, showMessagePreview=True)
    mark = s.page.last_seq()
    s.page.ask(instance, "post", channel="mevNative",
               body={"action": "setSettings", "settings": changed})
    event = s.page.wait_event("mev-settings", since=mark)
    check(settings_of(event["detail"]) == STORED_SETTINGS,
          f"the page was told {event['detail']}")
    texts = wait_dialog_saying(s, "Не удалось сохранить настройки")
    s.x.screenshot("settings-not-saved")
    check(any("Действуют прежние настройки." in t for t in texts), f"the dialog says {texts}")
    with open(s.mev.defaults_path, "rb") as f:
        check(f.read() == before, "the defaults file changed")
    check(not [n for n in os.listdir(folder) if n.startswith("defaults.json.")],
          f"a temporary file is left: {os.listdir(folder)}")
    s.note("refused: the page has the stored settings, the dialog says why")

    os.unlink(filler)
    mark = s.page.last_seq()
    s.page.ask(instance, "post", channel="mevNative",
               body={"action": "setSettings", "settings": changed})
    event = s.page.wait_event("mev-settings", since=mark)
    check(settings_of(event["detail"]) == changed, f"with room: {event['detail']}")
    wait_until(lambda: (s.mev.defaults() or {}).get(SETTINGS_KEY) == changed, 5,
               "the change in the defaults file")



FLOOD_BYTES = 100 * 1000 * 1000
LOG_BOUND = 4 * 1024 * 1024
RSS_MARGIN = 20 * 1024 * 1024
# Stands for a hostile server: what it writes reaches ssh's standard error as banners would,
# 100 MB before any login, then it hangs up. Only the first client let in after `go` floods
# (`claim` made exclusively); every later one finds the server gone at once.
FLOOD_PROXY = """\
import os, sys, time
go, claim, done = sys.argv[1:4]
while not os.path.exists(go):
    time.sleep(0.05)
try:
    os.close(os.open(claim, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
except FileExistsError:
    sys.exit(1)
line = b"Host key verification failed.\\r\\n" + b"x" * 65500 + b"\\n"
written = 0
while written < {total}:
    written += os.write(2, line)
open(done, "w").close()
""".format(total=FLOOD_BYTES)
# What the bar may say once the flood is over: the flooded run ends with mev's own line on what
# was left out, so only "see the log" fits it; the later runs find the server hung up. Never
# the host key, which the flood names over and over but ssh itself never said.
AFTER_FLOOD = ("Клиент SSH завершился с ошибкой: подробности в журнале.",
               "Сервер недоступен: он не отвечает или отклоняет подключение.")
HOST_KEY_SENTENCE = "Ключ сервера неизвестен или изменился: проверьте known_hosts."


def rss_of(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


@scenario
def banner_flood(s):
    """A server that floods the client's standard error with 100 MB before any login: the log
    holds at most the run's first MiB and a line on what was left out, never more than 4 MiB at
    any moment, mev's memory stays within 20 MB of what it was at rest, and the bar afterwards
    names what really happened."""
    accessibility_bus(s)
    s.server.start()
    s.start_ssh()
    proxy = os.path.join(s.work, "flood-proxy.py")
    with open(proxy, "w") as f:
        f.write(FLOOD_PROXY)
    go, claim, done = (os.path.join(s.work, name) for name in ("flood-go", "flood-claim",
                                                                "flood-done"))
    s.ssh.add_host("mev-flood", ProxyCommand=f"/usr/bin/python3 {proxy} {go} {claim} {done}")
    s.mev.destination = "mev-flood"
    s.start_mev()
    s.mev.wait_ssh(10)
    log = os.path.join(s.mev.state_dir, "Kalvo", "connection.log")
    time.sleep(3)
    rest = rss_of(s.mev.pid)
    s.note(f"at rest: {rest / 2**20:.1f} MiB")

    open(go, "w").close()
    started = time.monotonic()
    peak, largest, sentences = rest, 0, set()
    while time.monotonic() - started < 60:
        peak = max(peak, rss_of(s.mev.pid))
        try:
            largest = max(largest, os.path.getsize(log))
        except OSError:
            pass
        if os.path.exists(done) and time.time() - os.path.getmtime(done) > 3:
            break
        time.sleep(0.02)
    check(os.path.exists(done), "the flood did not end within a minute")
    s.note(f"flood over in {time.monotonic() - started:.1f} s; peak {peak / 2**20:.1f} MiB, "
           f"log at most {largest / 2**20:.2f} MiB")
    check(largest <= LOG_BOUND, f"the log grew to {largest} bytes")
    check(peak - rest <= RSS_MARGIN, f"mev grew from {rest} to {peak} bytes")
    with open(log, "rb") as f:
        text = f.read()
    left_out = re.search(r"mev: пропущено (\d+) байт", text.decode(errors="replace"))
    check(left_out, "no line on what was left out")
    # All of the flood went through mev (the run's first MiB kept, the rest counted).
    check(int(left_out.group(1)) >= FLOOD_BYTES - 2**20, f"left out: {left_out.group(0)}")
    s.note(f"the log says: {left_out.group(0)}")
    check(len(text) <= LOG_BOUND, f"the log holds {len(text)} bytes")
    check(s.mev.proc.poll() is None, "mev ended")

    def named():
        texts = bar_state(s).get("texts", [])
        sentences.update(texts)
        return next((t for t in texts if t in AFTER_FLOOD), None)
    sentence = wait_until(named, 30, "the bar naming the problem after the flood", interval=0.3)
    s.note(f"the bar says {sentence!r}")
    check(HOST_KEY_SENTENCE not in sentences, f"the bar blamed the host key: {sentences}")
