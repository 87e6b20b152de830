"""The end-to-end scenarios of mev, one function each, run by session.py."""

import html
import json
import os
import signal
import subprocess
import time

from desktop import CONNECTION_BACKGROUND, CONNECTION_BUTTON, colour_box, \
    looks_like_connection_page
from procs import descendants_of, is_alive, wait_until
from stack import DESTINATION, SSH, TUNNEL_ARGUMENTS
from system import Logind, Network, NotifyCalls, SshClients, SystemBus

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIOS = {}


def scenario(function):
    SCENARIOS[function.__name__.replace("_", "-")] = function
    return function


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# What the page and the desktop show

def connection_page_shown(s):
    return looks_like_connection_page(s.x.pixels(s.window))


def wait_connection_page(s, seconds, what="the connection page"):
    wait_until(lambda: connection_page_shown(s), seconds, what, interval=0.2)
    return s.x.screenshot(what.replace(" ", "-"), s.window)


def client_requests(s, since):
    """Requests for the web client itself (GET /) that reached the server after `since`."""
    return [e for e in s.server.requests(since) if e["method"] == "GET" and e["path"] == "/"]


def probe_failures(log):
    """Health probes (or any request) that ssh could not forward because nothing listened."""
    return log.count("open failed: connect failed")


def element_centre(s, instance, selector):
    """Where on the screen the centre of a page element is."""
    rect = s.page.ask(instance, "rect", selector=selector)
    check(rect is not None, f"the page has no element {selector}")
    state = s.page.state(instance)
    x, y, width, height = s.x.geometry(s.window)
    viewport = state["viewport"]
    # The web view fills the window below the menu bar.
    left = x + (width - viewport["width"])
    top = y + (height - viewport["height"])
    return int(left + rect["x"] + rect["width"] / 2), int(top + rect["y"] + rect["height"] / 2)


def click(s, instance, selector):
    s.x.click(*element_centre(s, instance, selector))


def login(s, instance, user):
    """Logs in through the login form, with the keyboard and the mouse."""
    s.page.wait_state(instance, lambda st: st["screen"] == "login-screen", 20,
                      "the login form")
    # What is in the fields already (the name of the last login) is typed over.
    click(s, instance, "#login-user")
    s.x.key("ctrl+a")
    s.x.type(user)
    click(s, instance, "#login-password")
    s.x.key("ctrl+a")
    s.x.type(f"{user}-demo")
    s.x.key("Return")
    return s.page.wait_state(instance, lambda st: st["screen"] == "chat-screen" and st["room"],
                             20, f"{user} to be logged in")


def feed_requests(s, since, status=None):
    return [e for e in s.server.requests(since) if e["path"] == "/api/activity"
            and (status is None or e["status"] == status)]


# The scenarios

@scenario
def server_up_and_down(s):
    """Server down: the connection page stays. Server up: the web client loads by itself.
    Server killed: the client stays on screen, offline, and is itself again when the server
    is back; a page load while the server is away brings the connection page back, and the
    client returns by itself with the server."""
    s.start_ssh()
    s.start_mev()
    wait_connection_page(s, 30, "the connection page at start")
    # The health probes fail at the far end of the forward; ssh logs each one.
    wait_probe_failures(s, 3)
    check(connection_page_shown(s), "the connection page went away with the server down")
    s.note("three health probes failed; the connection page stays")
    retry_at_once(s)

    s.server.start()
    instance = client_comes_up(s)
    check(s.page.state(instance)["client"] == "mac", "the page does not see mev's user script")
    check(not connection_page_shown(s), "the connection page is still shown")
    login(s, instance, "anna")

    # Killed: nothing navigates, so the client stays; the health checks only keep the tunnel.
    s.server.kill()
    wait_probe_failures(s, 2)
    check(not connection_page_shown(s), "the connection page came back without a page load")
    s.x.screenshot("server-killed-client-stays", s.window)
    s.server.start()
    wait_until(lambda: s.page.alive(instance), 15, "the same page to reach the server again")
    s.page.wait_state(instance, lambda st: st["linkState"] == "в сети", 10,
                      "the page to be online again")
    check(not client_requests(s, 0), "the web client was loaded again")
    s.note("server killed and back: the same page is online again")

    # A reload (F5) while the server is away fails and brings the connection page back; the
    # server back, the client returns with its session.
    s.server.kill()
    wait_probe_failures(s, 1)
    reload_page(s)
    wait_connection_page(s, 15, "the connection page after a failed reload")
    s.note("the reload failed; the connection page is back")
    s.server.start()
    instance = client_comes_up(s)
    s.page.wait_state(instance, lambda st: st["screen"] == "chat-screen", 15,
                      "the chat with the session kept")
    check(not connection_page_shown(s), "the connection page is still shown")
    s.x.screenshot("client-back", s.window)


def retry_at_once(s):
    """The connection page's button probes at once, not at the next tick of the health timer:
    clicked just after a tick's probe failed, the click's probe fails well before the next
    tick (2 s later)."""
    box = colour_box(s.x.pixels(s.window), CONNECTION_BUTTON)
    check(box, "no retry button on the connection page")
    x, y, _width, _height = s.x.geometry(s.window)
    s.x.move_pointer(x + (box[0] + box[2]) // 2, y + (box[1] + box[3]) // 2)
    count = probe_failures(s.mev.tunnel_log())
    wait_until(lambda: probe_failures(s.mev.tunnel_log()) > count, 10, "a tick's failed probe",
               interval=0.02)
    ticked = time.monotonic()
    count = probe_failures(s.mev.tunnel_log())
    s.x.run("xdotool", "click", "1")
    wait_until(lambda: probe_failures(s.mev.tunnel_log()) > count, 5,
               "a health probe after the click", interval=0.02)
    took = time.monotonic() - ticked
    s.note(f"retry clicked: a probe {took:.2f} s after the last tick's")
    check(took < 1.5, f"the retry button's probe came {took:.2f} s after the last tick's")


def wait_probe_failures(s, count):
    first = probe_failures(s.mev.tunnel_log())
    wait_until(lambda: probe_failures(s.mev.tunnel_log()) >= first + count, 10 + 3 * count,
               f"{count} failed health probes")


def client_comes_up(s):
    """The server (a new process, with empty logs) has just come up: the next health check
    (every 2 s) finds it and loads the web client. Returns the page instance."""
    up = time.time()
    request = wait_until(lambda: client_requests(s, 0), 10, "mev to ask for the web client")
    asked = request[0]["time"] - up
    instance = s.page.wait_loaded(seconds=20)
    loaded = time.time() - up
    s.note(f"the web client asked for {asked:.1f} s and loaded {loaded:.1f} s after the server "
           "came up")
    check(asked < 4, f"mev asked for the web client {asked:.1f} s after the server came up")
    check(loaded < 10, f"the web client took {loaded:.1f} s to load")
    return instance


def reload_page(s):
    """Reload with the window's key, F5 (the page's context menu offers no reload)."""
    s.x.focus(s.window)
    s.x.key("F5")


def start_all(s):
    s.server.start()
    s.start_ssh()
    s.start_mev()
    return s.page.wait_loaded(seconds=30)


def logged_in(s, user="anna"):
    """Everything up, `user` logged in through the form, and mev's feed answering for them."""
    instance = start_all(s)
    login(s, instance, user)
    wait_until(lambda: feed_requests(s, 0, 200), 15, "mev's first feed answer")
    wait_status(s, "mev · На связи")
    return instance


def status_line(s):
    entries = s.tray.menu()
    return entries[0]["label"] if entries else None


def wait_status(s, text, seconds=10):
    last = {}

    def matches():
        last["line"] = status_line(s)
        return last["line"] == text
    try:
        wait_until(matches, seconds, f"the status line {text!r}", interval=0.2)
    except TimeoutError as e:
        raise TimeoutError(f"{e}; it reads {last.get('line')!r}") from None


def check_item(s, status, label, tooltip):
    """The status item itself: attention while there are unread messages, the button's title
    and the tooltip (the item's title)."""
    props = s.tray.properties()
    seen = (props.get("Status"), props.get("XAyatanaLabel"), props.get("Title"))
    check(seen == (status, label, tooltip), f"status item: {seen}")


@scenario
def ssh_restart(s):
    """The ssh client killed: mev starts a new one with the same 19 arguments at its next
    health check, and the page works through it again without being reloaded."""
    instance = logged_in(s)
    pid, argv = s.mev.wait_ssh(10)
    check(argv == TUNNEL_ARGUMENTS, f"ssh runs with {argv}")
    check(len(argv) == 21, f"{len(argv)} arguments")

    for round_ in range(2):
        os.kill(pid, signal.SIGKILL)
        killed = time.monotonic()
        since = s.server.last_seq()
        new_pid, new_argv = s.mev.wait_ssh(8, other_than=pid)
        took = time.monotonic() - killed
        s.note(f"ssh {pid} killed; ssh {new_pid} started {took:.2f} s later")
        check(took <= 4.0, f"the new ssh client came {took:.2f} s after the old one was killed")
        check(new_argv == TUNNEL_ARGUMENTS, f"the new ssh runs with {new_argv}")
        # mev's own feed and the page's own requests come through the new client.
        wait_until(lambda: feed_requests(s, since, 200), 15, "a feed answer through the new ssh")
        wait_until(lambda: [e for e in s.server.requests(since)
                            if e["path"] == "/api/rooms" and e["status"] == 200], 15,
                   "the page's requests through the new ssh")
        st = s.page.wait_state(instance, lambda st: st["linkState"] == "в сети", 10,
                               "the page to be online again")
        check(st["screen"] == "chat-screen", f"the page shows {st['screen']}")
        check(len(s.mev.ssh_children()) == 1, f"ssh clients: {s.mev.ssh_children()}")
        check(not client_requests(s, since), "the web client was loaded again")
        pid = new_pid
    s.x.screenshot("after-ssh-restart", s.window)


MESSAGE_ROOM = "work"
MESSAGE_ROOM_TITLE = "# Работа"


@scenario
def notification_while_hidden(s):
    """Login hands over the session; a message of another user while the window is hidden
    becomes a notification and an unread count; clicking it shows the window and opens the
    room."""
    instance = start_all(s)
    since = 0
    check(not feed_requests(s, since), "mev polled the feed before the login")
    wait_status(s, "mev · Войдите в аккаунт")
    st = login(s, instance, "anna")
    check(st["room"] != MESSAGE_ROOM, "the page opened the message's room by itself")
    feed = wait_until(lambda: feed_requests(s, since), 15, "mev's first feed request")
    check(feed[0]["query"] == "after=0" and feed[0]["auth"] == "session:anna",
          f"first feed request: {feed[0]}")
    wait_status(s, "mev · На связи")
    s.note("the session was handed over; mev polls the feed as anna")

    s.x.close(s.window)
    wait_until(lambda: not s.x.is_viewable(s.window), 10, "the window to hide")
    check(s.mev.running(), "mev quit when its window was closed")
    s.note("window closed; mev runs on hidden")

    text = "Привет, Анна! Это Борис из e2e: <b>5 & 6</b>"
    s.server.hook("post", {"user": "boris", "room": MESSAGE_ROOM, "text": text})
    wait_until(lambda: s.dunst.displayed() >= 1, 15, "the notification")
    s.x.screenshot("notification")
    wait_status(s, "mev · На связи · новых: 1")
    check_item(s, "NeedsAttention", "m •", "mev · На связи · Новых сообщений: 1")
    s.note("notification shown; the status menu counts one unread message")
    check(s.dunst.displayed() == 1, f"{s.dunst.displayed()} notifications shown")

    mark = s.page.last_seq()
    s.dunst.action(0)
    wait_until(lambda: s.x.is_viewable(s.window), 10, "the window to come back")
    wait_until(lambda: window_has_focus(s), 10, "the window to take the focus")
    s.page.wait_event("mev-open-room", lambda d: d == {"roomId": MESSAGE_ROOM}, since=mark)
    st = s.page.wait_state(instance, lambda st: st["room"] == MESSAGE_ROOM, 10,
                           "the page to open the room")
    check(st["roomTitle"] == MESSAGE_ROOM_TITLE, f"room title {st['roomTitle']!r}")
    check(any(m["text"] == text for m in st["messages"]), "the message is not in the room")
    wait_status(s, "mev · На связи")
    check_item(s, "Active", "m", "mev · На связи")
    s.x.screenshot("room-opened", s.window)
    s.note("clicked: the window is back, the room open, the count cleared")

    s.dunst.close_all()
    history = wait_until(lambda: s.dunst.history(), 10, "dunst's history")
    check(len(history) == 1, f"dunst history: {history}")
    # The daemon renders markup, so mev escapes the text; the user sees it as written.
    check((history[0]["summary"], history[0]["body"]) == ("Борис", html.escape(text, False)),
          f"notification: {history[0]}")


@scenario
def notice_in_front(s):
    """With the window in front a message becomes a notice in the page: no notification and no
    unread count."""
    instance = logged_in(s)
    check(s.x.is_viewable(s.window), "the window is not shown")
    check(window_has_focus(s), "mev's window does not have the focus")
    mark = s.page.last_seq()
    text = "Совещание в три, не забудь."
    posted = s.server.hook("post", {"user": "boris", "room": MESSAGE_ROOM, "text": text})
    message_id = posted["messages"][0]["id"]
    event = s.page.wait_event("mev-native-event", since=mark,
                              match=lambda d: d.get("event") == "message")
    check(event["detail"] == {"event": "message", "title": "Борис", "body": text,
                              "roomId": MESSAGE_ROOM, "messageId": message_id},
          f"page notice: {event['detail']}")
    st = s.page.wait_state(instance, lambda st: any(t["title"] == "Борис" for t in st["toasts"]),
                           5, "the notice on the page")
    s.x.screenshot("page-notice", s.window)
    # The poll after the one that brought the message: a notification would be out by now.
    since = s.server.last_seq()
    wait_until(lambda: feed_requests(s, since, 200), 10, "the next feed answer")
    check(s.dunst.displayed() == 0 and not s.dunst.history(),
          f"a notification was shown: {s.dunst.history()}")
    check(status_line(s) == "mev · На связи", f"status line {status_line(s)!r}")
    check(st["screen"] == "chat-screen", "the page left the chat")


def window_has_focus(s):
    focused = s.x.focused()
    if focused is None:
        return False
    # The focus may sit on a child window of the toplevel.
    tree = s.x.run("xwininfo", "-children", "-id", str(s.window), check=False)
    return focused == s.window or f"0x{focused:x}" in tree


@scenario
def session_revoked(s):
    """The token revoked on the server: mev's next feed answer is 401, "Войдите снова" reaches
    the page and polling stops until the user logs in again."""
    instance = logged_in(s)
    mark = s.page.last_seq()
    since = s.server.last_seq()
    s.server.hook("revoke-user", {"user": "anna"})
    event = s.page.wait_event("mev-native-event", since=mark,
                              match=lambda d: d.get("title") == "Войдите снова", seconds=15)
    check(event["detail"] == {"event": "error", "title": "Войдите снова",
                              "body": "Сессия завершена. Переписка сохранена на сервере."},
          f"page notice: {event['detail']}")
    refused = [e for e in feed_requests(s, since) if e["status"] == 401]
    check(refused, "no feed request was refused")
    s.x.screenshot("signed-out", s.window)
    wait_status(s, "mev · Войдите в аккаунт")
    # Four health probes (8 s) span more than two ticks of the 3-second activity timer.
    after = refused[0]["seq"]
    wait_until(lambda: len([e for e in s.server.requests(after)
                            if e["path"] == "/api/health"]) >= 4, 15, "four more health probes")
    later = feed_requests(s, after)
    check(not later, f"mev polled on after the 401: {later}")
    s.note("401, notice on the page, polling stopped")

    # The page has noticed too; logging in again hands over a new session.
    st = s.page.wait_state(instance, lambda st: st["screen"] == "login-screen", 10,
                           "the login form")
    check(st["loginError"] == "Сессия завершена. Войдите снова.", f"the page says {st}")
    since = s.server.last_seq()
    login(s, instance, "anna")
    feed = wait_until(lambda: feed_requests(s, since, 200), 15, "mev's feed for the new session")
    check(feed[0]["query"] == "after=0", f"the new session's first feed request: {feed[0]}")
    wait_status(s, "mev · На связи")



SAVE_TITLE = "Сохранить файл из mev"
LIMIT = 20 * 1024 * 1024


def other_windows(s, known=()):
    """mev's visible windows besides the main window and `known`."""
    return [w for w in s.x.windows(pid=s.mev.pid) if w != s.window and w not in known]


def give_focus_back(s):
    # What a window manager does when a dialog goes away.
    s.x.focus(s.window)


def save_through_dialog(s, path, replacing):
    """Answers mev's save dialog with `path`, typed into its name field."""
    dialogs = wait_until(lambda: s.x.windows(name=SAVE_TITLE), 15, "the save dialog")
    s.x.focus(dialogs[0])
    s.x.key("ctrl+a")
    s.x.type(path)
    s.x.screenshot("save-dialog")
    s.x.key("Return")
    if replacing:
        question = wait_until(lambda: other_windows(s, dialogs), 10, "the question to replace")
        s.x.screenshot("replace-question")
        s.x.focus(question[0])
        s.x.key("alt+r")
    wait_until(lambda: not s.x.windows(name=SAVE_TITLE), 10, "the save dialog to close")
    give_focus_back(s)


def download(s, instance, file_id, path):
    """Clicks the file's download button and saves it to `path`; returns the page's and the
    server's log positions from before."""
    s.page.wait_state(instance, lambda st: any(m["file"] == file_id for m in st["messages"]), 10,
                      f"the file {file_id} in the room")
    mark = s.page.last_seq()
    since = s.server.last_seq()
    click(s, instance, f'button.download[data-file-id="{file_id}"]')
    save_through_dialog(s, path, replacing=os.path.exists(path))
    return mark, since


def fetches(s, since, file_id):
    return [e for e in s.server.requests(since) if e["path"] == f"/api/files/{file_id}"]


def pattern(size):
    """The bytes the demo server makes up for its special files."""
    return (bytes(range(256)) * (size // 256 + 1))[:size]


@scenario
def downloads(s):
    """A file saved through the save dialog lands whole (also one of exactly 20 MiB); one over
    20 MiB and one whose length is wrong are refused with an alert, and the file chosen for them
    is left as it was."""
    instance = logged_in(s)
    folder = os.path.join(s.work, "downloads")
    os.makedirs(folder)

    uploaded = os.urandom(3 * 1024 * 1024 + 17)
    message = s.server.upload("boris", "general", "отчёт за неделю.bin", uploaded)
    limit = s.server.hook("special-file", {"kind": "exact-limit", "user": "boris",
                                           "room": "general", "name": "limit.bin"})["message"]
    for file_id, name, data in ((message["file"]["id"], "report.bin", uploaded),
                                (limit["file"]["id"], "limit.bin", pattern(LIMIT))):
        target = os.path.join(folder, name)
        mark, since = download(s, instance, file_id, target)
        s.page.wait_event("kalvo-download-result", lambda d: d == {}, since=mark, seconds=30)
        with open(target, "rb") as f:
            saved = f.read()
        check(saved == data, f"{name}: {len(saved)} bytes saved, {len(data)} sent, or other bytes")
        fetched = fetches(s, since, file_id)
        check([(e["status"], e["auth"]) for e in fetched] == [(200, "download")],
              f"{name}: the server saw {fetched}")
        check(not other_windows(s), f"{name}: an alert came with a good download")
        s.note(f"{name}: {len(data)} bytes saved whole")
    good = sorted(os.listdir(folder))
    check(good == ["limit.bin", "report.bin"], f"the folder holds {good}")

    for kind in ("oversized", "length-mismatch"):
        posted = s.server.hook("special-file", {"kind": kind, "user": "boris",
                                                "room": "general", "name": f"{kind}.bin"})
        file_id = posted["message"]["file"]["id"]
        target = os.path.join(folder, f"{kind}.bin")
        kept = f"was here before the {kind} download\n".encode()
        with open(target, "wb") as f:
            f.write(kept)
        before = sorted(os.listdir(folder))
        mark, since = download(s, instance, file_id, target)
        alert = wait_until(lambda: other_windows(s), 30, f"the alert for the {kind} file")
        s.x.screenshot(f"alert-{kind}")
        fetched = fetches(s, since, file_id)
        check(fetched and fetched[0]["status"] == 200, f"{kind}: the server saw {fetched}")
        with open(target, "rb") as f:
            check(f.read() == kept, f"{kind}: the file chosen was changed")
        check(sorted(os.listdir(folder)) == before,
              f"{kind}: the folder now holds {sorted(os.listdir(folder))}")
        check(not s.page.events("kalvo-download-result", since=mark),
              f"{kind}: the page was told the download succeeded")
        # The alert's one button takes Return.
        s.x.focus(alert[0])
        s.x.key("Return")
        wait_until(lambda: not other_windows(s), 10, "the alert to close")
        give_focus_back(s)
        s.note(f"{kind}: refused with an alert; the chosen file is untouched")


@scenario
def web_process_crash(s):
    """The web process killed: mev shows the connection page and checks the server at once;
    the client comes back with the session it had."""
    instance = logged_in(s)
    room = s.page.state(instance)["room"]
    # First with the server held still, so that the connection page stays until it answers.
    for held in (True, False):
        old = s.mev.web_processes()
        check(old, "no web process found")
        since = s.server.last_seq()
        mark = s.page.last_seq()
        if held:
            s.server.pause()
        for pid in old:
            os.kill(pid, signal.SIGKILL)
        killed = time.monotonic()
        killed_at = time.time()
        if held:
            wait_connection_page(s, 15, "the connection page after the crash")
            check(s.mev.web_processes(), "no new web process")
            s.server.resume()
            resumed = time.monotonic()
        else:
            # The health check runs at once, not at the next tick.
            probe = wait_until(lambda: [e for e in s.server.requests(since)
                                        if e["path"] == "/api/health"], 5, "a health probe")
            took = probe[0]["time"] - killed_at
            s.note(f"health probe {took:.2f} s after the crash")
            check(took < 1.5, f"the first health probe came {took:.2f} s after the crash")
            resumed = killed
        instance = s.page.wait_loaded(since=mark, seconds=20)
        s.note(f"the client is back {time.monotonic() - resumed:.1f} s after "
               f"{'the server resumed' if held else 'the crash'}")
        check(client_requests(s, since), "the web client was not loaded again")
        check(not set(old) & set(s.mev.web_processes()), "the old web process lives on")
        st = s.page.wait_state(instance, lambda st: st["screen"] == "chat-screen", 15,
                               "the chat with the session kept")
        check(st["room"] == room, f"the page opened {st['room']}, not {room}")
        wait_until(lambda: feed_requests(s, since, 200), 10, "the feed answering")
        check(status_line(s) == "mev · На связи", f"status line {status_line(s)!r}")
        check(not connection_page_shown(s), "the connection page is still shown")
    s.x.screenshot("client-after-crash", s.window)


SETTINGS_KEY = "mev.settings.v1"


def open_settings_from_tray(s, instance):
    mark = s.page.last_seq()
    s.tray.click("Настройки…")
    s.page.wait_event("mev-open-settings", since=mark)
    event = s.page.wait_event("mev-settings", since=mark)
    s.page.wait_state(instance, lambda st: st["settingsOpen"] and st["settingsShown"], 10,
                      "the settings screen")
    return event["detail"]


def settings_of(detail):
    return {key: value for key, value in detail.items() if key != "notificationPermission"}


@scenario
def settings_survive_restart(s):
    """A setting changed on the settings screen is stored and in force after mev starts again;
    changes that break the rules are refused and the settings in force come back."""
    instance = logged_in(s)
    shown = open_settings_from_tray(s, instance)
    check(shown["showMessagePreview"] is True, f"settings at first: {shown}")
    check(shown["notificationPermission"] == "authorized", f"permission: {shown}")

    mark = s.page.last_seq()
    click(s, instance, "#set-showMessagePreview")
    event = s.page.wait_event("mev-settings", since=mark)
    changed = settings_of(event["detail"])
    check(changed == dict(settings_of(shown), showMessagePreview=False),
          f"settings after the click: {event['detail']}")
    wait_until(lambda: (s.mev.defaults() or {}).get(SETTINGS_KEY) == changed, 5,
               "the change in the defaults file")
    mode = os.stat(s.mev.defaults_path).st_mode & 0o777
    check(mode == 0o600, f"the defaults file has mode {mode:o}")
    with open(s.mev.defaults_path, "rb") as f:
        stored_bytes = f.read()
    s.note("preview switched off on the settings screen; stored")

    broken = [
        ("volume above 1", dict(changed, volume=1.5)),
        ("unknown sound", dict(changed, sounds=dict(changed["sounds"], message="trumpet"))),
        ("flag not a boolean", dict(changed, soundsEnabled="yes")),
        ("key missing", {k: v for k, v in changed.items() if k != "backgroundEnabled"}),
    ]
    for what, settings in broken:
        mark = s.page.last_seq()
        s.page.ask(instance, "post", channel="mevNative",
                   body={"action": "setSettings", "settings": settings})
        event = s.page.wait_event("mev-settings", since=mark)
        check(settings_of(event["detail"]) == changed, f"{what}: answered {event['detail']}")
        with open(s.mev.defaults_path, "rb") as f:
            check(f.read() == stored_bytes, f"{what}: the defaults file changed")
    s.note("invalid changes refused, the settings in force sent back")

    code = quit_from_tray(s)
    check(code == 0, f"mev ended with {code}")
    s.note("mev quit from the status menu")
    check(s.mev.defaults().get(SETTINGS_KEY) == changed, "the stored settings changed at quit")

    mark = s.page.last_seq()
    since = s.server.last_seq()
    s.start_mev()
    instance = s.page.wait_loaded(since=mark, seconds=30)
    # The page kept its session; it hands it over again by itself.
    s.page.wait_state(instance, lambda st: st["screen"] == "chat-screen", 15, "the chat")
    wait_until(lambda: feed_requests(s, since, 200), 15, "mev's feed after the restart")
    shown = open_settings_from_tray(s, instance)
    check(settings_of(shown) == changed, f"settings after the restart: {shown}")
    st = s.page.state(instance)
    check(st["settings"]["showMessagePreview"] is False, "the screen shows the preview on")
    s.x.screenshot("settings-after-restart", s.window)
    s.note("the change survived the restart")

    # And it is in force: with the window closed a message is announced without its text.
    s.x.close(s.window)
    wait_until(lambda: not s.x.is_viewable(s.window), 10, "the window to hide")
    s.server.hook("post", {"user": "boris", "room": "general", "text": "секрет"})
    wait_until(lambda: s.dunst.displayed() >= 1, 15, "the notification")
    s.dunst.close_all()
    history = wait_until(lambda: s.dunst.history(), 10, "dunst's history")
    check((history[0]["summary"], history[0]["body"]) == ("mev", "Новое сообщение"),
          f"notification: {history[0]}")


def quit_from_tray(s):
    ssh = [pid for pid, _argv in s.mev.ssh_children()]
    s.tray.click("Завершить mev")
    code = s.mev.wait_exit(20)
    # mev asks its ssh client to end and does not wait for it.
    wait_until(lambda: not any(is_alive(pid) for pid in ssh), 10, "the ssh client to end")
    return code


@scenario
def screenshot(s):
    """The picture the software centres show (the AppStream screenshot): anna in a room of the
    demo's web client with the others' messages, the window as a user first sees it. Saved
    as artifacts/main-window.png, which run.py keeps in the build directory."""
    instance = start_all(s)
    room = login(s, instance, "anna")["room"]
    texts = [("boris", "Привет! Сервер снова на связи, файлы с утра в общей папке."),
             ("vera", "Спасибо, уже смотрю. Встречаемся в три?")]
    for user, text in texts:
        s.server.hook("post", {"user": user, "room": room, "text": text})
    st = s.page.wait_state(
        instance,
        lambda st: all(any(m["text"] == text for m in st["messages"]) for _u, text in texts),
        15, "the messages in the room")
    check(st["screen"] == "chat-screen", "the page left the chat")
    # Notices of the new messages fade; the picture shows the room itself.
    s.page.wait_state(instance, lambda st: not st["toasts"], 20, "the notices to go")
    s.x.move_pointer(0, 0)
    path = s.x.screenshot("main-window", s.window)
    pixels = s.x.pixels(s.window)
    check(not looks_like_connection_page(pixels), "the connection page is in the picture")
    check(pixels[:2] == s.x.geometry(s.window)[2:], f"picture of {pixels[:2]}, not the window")
    os.makedirs(os.path.join(s.work, "artifacts"), exist_ok=True)
    os.replace(path, os.path.join(s.work, "artifacts", "main-window.png"))


# First run and diagnosis

DESTINATION_KEY = "mev.ssh.destination"
PROMPT_TITLE = "Сервер mev"
PROBLEM_HOST_UNRESOLVED = "Имя сервера не найдено: проверьте адрес сервера и сеть."
PROBLEM_KEY_REFUSED = "Сервер не принял ваш ключ SSH."


def prompts(s):
    return s.x.windows(name=PROMPT_TITLE)


@scenario
def first_run(s):
    """No destination: mev asks for one at launch and runs nothing until it has one; the answer
    starts the tunnel at once, is stored, and the next launch connects without asking."""
    s.server.start()
    s.start_ssh()
    s.mev.destination = None
    s.start_mev()
    dialog = wait_until(lambda: prompts(s), 15, "the server prompt")[0]
    s.x.screenshot("server-prompt")
    check(not s.mev.ssh_children(), f"ssh runs without a destination: {s.mev.ssh_children()}")
    check(DESTINATION_KEY not in (s.mev.defaults() or {}), "a destination is stored already")
    check(not client_requests(s, 0), "the web client was asked for without a destination")

    s.x.focus(dialog)
    s.x.type(DESTINATION)
    s.x.key("Return")
    answered = time.monotonic()
    _pid, argv = s.mev.wait_ssh(5)
    took = time.monotonic() - answered
    s.note(f"destination entered; ssh started {took:.2f} s later")
    check(took < 1.5, f"ssh started {took:.2f} s after the answer")
    check(argv == TUNNEL_ARGUMENTS, f"ssh runs with {argv}")
    check(not prompts(s), "the prompt is still shown")
    instance = s.page.wait_loaded(seconds=20)
    check(s.page.state(instance)["screen"] == "login-screen", "the client shows no login form")
    check((s.mev.defaults() or {}).get(DESTINATION_KEY) == DESTINATION,
          f"the defaults file holds {s.mev.defaults()}")
    s.x.screenshot("connected", s.window)

    check(s.mev.quit() == 0, "mev did not end cleanly")
    mark = s.page.last_seq()
    since = s.server.last_seq()
    s.start_mev()
    s.page.wait_loaded(since=mark, seconds=30)
    check(client_requests(s, since), "the second run did not load the web client")
    check(not prompts(s), "the second run asked for the server again")
    check(s.mev.defaults().get(DESTINATION_KEY) == DESTINATION, "the stored destination changed")
    s.note("the second run connected without asking")


def background_rows(pixels):
    """For each row of the window, whether the connection page's background fills most of it."""
    width, height, rgb = pixels
    wanted = bytes(CONNECTION_BACKGROUND)
    return [rgb[y * width * 3:(y + 1) * width * 3].count(wanted) > width / 2
            for y in range(height)]


def menu_bar_rows(pixels):
    """How many rows at the top are not the page's: the menu bar, drawn in the theme's colours."""
    filled = background_rows(pixels)
    return next((y for y, full in enumerate(filled) if full), len(filled))


def bar_rows(pixels, below):
    """(top, bottom) of the first stretch of more than ten rows in another colour from row
    `below` on (under the menu bar): the bar above the page; None when there is none."""
    filled = background_rows(pixels) + [True]
    top = None
    for y in range(below, len(filled)):
        full = filled[y]
        if not full and top is None:
            top = y
        elif full and top is not None:
            if y - top > 10:
                return top, y
            top = None
    return None


def rows(pixels, top, bottom):
    width, _height, rgb = pixels
    return width, bottom - top, rgb[top * width * 3:bottom * width * 3]


def tooltip_problem(s):
    """The second line of the status item's tooltip (its title), or None."""
    lines = (s.tray.properties().get("Title") or "").split("\n")
    return lines[1] if len(lines) > 1 else None


def wait_problem_bar(s, page, sentence, since, seconds):
    """Waits for `sentence` in the tooltip and for the bar above the connection page, which
    stays below the bar as it was (`page`: the window's pixels before). Returns the bar's rows
    (top, bottom) and when the sentence came."""
    wait_until(lambda: tooltip_problem(s) == sentence, seconds,
               f"the tooltip to say {sentence!r}", interval=0.2)
    came = time.monotonic() - since
    menu = menu_bar_rows(page)
    check(bar_rows(page, menu) is None, "a bar above the page before the problem was named")
    bar = wait_until(lambda: bar_rows(s.x.pixels(s.window), menu), 5, "the bar above the page",
                     interval=0.2)
    shown = s.x.pixels(s.window)
    s.x.screenshot("problem-bar", s.window)
    top, bottom = bar
    s.note(f"{sentence!r} after {came:.1f} s; the bar takes rows {top} to {bottom}")
    check(bottom - top < 150, f"the bar is {bottom - top} rows high")
    below = rows(shown, bottom, shown[1])
    check(looks_like_connection_page(below), "no connection page below the bar")
    # The same page, only lower: its retry button has the same size.
    before_box = colour_box(page, CONNECTION_BUTTON)
    after_box = colour_box(below, CONNECTION_BUTTON)
    check(after_box and (after_box[2] - after_box[0], after_box[3] - after_box[1])
          == (before_box[2] - before_box[0], before_box[3] - before_box[1]),
          f"the page's button was {before_box}, is {after_box} below the bar")
    return bar, came


@scenario
def host_not_found(s):
    """A destination whose host name does not resolve: after ten seconds on the connection
    page the tooltip and a bar above the page say so."""
    s.start_ssh()
    s.mev.destination = "mevtest@nosuch.invalid"
    s.start_mev()
    started = time.monotonic()
    wait_connection_page(s, 15, "the connection page at start")
    page = s.x.pixels(s.window)
    check(tooltip_problem(s) is None, f"the tooltip names a problem at once: {tooltip_problem(s)}")
    _bar, came = wait_problem_bar(s, page, PROBLEM_HOST_UNRESOLVED, started, 15)
    check(came >= 9, f"the problem was named {came:.1f} s after the start, before the page "
          "had been up ten seconds")
    check("Could not resolve hostname nosuch.invalid" in s.mev.tunnel_log(),
          "ssh did not fail on the name")


def bar_buttons(pixels, bar):
    """The bar's buttons, left to right, as (left, right) columns. In the row where they show
    most of their faces (above their labels; a face is one colour across) each is a long
    stretch of the colour that is most common after the bar's background."""
    width, _height, rgb = pixels
    best = []
    for y in range(bar[0], bar[1]):
        line = [rgb[(y * width + x) * 3:(y * width + x) * 3 + 3] for x in range(width)]
        background = max(set(line), key=line.count)
        others = [colour for colour in line if colour != background]
        if not others:
            continue
        face = max(set(others), key=others.count)
        runs = []
        x = 0
        while x < width:
            end = x
            while end < width and line[end] == face:
                end += 1
            if end - x >= 40:
                runs.append((x, end))
            x = end + 1
        if sum(b - a for a, b in runs) > sum(b - a for a, b in best):
            best = runs
    return best


@scenario
def key_refused(s):
    """A server that refuses the key: quick failures are retried after a growing wait, at most
    eight attempts in a minute; "Повторить" on the bar tries again at once and resets the
    wait."""
    s.start_ssh()
    s.ssh.add_host_with_other_key("mev-other-key")
    s.mev.destination = "mev-other-key"
    s.start_mev()
    started = time.monotonic()
    wait_until(lambda: s.ssh.connections() >= 1, 10, "mev's first attempt at sshd",
               interval=0.05)
    attempts = [time.monotonic()]
    page = None
    while time.monotonic() - attempts[0] < 60:
        if s.ssh.connections() > len(attempts):
            attempts.append(time.monotonic())
        if page is None and connection_page_shown(s):
            page = s.x.pixels(s.window)
        time.sleep(0.05)
    gaps = [round(b - a, 1) for a, b in zip(attempts, attempts[1:])]
    s.note(f"{len(attempts)} attempts in 60 s, {gaps} s apart")
    check(3 <= len(attempts) <= 8, f"{len(attempts)} attempts in a minute")
    # Each wait doubles (the first attempt may have been seen a little late).
    check(gaps[0] >= 1 and all(b >= 1.5 * a for a, b in zip(gaps, gaps[1:])),
          f"the waits between attempts do not grow: {gaps}")
    check(page is not None, "no connection page")
    check("Permission denied" in s.mev.tunnel_log(), "ssh was not refused")
    bar, _came = wait_problem_bar(s, page, PROBLEM_KEY_REFUSED, started, 1)

    # The click must not fall close to an attempt of the back-off's own.
    due = attempts[-1] + 2 * gaps[-1]
    if due - time.monotonic() < 3:
        count = len(attempts)
        wait_until(lambda: s.ssh.connections() > count, due - time.monotonic() + 5,
                   "the back-off's next attempt", interval=0.05)
        attempts.append(time.monotonic())
    buttons = bar_buttons(s.x.pixels(s.window), bar)
    check(len(buttons) == 3, f"the bar has buttons at {buttons}")
    x, y, _width, _height = s.x.geometry(s.window)
    count = s.ssh.connections()
    clicked = time.monotonic()
    s.x.click(x + (buttons[0][0] + buttons[0][1]) // 2, y + (bar[0] + bar[1]) // 2)
    wait_until(lambda: s.ssh.connections() > count, 5, "an attempt after the click",
               interval=0.02)
    took = time.monotonic() - clicked
    s.note(f"retried {took:.2f} s after the click")
    check(took < 1.0, f"the attempt came {took:.2f} s after the click")
    # The wait starts again from its first step.
    wait_until(lambda: s.ssh.connections() > count + 1, 6, "the next attempt after the retry",
               interval=0.05)
    again = time.monotonic() - clicked
    check(again < 5, f"the next attempt came {again:.1f} s after the retry")
    s.x.screenshot("after-retry", s.window)


@scenario
def page_leaves_client(s):
    """The web client sends itself to "about:blank": the connection page comes back (it stays
    while the server is held still) and the client returns by itself."""
    instance = start_all(s)
    mark = s.page.last_seq()
    since = s.server.last_seq()
    s.page.ask(instance, "navigate", url="about:blank", delay=700)
    s.server.pause()
    try:
        wait_connection_page(s, 10, "the connection page after the page left")
    finally:
        s.server.resume()
    back = s.page.wait_loaded(since=mark, seconds=20)
    check(back != instance, "the old page answers")
    check(client_requests(s, since), "the web client was not loaded again")
    s.page.wait_state(back, lambda st: st["screen"] == "login-screen", 10, "the login form")
    check(not connection_page_shown(s), "the connection page is still shown")
    s.x.screenshot("client-back", s.window)


def accessibility_bus(s):
    """The accessibility bus of the session, which the private bus does not start by itself."""
    log = open(os.path.join(s.work, "a11y.log"), "wb")
    s.procs.start("accessibility bus", ["/usr/libexec/at-spi-bus-launcher"], stdout=log,
                  stderr=log)
    log.close()


def dialog_texts(s):
    result = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "a11y.py"), "texts",
                             str(s.mev.pid)], capture_output=True, text=True, timeout=20)
    return json.loads(result.stdout) if result.returncode == 0 else None


def notification_line(s):
    entries = s.tray.menu()
    return entries[1]["label"] if len(entries) > 1 else None


def popup_menu(s):
    """A popup of mev's that is tall enough to be a menu, not a tooltip."""
    for window in s.x.windows(pid=s.mev.pid):
        if window != s.window and s.x.geometry(window)[3] > 60:
            return window
    return None


@scenario
def linux_wording(s):
    """The texts that name the system say what a Linux desktop has: the notification line with
    and without a notification service, and the notice when a test notification cannot be
    shown."""
    accessibility_bus(s)
    s.mev.accessibility = True
    instance = start_all(s)
    wait_until(lambda: notification_line(s) == "Уведомления: Разрешены системой", 10,
               "the notification line with dunst running", interval=0.2)

    # The about box, from the first menu of the menu bar.
    x, y, _width, _height = s.x.geometry(s.window)
    s.x.click(x + 15, y + 12)
    menu = wait_until(lambda: popup_menu(s), 10, "the menu")
    s.x.screenshot("app-menu")
    box = s.x.geometry(menu)
    s.x.click(box[0] + box[2] // 2, box[1] + 15)
    wait_until(lambda: other_windows(s, [menu]), 10, "the about box")
    s.x.screenshot("about-box")
    texts = wait_until(lambda: dialog_texts(s), 10, "the about box's texts")
    s.note(f"the about box says {texts}")
    check("mev 0.2.0" in texts and any(t.endswith("завершить приложение — Ctrl+Q.")
                                       for t in texts), f"the about box says {texts}")
    check(s.mev.quit() == 0, "mev did not end cleanly")

    s.dunst.stop()
    mark = s.page.last_seq()
    s.start_mev()
    instance = s.page.wait_loaded(since=mark, seconds=30)
    wait_until(lambda: notification_line(s) == "Уведомления: Нет службы уведомлений", 10,
               "the notification line without a notification service", interval=0.2)
    mark = s.page.last_seq()
    s.page.ask(instance, "post", channel="mevNative", body={"action": "testNotification"})
    event = s.page.wait_event("mev-native-event", since=mark)
    check(event["detail"] == {
        "event": "error", "title": "Разрешите уведомления",
        "body": "На рабочем столе не работает служба уведомлений, поэтому mev не может их "
                "показать."}, f"page notice: {event['detail']}")


# Resumes, network changes and bursts of messages

def connection_processes(s):
    """The sshd processes that serve the one connection sshd has (all below its listener)."""
    return [pid for pid in descendants_of(s.ssh.box.proc.pid) if is_alive(pid)]


class Silenced:
    """sshd's side of mev's connection held still (SIGSTOP): the client's connection is dead
    without knowing it, as after a suspend or a change of network. Resumed and ended at the
    end, by their ids."""

    def __init__(self, s):
        self.pids = connection_processes(s)
        check(self.pids, "sshd serves no connection")
        for pid in self.pids:
            os.kill(pid, signal.SIGSTOP)

    def end(self):
        for pid in self.pids:
            for sig in (signal.SIGCONT, signal.SIGTERM):
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass


def hidden_and_logged_in(s):
    instance = logged_in(s)
    s.x.close(s.window)
    wait_until(lambda: not s.x.is_viewable(s.window), 10, "the window to hide")
    return instance


def server_events(s, after):
    """The feed from `after` as the server has it, read as another user: [(name, text)]."""
    token = s.server.login("vera")
    events = []
    try:
        while True:
            page = s.server.call("GET", f"/api/activity?after={after}", None,
                                 {"Authorization": f"Bearer {token}"})
            events += [(e["name"], e["text"]) for e in page["events"]]
            after = page["cursor"]
            if not page["has_more"]:
                return events, after
    finally:
        s.server.call("POST", "/api/logout", None, {"Authorization": f"Bearer {token}"})


def comes_back_once(s, make_silent, reconnect):
    """mev's connection made silent (`make_silent()`), a message posted and `reconnect()`
    (which returns its time): a new ssh client within 1 s, the feed through it and the message
    notified within 3 s each; what the server holds is notified, once. Returns the clients
    watcher, still running, and when the reconnect came."""
    notify = NotifyCalls()
    old_pid, _argv = s.mev.wait_ssh(10)
    clients = SshClients(s.mev.pid, SSH)
    _none, cursor = server_events(s, 0)
    silenced = None
    try:
        make_silent()
        silenced = Silenced(s)
        s.note(f"sshd's processes {silenced.pids} held still")
        # Longer than the feed's period: a poll is on its way into the silence.
        time.sleep(3.2)
        since = s.server.last_seq()
        s.server.hook("post", {"user": "boris", "room": MESSAGE_ROOM,
                               "text": "Пока ты спал: сервер обновлён."})
        check(not notify.since(), f"notifications before the reconnect: {notify.since()}")
        at = reconnect()
        at_wall = time.time() - (time.monotonic() - at)

        started = wait_until(lambda: clients.started_after(at), 3, "a new ssh client",
                             interval=0.02)[0]
        s.note(f"ssh {started[1]} started {started[0] - at:.2f} s after the signal")
        check(started[0] - at < 1.0, f"the new ssh client came {started[0] - at:.2f} s after")
        check(not is_alive(old_pid), f"the old ssh client {old_pid} still runs")
        feed = wait_until(lambda: feed_requests(s, since, 200), 5, "a feed answer")[0]
        s.note(f"feed answered {feed['time'] - at_wall:.2f} s after the signal")
        check(feed["time"] - at_wall < 3.0,
              f"the feed answered {feed['time'] - at_wall:.2f} s after the signal")
        shown = wait_until(lambda: notify.since(at), 5, "the notification")[0]
        s.note(f"notified {shown[0] - at:.2f} s after the signal")
        check(shown[0] - at < 3.0, f"notified {shown[0] - at:.2f} s after the signal")

        # Two more feed answers: whatever was to come twice has come by then.
        for _ in range(2):
            last = s.server.last_seq()
            wait_until(lambda: feed_requests(s, last, 200), 10, "the next feed answer")
        held, _cursor = server_events(s, cursor)
        calls = [(summary, body) for _t, _r, summary, body in notify.since()]
        check(len(held) == 1 and calls == held, f"Notify calls {calls}, the server holds {held}")
        wait_status(s, "mev · На связи · новых: 1")
        check(s.dunst.displayed() == 1, f"{s.dunst.displayed()} notifications shown")
        check(len(s.mev.ssh_children()) == 1, f"ssh clients: {s.mev.ssh_children()}")
        return clients, at
    except BaseException:
        clients.stop()
        raise
    finally:
        notify.close()
        if silenced:
            silenced.end()


def with_system_bus(s):
    bus = SystemBus(s.procs, s.work)
    s.mev.system_bus = bus.start()
    return bus


@scenario
def resume(s):
    """logind announces a resume: mev replaces its ssh client at once (sshd's side of the old
    connection is held still, as a suspend leaves it), polls the feed through the new one as
    soon as it answers, and the message posted meanwhile is notified once."""
    bus = with_system_bus(s)
    logind = Logind(bus.address)
    try:
        hidden_and_logged_in(s)
        clients, at = comes_back_once(s, lambda: logind.prepare_for_sleep(True),
                                      lambda: logind.prepare_for_sleep(False))
        time.sleep(2)
        clients.stop()
        check(len(clients.started_after(at)) == 1,
              f"ssh clients started: {clients.started_after(at)}")
    finally:
        logind.close()


@scenario
def network_change(s):
    """Ten changes of the network in a burst (routes added and removed in the scenario's own
    network namespace): one new ssh client, no more; the feed and the message posted meanwhile
    come through it, once."""
    network = Network(s.work)
    check(network.available(), "run.py offers no network changes")
    # No NetworkManager there: GLib watches the routes itself (netlink).
    with_system_bus(s)
    hidden_and_logged_in(s)
    connections = s.ssh.connections()
    times = []

    def burst():
        times.extend(network.burst(10, 0.1))
        s.note(f"ten route changes in {times[-1] - times[0]:.2f} s")
        return times[-1]
    clients, _at = comes_back_once(s, lambda: None, burst)
    try:
        # GLib reads all routes again a second or two after the last change.
        time.sleep(4)
    finally:
        clients.stop()
    started = clients.started_after(times[0])
    s.note(f"ssh clients started after the burst began: {started}")
    check(len(started) == 1, f"{len(started)} ssh clients after ten changes: {started}")
    check(s.ssh.connections() == connections + 1,
          f"sshd saw {s.ssh.connections() - connections} connections")
    check(len(s.mev.ssh_children()) == 1, f"ssh clients: {s.mev.ssh_children()}")


ROOMS = [("general", "# Общий"), ("work", "# Работа"), ("coffee", "# Кофе-брейк"),
         ("release", "# Релиз"), ("support", "# Поддержка")]


@scenario
def grouped_notifications(s):
    """200 messages in five rooms, by two users, with the window closed: one notification per
    room on screen, at most one Notify call per room for each feed page, every message counted;
    each room's notification opens that room."""
    s.server.start()
    for room, title in ROOMS[3:]:
        s.server.hook("room", {"id": room, "name": title[2:]})
    s.start_ssh()
    s.start_mev()
    instance = s.page.wait_loaded(seconds=30)
    login(s, instance, "anna")
    wait_until(lambda: feed_requests(s, 0, 200), 15, "mev's first feed answer")
    wait_status(s, "mev · На связи")
    s.x.close(s.window)
    wait_until(lambda: not s.x.is_viewable(s.window), 10, "the window to hide")

    notify = NotifyCalls()
    try:
        since = s.server.last_seq()
        newest = {}
        started = time.monotonic()
        for n in range(200):
            room = ROOMS[n % 5][0]
            user = ("boris", "vera")[n // 5 % 2]
            text = f"Сообщение {n + 1} в {room}"
            s.server.hook("post", {"user": user, "room": room, "text": text})
            newest[room] = ({"boris": "Борис", "vera": "Вера"}[user], text)
        s.note(f"200 messages posted in {time.monotonic() - started:.1f} s")
        wait_status(s, "mev · На связи · новых: 200", 30)
        # The next answer is empty: everything has been read.
        last = s.server.last_seq()
        wait_until(lambda: feed_requests(s, last, 200), 10, "the next feed answer")
        pages = len(feed_requests(s, since, 200))
        calls = notify.since()
    finally:
        notify.close()
    s.x.screenshot("grouped-notifications")
    s.note(f"{len(calls)} Notify calls for {pages} feed answers")
    check(status_line(s) == "mev · На связи · новых: 200", f"status line {status_line(s)!r}")
    check(s.dunst.displayed() == 5, f"{s.dunst.displayed()} notifications on screen")
    check(int(s.dunst.ctl("count", "waiting").strip()) == 0, "notifications wait to be shown")
    last_call = {body.rsplit(" ", 1)[-1]: (summary, body) for _t, _r, summary, body in calls}
    check(last_call == newest, f"the rooms' last notifications: {last_call}")
    check(len(calls) <= 5 * pages, f"{len(calls)} Notify calls for {pages} feed answers")
    # Each room's later calls replace what the first put on screen.
    first_calls = [c for c in calls if c[1] == 0]
    check(len(first_calls) == 5, f"{len(first_calls)} calls replaced nothing")

    opened = []
    for left in range(5, 0, -1):
        check(s.dunst.displayed() == left, f"{s.dunst.displayed()} on screen, not {left}")
        mark = s.page.last_seq()
        s.dunst.action(0)
        event = s.page.wait_event("mev-open-room", since=mark)
        room = event["detail"]["roomId"]
        st = s.page.wait_state(instance, lambda st: st["room"] == room, 10,
                               f"the page to open {room}")
        check(st["roomTitle"] == dict(ROOMS)[room], f"{room}: room title {st['roomTitle']!r}")
        check(any(m["text"] == newest[room][1] for m in st["messages"]),
              f"{room}: its newest message is not in the room")
        opened.append(room)
        wait_until(lambda: s.dunst.displayed() == left - 1, 10, "the clicked notification to go")
    s.note(f"opened {opened}")
    check(sorted(opened) == sorted(room for room, _t in ROOMS), f"opened {opened}")
    check(s.x.is_viewable(s.window), "the window is not shown")


# Another user's program on the tunnel's port

class Rival:
    """rival.py, run by run.py as the user "mevrival": steered through the control file, seen
    through its log (see rival.py)."""

    def __init__(self, s):
        self.control = os.path.join(s.work, "rival-control")
        self.log_path = os.path.join(s.work, "rival", "log")

    def command(self, **command):
        tmp = self.control + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(command, f)
        os.replace(tmp, self.control)

    def log(self, since=0.0):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                entries = [json.loads(line) for line in f if line.endswith("\n")]
        except OSError:
            return []
        return [e for e in entries if e["t"] >= since]

    def pid(self):
        started = [e for e in self.log() if e["event"] == "started"]
        return started[0]["pid"] if started else None

    def bound(self, since):
        found = [e for e in self.log(since) if e["event"] == "bound"]
        return found[0]["t"] if found else None

    def connections(self, since=0.0, until=float("inf")):
        """What each connection accepted in [since, until) sent: [(accepted, bytes)]; one still
        open counts with its request head."""
        entries = self.log(since)
        sent = {}
        for e in entries:
            if e["event"] == "connection" and e["t"] < until:
                sent[e["id"]] = (e["t"], "")
            elif e["event"] in ("request", "closed") and e["id"] in sent:
                data = e["head"] if e["event"] == "request" else e["data"]
                if len(data) >= len(sent[e["id"]][1]):
                    sent[e["id"]] = (sent[e["id"]][0], data)
        return sorted(sent.values())


PROBLEM_PORT_TAKEN = "Порт 18787 занят чужой программой: mev ждёт, пока она его освободит."
# Every address whose listener would take connections to 127.0.0.1 (an IPv6 one dual-stack).
SQUAT_ADDRESSES = ["127.0.0.1", "::", "::ffff:0.0.0.0"]
SQUAT_ROUNDS = 20


def top_bands(pixels):
    """Above the connection page's background, the stretches of rows of one main colour
    taller than ten rows: [(top, bottom)]."""
    width, _height, rgb = pixels
    bands = []
    start, colour = 0, None
    for y in range(menu_bar_rows(pixels) + 1):
        row = rgb[y * width * 3:(y + 1) * width * 3]
        main = max(set(row[x:x + 3] for x in range(0, len(row), 3 * 16)),
                   key=lambda c: row.count(c)) if y < menu_bar_rows(pixels) else None
        if main != colour:
            if colour is not None and y - start > 10:
                bands.append((start, y))
            start, colour = y, main
    return bands


def check_rival_got_nothing(rival, since=0.0):
    bound = [e for e in rival.log(since) if e["event"] == "bound"]
    check(not bound, f"the rival bound {[e['address'] for e in bound]}")
    connections = rival.connections(since)
    check(not connections, f"the rival was connected to: {connections[:3]}")


@scenario
def port_squatter(s):
    """Another user's program tries every 10 ms to listen where connections to 127.0.0.1:18787
    would reach it, while mev's ssh client is killed again and again and F5 reloads the page
    in the gap: mev holds the port all along, so the program never binds and is sent nothing,
    and the web client comes back each time."""
    rival = Rival(s)
    instance = logged_in(s)
    rival.command(hunt=1, addresses=SQUAT_ADDRESSES)
    started = time.monotonic()
    pid, _argv = s.mev.wait_ssh(10)
    for round_ in range(SQUAT_ROUNDS):
        mark = s.page.last_seq()
        os.kill(pid, signal.SIGKILL)
        reload_page(s)
        pid, _argv = s.mev.wait_ssh(10, other_than=pid)
        s.page.wait_loaded(since=mark, seconds=30)
        check_rival_got_nothing(rival, started)
        s.note(f"round {round_ + 1}: ssh {pid}; the rival has nothing")
    back = s.page.wait_loaded(since=0, seconds=5)
    check(back != instance, "the page was never reloaded")
    s.page.wait_state(back, lambda st: st["screen"] == "chat-screen", 15,
                      "the chat with anna's session")
    since = s.server.last_seq()
    feed = wait_until(lambda: feed_requests(s, since, 200), 15, "a feed answer at the end")
    check(all(e["auth"] == "session:anna" for e in feed), f"feed requests: {feed}")
    check_rival_got_nothing(rival, started)


@scenario
def port_other_user_client(s):
    """Another user's program connects to the tunnel's port while the tunnel runs: mev closes
    the connection unread, and the server never sees the request."""
    rival = Rival(s)
    logged_in(s)
    for round_ in (1, 2):
        since = s.server.last_seq()
        asked = time.monotonic()
        rival.command(connect=round_)
        result = wait_until(lambda: next((e for e in rival.log(asked) if e["event"] == "client"
                                          and e["round"] == round_), None),
                            15, "the rival's request")
        s.note(f"the rival's client, round {round_}: {json.dumps(result)}")
        check(result["connected"], "the rival could not connect at all")
        check(result["closed"], "the connection was left open")
        check(result["received"] == "", f"the rival received {result['received'][:200]!r}")
        time.sleep(1)
        seen = [e for e in s.server.requests(since) if "rival" in e["path"]]
        check(not seen, f"the server saw the rival's request: {seen}")
    wait_status(s, "mev · На связи")


@scenario
def port_taken_at_launch(s):
    """Another user's program holds 127.0.0.1:18787 when mev starts: nothing is loaded from it
    and nothing is sent to it, the bar above the connection page and the tooltip say the port
    is taken; once it lets go, mev takes the port and the web client loads."""
    rival = Rival(s)
    s.server.start()
    s.start_ssh()
    rival.command(hunt=1)
    held = wait_until(lambda: rival.bound(0), 10, "the rival to hold the port")
    s.start_mev()
    started = time.monotonic()
    wait_connection_page(s, 15, "the connection page at start")
    wait_until(lambda: tooltip_problem(s) == PROBLEM_PORT_TAKEN, 10,
               f"the tooltip to say {PROBLEM_PORT_TAKEN!r}", interval=0.2)
    s.note(f"the tooltip names the taken port {time.monotonic() - started:.1f} s after the start")
    # The bar is there from the start, so there is no picture without it to compare with: above
    # the page there are the menu bar and, in a colour of its own, the bar.
    bands = wait_until(lambda: len(top_bands(s.x.pixels(s.window))) >= 2 and
                       top_bands(s.x.pixels(s.window)), 5, "the bar above the page",
                       interval=0.2)
    s.x.screenshot("port-taken", s.window)
    s.note(f"above the page: {bands}")
    time.sleep(4)
    check(connection_page_shown(s), "the connection page went away")
    check(not rival.connections(held), f"mev connected to the rival: {rival.connections(held)}")
    check(not client_requests(s, 0), "the web client was loaded while the port was taken")

    rival.command(hunt=1, release=1)
    released = wait_until(
        lambda: next((e["t"] for e in rival.log(held) if e["event"] == "released"), None),
        5, "the rival to let go", interval=0.05)
    s.page.wait_loaded(seconds=30)
    s.note(f"the rival let go; the client loaded {time.monotonic() - released:.1f} s later")
    wait_until(lambda: tooltip_problem(s) is None, 10, "the tooltip to name no problem")
    check(not rival.connections(held), "mev connected to the rival")


OUTAGE_SECONDS = 60


@scenario
def port_squatter_in_outage(s):
    """The SSH server is gone for a minute while another user's program tries all along to
    listen where connections to 127.0.0.1:18787 would reach it: nothing reaches the program,
    and the web client comes back with the server."""
    rival = Rival(s)
    logged_in(s)
    rival.command(hunt=1, addresses=SQUAT_ADDRESSES)
    started = time.monotonic()
    s.ssh.stop()
    for pid, _argv in s.mev.ssh_children():
        os.kill(pid, signal.SIGKILL)
    mark = s.page.last_seq()
    wait_connection_page(s, 40, "the connection page in the outage")
    deadline = started + OUTAGE_SECONDS
    while time.monotonic() < deadline:
        check_rival_got_nothing(rival, started)
        time.sleep(1)
    s.ssh.start()
    s.page.wait_loaded(since=mark, seconds=90)
    s.note(f"the client back {time.monotonic() - deadline:.1f} s after the server")
    check_rival_got_nothing(rival, started)
