# SPDX-License-Identifier: GPL-3.0-or-later
"""The end-to-end scenarios of mev, one function each, run by session.py."""

import html
import json
import os
import pathlib
import select
import signal
import subprocess
import time

from desktop import CONNECTION_BACKGROUND, CONNECTION_BUTTON, FileManager, Handlers, \
    SoundServer, colour_box, looks_like_connection_page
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
    """The ssh client killed: mev starts a new one with the same 21 arguments at its next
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


# The status item as a real desktop's panel draws it

ITEM_GREEN = (0x14, 0x69, 0x57)
BADGE_RED = (0xD9, 0x30, 0x25)
# The panel's strip, left half: the notification area is its one plugin, on the left; dunst's
# notifications show on the right.
STRIP = (700, 48)


def in_panel(function):
    """The scenario's tray host is xfce4-panel's notification area, not tray.py."""
    function.in_panel = True
    return function


def item_box(strip):
    """Where the item's green square is in the strip (its pixels of exactly that green, the
    square's inside), widened by the edges the panel blends; None while nothing is drawn."""
    box = colour_box(strip, ITEM_GREEN)
    if box is None:
        return None
    width, height, _rgb = strip
    left, top, right, bottom = box
    return max(left - 3, 0), max(top - 3, 0), min(right + 3, width - 1), min(bottom + 3, height - 1)


def crop(strip, box):
    width, _height, rgb = strip
    left, top, right, bottom = box
    return b"".join(rgb[(y * width + left) * 3:(y * width + right + 1) * 3]
                    for y in range(top, bottom + 1))


def has_badge(picture):
    """Whether the count's red is drawn (near that red, as scaling blends its edges)."""
    return any(all(abs(picture[i + c] - BADGE_RED[c]) < 40 for c in range(3))
               for i in range(0, len(picture) - 2, 3))


def drawn_item(s, box, badge, what, seconds=15):
    """The item's picture in the panel once it has settled (the same in two shots in a row)
    and shows a count or not, as `badge` says."""
    s.x.keep_pointer_off(*STRIP)
    last = {}

    def settled():
        picture = crop(s.x.screen_pixels(*STRIP), box)
        same = picture == last.get("picture")
        last["picture"] = picture
        return same and has_badge(picture) == badge
    try:
        wait_until(settled, seconds, what, interval=0.7)
    except TimeoutError as e:
        raise TimeoutError(f"{e}; a count drawn: {has_badge(last.get('picture', b''))}") \
            from None
    s.x.screenshot(what.replace(" ", "-"))
    s.note(f"drawn: {what}")
    return last["picture"]


def wait_item_box(s, what):
    s.x.keep_pointer_off(*STRIP)
    return wait_until(lambda: item_box(s.x.screen_pixels(*STRIP)), 30, what, interval=0.3)


def post_unread(s, count, unread):
    for n in range(count):
        s.server.hook("post", {"user": "boris", "room": MESSAGE_ROOM,
                               "text": f"Сообщение {n + 1} из {count}"})
    wait_status(s, f"mev · На связи · новых: {unread}", 20)
    s.note(f"{unread} unread")


def read_in_room(s, instance):
    """The room opened from the notification, and the window closed again."""
    s.dunst.action(0)
    wait_until(lambda: s.x.is_viewable(s.window), 10, "the window to come back")
    s.page.wait_state(instance, lambda st: st["room"] == MESSAGE_ROOM, 10,
                      "the page to open the room")
    wait_status(s, "mev · На связи")
    s.dunst.close_all()
    s.x.close(s.window)
    wait_until(lambda: not s.x.is_viewable(s.window), 10, "the window to hide")


@scenario
@in_panel
def tray_count_in_panel(s):
    """mev's status item in xfce4-panel: messages of another user while the window is closed
    draw their count into the icon; opening their room brings back the plain picture; each count
    is drawn the same each time, and as the status item by itself draws it."""
    instance = logged_in(s)
    s.x.close(s.window)
    wait_until(lambda: not s.x.is_viewable(s.window), 10, "the window to hide")
    box = wait_item_box(s, "the panel to draw mev's item")
    s.note(f"the panel draws mev's item at {box}")
    pictures = {"zero": drawn_item(s, box, False, "no unread")}

    post_unread(s, 3, 3)
    pictures["three"] = drawn_item(s, box, True, "3 unread")
    read_in_room(s, instance)
    check(drawn_item(s, box, False, "read") == pictures["zero"],
          "read: the plain picture is not back")
    post_unread(s, 5, 5)
    pictures["five"] = drawn_item(s, box, True, "5 unread")
    check(pictures["five"] != pictures["three"], "5 unread: drawn as 3 were")
    read_in_room(s, instance)
    post_unread(s, 3, 3)
    check(drawn_item(s, box, True, "3 unread again") == pictures["three"],
          "3 unread again: not the picture of 3")
    s.note("0, 3, 0, 5, 3 unread drawn; the same count, the same picture")

    quit_from_tray(s)
    wait_until(lambda: not item_box(s.x.screen_pixels(*STRIP)), 15,
               "mev's item to leave the panel")
    # The item by itself, at each count, in the same panel.
    tool = os.path.join(s.build_dir, "tests", "gui", "mev_tray_picture")
    alone_box = None
    for count, name in ((0, "zero"), (3, "three"), (5, "five")):
        log = open(os.path.join(s.work, f"tray-picture-{count}.log"), "wb")
        proc = s.procs.start(f"tray picture {count}", [tool, str(count)], stdout=log,
                             stderr=log)
        log.close()
        if alone_box is None:
            alone_box = wait_item_box(s, "the panel to draw the item by itself")
            check(alone_box == box, f"the item by itself is drawn at {alone_box}, mev's at {box}")
        else:
            wait_item_box(s, f"the panel to draw the item by itself at {count}")
        s.note(f"the item by itself at {count} is in the panel")
        alone = drawn_item(s, box, count > 0, f"the item by itself at {count}")
        check(alone == pictures[name], f"{count} unread: mev's item is not drawn as the item "
              "by itself")
        s.procs.forget(proc)
        proc.terminate()
        proc.wait(timeout=10)
        wait_until(lambda: not item_box(s.x.screen_pixels(*STRIP)), 15,
                   "the item by itself to leave the panel")
    s.note("mev's pictures of 0, 3 and 5 are the item's own")


def quiet_line(seconds_from_now):
    """The notification line while "Не беспокоить" lasts until that many seconds from now (mev
    and the test share the clock and the time zone)."""
    now = time.time()
    end = time.localtime(now + seconds_from_now)
    tomorrow = "завтра, " if end.tm_yday != time.localtime(now).tm_yday else ""
    return f"Уведомления: Не беспокоить до {tomorrow}" + time.strftime("%H:%M", end)


@scenario
def do_not_disturb(s):
    """"Не беспокоить" → "На 1 час" from the status menu: messages of another user while the
    window is closed are counted, but neither notified nor sounded, and the notification line
    says until when; "Выключить" ends it, and the next message is notified and sounded again."""
    sounds = SoundServer(s.procs, s.work)
    sounds.start()
    notify = NotifyCalls()
    logged_in(s)
    s.x.close(s.window)
    wait_until(lambda: not s.x.is_viewable(s.window), 10, "the window to hide")
    allowed = notification_line(s)
    check(allowed == "Уведомления: Разрешены системой", f"the notification line: {allowed!r}")

    before = quiet_line(3600)
    s.tray.click("Не беспокоить", "На 1 час")
    after = quiet_line(3600)
    line = wait_until(lambda: notification_line(s) in (before, after) and notification_line(s),
                      10, f"the notification line {after!r}")
    s.note(f"quiet for an hour: {line!r}")
    mark = time.monotonic()
    heard = sounds.position()
    for n in range(2):
        s.server.hook("post", {"user": "boris", "room": MESSAGE_ROOM,
                               "text": f"Пока тихо, {n + 1}"})
    wait_status(s, "mev · На связи · новых: 2", 20)
    # A sound would have begun with the feed's answer, a notification with it too.
    time.sleep(2)
    check(not notify.since(mark), f"notified while quiet: {notify.since(mark)}")
    check(s.dunst.displayed() == 0, f"dunst shows {s.dunst.displayed()} notifications")
    check(not sounds.heard_since(heard), "a sound was played while quiet")
    check(notification_line(s) == line, f"the notification line: {notification_line(s)!r}")
    s.note("two messages counted, neither notified nor sounded")

    s.tray.click("Не беспокоить", "Выключить")
    wait_until(lambda: notification_line(s) == allowed, 10, f"the notification line {allowed!r}")
    mark = time.monotonic()
    heard = sounds.position()
    s.server.hook("post", {"user": "boris", "room": MESSAGE_ROOM, "text": "Снова слышно"})
    wait_status(s, "mev · На связи · новых: 3", 20)
    shown = wait_until(lambda: notify.since(mark), 10, "the notification after the quiet")
    check([(summary, body) for _t, _r, summary, body in shown] == [("Борис", "Снова слышно")],
          f"notified {shown}")
    wait_until(lambda: s.dunst.displayed() == 1, 10, "dunst to show the notification")
    wait_until(lambda: sounds.heard_since(heard), 10, "the message's sound")
    s.note("quiet off: the next message is notified and sounded")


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



# Dialogs, read and answered through the accessibility bus

class Accessibility:
    """mev's dialogs read and answered through the session's accessibility bus, which the
    private bus does not start by itself: one a11y.py for the whole scenario, started before
    mev (see a11y.py for why)."""

    def __init__(self, s):
        log = open(os.path.join(s.work, "a11y.log"), "ab")
        s.procs.start("accessibility bus", ["/usr/libexec/at-spi-bus-launcher"], stdout=log,
                      stderr=log)
        self.proc = s.procs.start(
            "accessibility reader", ["/usr/bin/python3", os.path.join(HERE, "a11y.py"), "serve"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
            env=dict(os.environ, ATSPI_NO_CACHE="1"))
        log.close()
        s.mev.accessibility = True

    def ask(self, pid, command, *args, seconds=20):
        self.proc.stdin.write((json.dumps([command, pid, *args], ensure_ascii=False) + "\n")
                              .encode())
        self.proc.stdin.flush()
        ready, _w, _x = select.select([self.proc.stdout], [], [], seconds)
        line = self.proc.stdout.readline() if ready else b""
        if not line:
            raise RuntimeError(f"a11y.py did not answer {command} within {seconds} s"
                               if not ready else "a11y.py ended; see a11y.log")
        return json.loads(line)


def accessible(s):
    """The scenario's Accessibility; made before mev starts."""
    if getattr(s, "accessibility", None) is None:
        s.accessibility = Accessibility(s)
    return s.accessibility


def accessibility_bus(s):
    """The scenario's accessibility bus and reader, started before mev (as accessible())."""
    accessible(s)


def a11y(s, command, *args):
    """a11y.py's answer about mev's dialogs (see a11y.py); None when it found no such dialog,
    field or button."""
    reply = accessible(s).ask(s.mev.pid, command, *args)
    if reply["status"] == 3:
        return None
    if reply["status"] != 0:
        raise RuntimeError(f"a11y.py {command} failed: {reply['answer']}")
    return reply["answer"]


def dialog_texts(s):
    return a11y(s, "texts")


def wait_dialog(s, title, what, seconds=10):
    """What the dialog titled `title` ("*": mev's newest alert) holds, once the accessibility
    bus shows it."""
    return wait_until(lambda: a11y(s, "dialog", title), seconds, f"{what} on the accessibility bus")


def fill_dialog(s, title, text, seconds=10):
    """Puts `text` into the dialog's text field through the accessibility bus and waits until
    the field holds exactly that, which no popup or focus can then change."""
    wait_dialog(s, title, f"the dialog {title!r}", seconds)
    a11y(s, "set-text", title, text)
    wait_field(s, title, text, seconds)


def wait_field(s, title, text, seconds=10):
    """Waits until the dialog's one text field holds exactly `text`; says what it holds when
    it does not."""
    last = {}

    def holds():
        last["dialog"] = a11y(s, "dialog", title)
        shown = (last["dialog"] or {}).get("fields", [])
        return len(shown) == 1 and shown[0]["text"] == text
    try:
        wait_until(holds, seconds, f"the dialog {title!r} to hold {text!r}", interval=0.2)
    except TimeoutError as e:
        raise TimeoutError(f"{e}; it holds {json.dumps(last.get('dialog'), ensure_ascii=False)}") \
            from None


def press_button(s, title, button):
    """Presses the dialog's button through the accessibility bus; names what the dialog held
    when there is no such button."""
    if a11y(s, "press", title, button) is None:
        raise Failure(f"no button {button!r} in the dialog {title!r}; it holds "
                      f"{json.dumps(a11y(s, 'dialog', title), ensure_ascii=False)}")


def wait_dialog_gone(s, title, seconds, what):
    try:
        wait_until(lambda: not s.x.windows(name=title), seconds, what)
    except TimeoutError as e:
        raise TimeoutError(f"{e}; it holds "
                           f"{json.dumps(a11y(s, 'dialog', title), ensure_ascii=False)}") from None



SAVE_TITLE = "Сохранить файл из mev"
LIMIT = 20 * 1024 * 1024
CORRUPT_FILE_TEXT = "Файл повреждён или получен не полностью."


def other_windows(s, known=()):
    """mev's visible windows besides the main window and `known`."""
    return [w for w in s.x.windows(pid=s.mev.pid) if w != s.window and w not in known]


def give_focus_back(s):
    # What a window manager does when a dialog goes away.
    s.x.focus(s.window)


def save_through_dialog(s, path, replacing):
    """Answers mev's save dialog with `path`, put into its name field through the
    accessibility bus and checked there before the dialog's "Save" is pressed: typed, the path
    opens the field's completion, whose popup takes the Return meant for the dialog."""
    dialogs = wait_until(lambda: s.x.windows(name=SAVE_TITLE), 15, "the save dialog")
    fill_dialog(s, SAVE_TITLE, path)
    s.x.screenshot("save-dialog")
    press_button(s, SAVE_TITLE, "Save")
    if replacing:
        wait_until(lambda: other_windows(s, dialogs), 10, "the question to replace")
        s.x.screenshot("replace-question")
        question = wait_dialog(s, "*", "the question to replace")
        name = os.path.basename(path)
        check(any(name in text and "already exists" in text for text in question["labels"]),
              f"the question to replace {name} says {question['labels']}")
        press_button(s, "*", "Replace")
    wait_dialog_gone(s, SAVE_TITLE, 10, "the save dialog to close")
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


def saved_file_actions(s, notify, asked, target, handlers, file_manager):
    """The notification of a good save names the file; its "Показать в папке" shows the file in
    the file manager, or without one on the bus opens the folder; its "Открыть" opens the
    file."""
    name = os.path.basename(target)
    opened_before = len(handlers.opened())
    shown = wait_until(lambda: [(summary, body) for _t, _r, summary, body in notify.since(asked)],
                       10, f"{name}: the notification of the save")
    check(shown == [("Файл сохранён", name)], f"{name}: notified {shown}")
    wait_until(lambda: s.dunst.displayed() == 1, 10, f"{name}: dunst to show the notification")
    menu = s.dunst.context_action("show-in-folder")
    labels = sorted(line.split(" (")[0] for line in menu)
    check(labels == ["#Открыть", "#Открыть", "#Показать в папке"],
          f"{name}: the notification's actions: {menu}")
    uri = pathlib.Path(target).as_uri()
    folder = os.path.dirname(target)
    if file_manager.running():
        calls = wait_until(file_manager.calls, 10, f"{name}: the file manager to be asked")
        check([(c["method"], c["uris"]) for c in calls] == [("ShowItems", [uri])],
              f"{name}: the file manager was asked {calls}")
        time.sleep(1)
        check(handlers.opened()[opened_before:] == [],
              f"{name}: opened besides: {handlers.opened()[opened_before:]}")
        s.note(f"{name}: shown in the file manager")
    else:
        opened = wait_until(lambda: handlers.opened()[opened_before:], 10,
                            f"{name}: the folder to open")
        # GLib hands a local file to the handler's %u as its path.
        check(opened == [("folder", folder)],
              f"{name}: without a file manager {opened} was opened")
        s.note(f"{name}: without a file manager its folder was opened")
    before = len(handlers.opened())
    asked_manager = len(file_manager.calls())
    s.dunst.context_action("open")
    opened = wait_until(lambda: handlers.opened()[before:], 10, f"{name}: the file to open")
    check(opened == [("file", target)], f"{name}: \"Открыть\" opened {opened}")
    check(file_manager.calls()[asked_manager:] == [],
          f"{name}: \"Открыть\" asked the file manager {file_manager.calls()[asked_manager:]}")


@scenario
def downloads(s):
    """A file saved through the save dialog lands whole (also one of exactly 20 MiB); one over
    20 MiB and one whose length is wrong are refused with an alert, and the file chosen for them
    is left as it was."""
    accessible(s)
    handlers = Handlers(s.work, s.mev.data_home, s.mev.config,
                        {"folder": ["inode/directory"], "file": ["application/octet-stream"]})
    file_manager = FileManager(s.procs, s.work)
    notify = NotifyCalls()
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
        # The first file is shown in its folder by the file manager; for the second there is
        # none on the bus.
        if name == "report.bin":
            file_manager.start()
        else:
            file_manager.stop()
        s.dunst.close_all()
        asked = time.monotonic()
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
        saved_file_actions(s, notify, asked, target, handlers, file_manager)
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
        wait_until(lambda: other_windows(s), 30, f"the alert for the {kind} file")
        s.x.screenshot(f"alert-{kind}")
        # The server logs a request once it has answered it, which may be after mev's alert.
        fetched = wait_until(lambda: fetches(s, since, file_id), 10,
                             f"the server to log the fetch of the {kind} file")
        check(fetched and fetched[0]["status"] == 200, f"{kind}: the server saw {fetched}")
        with open(target, "rb") as f:
            check(f.read() == kept, f"{kind}: the file chosen was changed")
        check(sorted(os.listdir(folder)) == before,
              f"{kind}: the folder now holds {sorted(os.listdir(folder))}")
        check(not s.page.events("kalvo-download-result", since=mark),
              f"{kind}: the page was told the download succeeded")
        said = wait_dialog(s, "*", f"the alert for the {kind} file")
        check(CORRUPT_FILE_TEXT in said["labels"], f"{kind}: the alert says {said['labels']}")
        press_button(s, "*", "OK")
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
PROBLEM_HOST_UNRESOLVED = "Имя сервера nosuch.invalid не найдено: проверьте адрес сервера и сеть."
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
    accessible(s)
    s.start_mev()
    dialog = wait_until(lambda: prompts(s), 15, "the server prompt")[0]
    s.x.screenshot("server-prompt")
    check(not s.mev.ssh_children(), f"ssh runs without a destination: {s.mev.ssh_children()}")
    check(DESTINATION_KEY not in (s.mev.defaults() or {}), "a destination is stored already")
    check(not client_requests(s, 0), "the web client was asked for without a destination")

    s.x.focus(dialog)
    s.x.type(DESTINATION)
    # Typed keys go where the focus is; the answer is given only once the field holds it.
    wait_field(s, PROMPT_TITLE, DESTINATION)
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
    stretch of the colour that is most common besides the bar's background."""
    width, _height, rgb = pixels
    best = []
    for y in range(bar[0], bar[1]):
        line = [rgb[(y * width + x) * 3:(y * width + x) * 3 + 3] for x in range(width)]
        # The bar's own colour is at its left edge (the buttons may cover most of a row).
        background = line[1]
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
    # Each wait doubles, and the health check's next 2-second tick starts the client after it:
    # the gaps are the waits plus up to one tick (the first attempt may have been seen a
    # little late).
    check(gaps[0] >= 1 and all(b >= a + 1.5 for a, b in zip(gaps, gaps[1:])),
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
    # "Повторить", "Изменить сервер…", "Открыть журнал" and, after them, "Ключ SSH…".
    check(len(buttons) == 4, f"the bar has buttons at {buttons}")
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
    accessible(s)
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
        posted = {room: [] for room, _title in ROOMS}
        started = time.monotonic()
        for n in range(200):
            room = ROOMS[n % 5][0]
            user = ("boris", "vera")[n // 5 % 2]
            text = f"Сообщение {n + 1} в {room}"
            s.server.hook("post", {"user": user, "room": room, "text": text})
            newest[room] = ({"boris": "Борис", "vera": "Вера"}[user], text)
            posted[room].append(newest[room])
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
    # A room's notification: its newest message's sender, and its latest three messages (each
    # with its sender, as they are not all of one) and how many more came.
    last_call = {}
    for _t, _r, summary, body in calls:
        lines = [line for line in body.split("\n") if not line.startswith("и ещё ")]
        last_call[lines[-1].rsplit(" ", 1)[-1]] = (summary, body)
    wanted = {room: (messages[-1][0],
                     "\n".join(f"{name}: {text}" for name, text in messages[-3:])
                     + f"\nи ещё {len(messages) - 3}")
              for room, messages in posted.items()}
    check(last_call == wanted, f"the rooms' last notifications: {last_call}, not {wanted}")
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
    and the feed comes back with the server."""
    rival = Rival(s)
    logged_in(s)
    rival.command(hunt=1, addresses=SQUAT_ADDRESSES)
    started = time.monotonic()
    s.ssh.stop()
    for pid, _argv in s.mev.ssh_children():
        os.kill(pid, signal.SIGKILL)
    deadline = started + OUTAGE_SECONDS
    while time.monotonic() < deadline:
        check_rival_got_nothing(rival, started)
        time.sleep(1)
    since = s.server.last_seq()
    s.ssh.start()
    wait_until(lambda: feed_requests(s, since, 200), 90, "a feed answer after the outage")
    s.note(f"the feed back {time.monotonic() - deadline:.1f} s after the server")
    check_rival_got_nothing(rival, started)


# The link lost while chatting, and a first connection without a terminal

PROBLEM_NO_ANSWER = "Сервер не отвечает: связь с ним прервалась."
TRUST_BUTTON = "Доверять этому серверу"


def bar_state(s):
    """The bar above the page as the accessibility bus shows it: {"texts", "buttons"}, or {}."""
    return accessible(s).ask(s.mev.pid, "bar")["answer"] or {}


def dialog_buttons(s):
    reply = accessible(s).ask(s.mev.pid, "buttons")
    return reply["answer"] if reply["status"] == 0 else None


def press(s, name):
    check(accessible(s).ask(s.mev.pid, "press", name)["status"] == 0,
          f"no button {name!r} to press")


def host_fingerprints(s):
    """The sshd's host keys as "TYPE  SHA256:…", the way mev's dialog shows them."""
    shown = []
    for name in sorted(os.listdir(s.ssh.box.ssh_dir)):
        if name.startswith("host_") and name.endswith(".pub"):
            out = subprocess.run(["/usr/bin/ssh-keygen", "-l", "-f",
                                  os.path.join(s.ssh.box.ssh_dir, name)],
                                 capture_output=True, text=True, check=True).stdout.split()
            shown.append(f"{out[-1].strip('()')}  {out[1]}")
    return shown


def file_fingerprints(path):
    out = subprocess.run(["/usr/bin/ssh-keygen", "-l", "-f", path], capture_output=True,
                         text=True).stdout
    return [f"{line.split()[-1].strip('()')}  {line.split()[1]}"
            for line in out.splitlines() if line.strip()]


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def add_alias(s, alias, known_hosts, **extra):
    """An alias of the demo's sshd with its own known_hosts file, hashed as Debian's
    ssh_config asks for all hosts."""
    box = s.ssh.box
    options = dict(HostName="127.0.0.1", Port=box.port, User=box.user.pw_name,
                   IdentityFile=os.path.join(box.client_dir, "id_ed25519"),
                   IdentitiesOnly="yes", IdentityAgent="none", UserKnownHostsFile=known_hosts,
                   GlobalKnownHostsFile="/dev/null", CheckHostIP="no", HashKnownHosts="yes")
    options.update(extra)
    s.ssh.add_host(alias, **options)


def wait_dialog_heading(s, heading, seconds):
    texts = wait_until(lambda: (lambda t: t if t and heading in t else None)(dialog_texts(s)),
                       seconds, f"the dialog {heading!r}", interval=0.3)
    s.x.screenshot(heading.replace(" ", "-").replace(":", ""))
    return texts


@scenario
def lost_while_chatting(s):
    """sshd's side of the loaded client's connection held still: within 8 s the bar above the
    page says that the server does not answer, and the tooltip says the same; the page is not
    reloaded; the bar goes within 3 s of the link's return."""
    accessible(s)
    instance = start_all(s)
    check(bar_state(s) == {}, f"a bar while all is well: {bar_state(s)}")
    mark = s.page.last_seq()
    since = s.server.last_seq()
    pids = connection_processes(s)
    check(pids, "sshd serves no connection")
    for pid in pids:
        os.kill(pid, signal.SIGSTOP)
    stopped = time.monotonic()
    try:
        bar = wait_until(lambda: (lambda b: b if PROBLEM_NO_ANSWER in b.get("texts", []) else None)(
            bar_state(s)), 12, "the bar while the link is lost", interval=0.2)
        came = time.monotonic() - stopped
        s.x.screenshot("link-lost", s.window)
        s.note(f"the bar came {came:.1f} s after the link was lost: {bar}")
        check(came <= 8, f"the bar came {came:.1f} s after the link was lost")
        # The accessibility bus lists the bar's buttons from the right.
        check({"Повторить", "Изменить сервер…", "Открыть журнал"} <= set(bar["buttons"]),
              f"the bar's buttons are {bar['buttons']}")
        check(tooltip_problem(s) == PROBLEM_NO_ANSWER, f"the tooltip says {tooltip_problem(s)!r}")
    finally:
        for pid in pids:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
    back = time.monotonic()
    wait_until(lambda: bar_state(s) == {}, 6, "the bar to go", interval=0.1)
    gone = time.monotonic() - back
    s.note(f"the bar went {gone:.1f} s after the link came back")
    check(gone <= 3, f"the bar went {gone:.1f} s after the link came back")
    check(tooltip_problem(s) is None, f"the tooltip still says {tooltip_problem(s)!r}")
    check(not client_requests(s, since), "the web client was loaded again")
    check(not s.page.loads(since=mark), "the page was reloaded")
    wait_until(lambda: s.page.alive(instance, fresh=2), 10, "the page that was shown to answer",
               interval=0.2)
    s.x.screenshot("link-back", s.window)


@scenario
def host_key_unknown(s):
    """A server whose host key ssh does not know: a dialog with the fingerprints of the sshd's
    own host keys; "Отмена" writes nothing; "Доверять этому серверу" writes exactly those keys
    and the client loads."""
    accessible(s)
    s.server.start()
    s.start_ssh()
    known = os.path.join(s.ssh.box.client_dir, "known_hosts_new")
    add_alias(s, "mev-new-host", known)
    s.mev.destination = "mev-new-host"
    s.start_mev()
    wanted = host_fingerprints(s)
    texts = wait_dialog_heading(s, "Новый сервер: сверьте его ключ", 20)
    s.note(f"the dialog says {texts}")
    check(any(t == "\n".join(wanted) for t in texts),
          f"the dialog shows {texts}, the server's keys are {wanted}")
    check(any(f"127.0.0.1, порт {s.ssh.box.port}" in t for t in texts),
          "the dialog does not name the host and port")
    check(TRUST_BUTTON in (dialog_buttons(s) or []), f"buttons: {dialog_buttons(s)}")
    press(s, "Отмена")
    wait_until(lambda: not dialog_texts(s), 5, "the dialog to close", interval=0.2)
    time.sleep(1)
    check(read_bytes(known) is None, "cancelling wrote the known_hosts file")
    check(not client_requests(s, 0), "the client loaded without a known host key")

    # The bar's button brings it back.
    bar = wait_until(lambda: (lambda b: b if "Ключ сервера…" in b.get("buttons", []) else None)(
        bar_state(s)), 20, "the bar with the host key button", interval=0.3)
    s.note(f"the bar: {bar}")
    press(s, "Ключ сервера…")
    wait_dialog_heading(s, "Новый сервер: сверьте его ключ", 15)
    mark = s.page.last_seq()
    trusted = time.monotonic()
    press(s, TRUST_BUTTON)
    s.page.wait_loaded(since=mark, seconds=20)
    s.note(f"the client loaded {time.monotonic() - trusted:.1f} s after the trust")
    written = file_fingerprints(known)
    check(written == wanted, f"known_hosts holds {written}, the server's keys are {wanted}")
    with open(known) as f:
        lines = f.read().splitlines()
    check(len(lines) == len(wanted) and all(line.startswith("|1|") for line in lines),
          f"known_hosts holds {lines}")
    found = subprocess.run(["/usr/bin/ssh-keygen", "-F", f"[127.0.0.1]:{s.ssh.box.port}", "-f",
                            known], capture_output=True, text=True)
    check(found.returncode == 0, "ssh-keygen does not find the host in the written file")


@scenario
def host_key_changed(s):
    """A known_hosts line with another key for the server: a warning that names the attack,
    the new fingerprint and the old line, and no button that accepts it; the file is left
    byte for byte."""
    accessible(s)
    s.server.start()
    s.start_ssh()
    box = s.ssh.box
    other = os.path.join(s.work, "other_host_key")
    subprocess.run(["/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other],
                   check=True, stdin=subprocess.DEVNULL)
    with open(other + ".pub") as f:
        kind, data = f.read().split()[:2]
    known = os.path.join(box.client_dir, "known_hosts_changed")
    old_line = f"[127.0.0.1]:{box.port} {kind} {data}"
    with open(known, "w") as f:
        f.write("# the server as it was\n" + old_line + "\n")
    before = read_bytes(known)
    add_alias(s, "mev-changed-host", known)
    s.mev.destination = "mev-changed-host"
    s.start_mev()
    texts = wait_dialog_heading(s, "Ключ сервера изменился", 20)
    s.note(f"the warning says {texts}")
    joined = "\n".join(texts)
    check("атака" in joined, "the warning does not say that it may be an attack")
    check(all(print_ in joined for print_ in host_fingerprints(s)),
          "the warning does not show the server's new fingerprint")
    check(f"{known}, строка 2:" in joined and old_line in texts,
          "the warning does not show the old line")
    buttons = dialog_buttons(s)
    check(buttons == ["Закрыть"], f"the warning's buttons are {buttons}")
    press(s, "Закрыть")
    wait_until(lambda: not dialog_texts(s), 5, "the warning to close", interval=0.2)
    time.sleep(3)
    check(read_bytes(known) == before, "the known_hosts file changed")
    check(not client_requests(s, 0), "the client loaded from a server with a changed key")


@scenario
def key_setup(s):
    """No key at all: the bar's "Ключ SSH…" offers to make one; the public key shown is the
    file's; once it is in sshd's authorized keys the client loads without a restart of mev."""
    accessible(s)
    s.server.start()
    s.start_ssh()
    box = s.ssh.box
    key = os.path.join(box.client_dir, "id_ed25519")
    for path in (key, key + ".pub"):
        os.remove(path)
    s.start_mev()
    bar = wait_until(lambda: (lambda b: b if "Ключ SSH…" in b.get("buttons", []) else None)(
        bar_state(s)), 25, "the bar with the key button", interval=0.3)
    s.note(f"the bar: {bar}")
    check(bar["texts"] == [PROBLEM_KEY_REFUSED], f"the bar says {bar['texts']}")
    press(s, "Ключ SSH…")
    texts = wait_dialog_heading(s, "Ключа SSH пока нет", 15)
    check(any(key in t for t in texts), f"the dialog does not name {key}: {texts}")
    check(any(box.user.pw_name in t for t in texts), "the dialog does not name the user")
    press(s, "Создать ключ")
    texts = wait_dialog_heading(s, "Добавьте ключ на сервер", 15)
    with open(key + ".pub") as f:
        public = f.read().strip()
    check(public in texts, f"the dialog shows {texts}, the file holds {public!r}")
    check(os.stat(key).st_mode & 0o077 == 0, "the new private key is readable by others")
    line = next((t for t in texts if t.startswith("restrict,") and t.endswith(public)), None)
    check(line, f"no authorized_keys line in {texts}")
    with open(os.path.join(box.ssh_dir, "authorized_keys"), "a") as f:
        f.write(line + "\n")
    mark = s.page.last_seq()
    added = time.monotonic()
    pid_before = s.mev.pid
    press(s, "Закрыть")
    s.page.wait_loaded(since=mark, seconds=30)
    s.note(f"the client loaded {time.monotonic() - added:.1f} s after the key was added")
    check(s.mev.pid == pid_before, "mev was restarted")


# More scenarios, registered as their module is read.
import adversity  # noqa: E402,F401
