#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the seed corpora in fuzz/corpus/ from the readable cases below.

The controller fuzzers read their input through FuzzedDataProvider: numbers and choices from
the end of the input, strings from the front (a string ends at a backslash followed by any
other byte). Seed encodes a sequence of such reads in that layout, in the order the fuzzer
makes them, so each seed starts the fuzzer in a state worth exploring. Run it again after
changing the order of reads in a fuzzer.
"""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
TOKEN = "tok_0123456789abcdef"


class Seed:
    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order the fuzzer reads them

    def integral(self, value, lo, hi, bits=32):
        span, offset, width = hi - lo, 0, 0
        while offset < bits and (span >> offset) > 0:
            offset += 8
            width += 1
        v = value - lo
        assert 0 <= v <= span
        self.back += v.to_bytes(width, "big") if width else b""
        return self

    def boolean(self, b):
        return self.integral(1 if b else 0, 0, 255, 8)

    def string(self, text):
        raw = text.encode() if isinstance(text, str) else text
        self.front += raw.replace(b"\\", b"\\\\") + b"\\ "
        return self

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


# ---- script_message_fuzzer ----
CHANNELS = ["kalvoDownload", "kalvoControl", "mevNative"]


def message(s, channel, body, main_frame=True, trusted_origin=True, origin=None):
    s.integral(0, 0, 6)  # step: a message
    s.integral(CHANNELS.index(channel), 0, 3, 64)
    s.boolean(main_frame)
    s.boolean(trusted_origin)
    if not trusted_origin:
        protocol, host, port_index = origin
        s.integral(protocol, 0, 5, 64)
        s.integral(host, 0, 5, 64)
        s.integral(port_index, 0, 5, 64)
    s.string(body if isinstance(body, str) else json.dumps(body, ensure_ascii=False))


def answer_ok(s, body, announced_mode=1):
    s.integral(0, 0, 4)  # an HTTP response
    s.integral(0, 0, 5, 64)  # status 200
    s.boolean(False)
    s.string(body)
    s.integral(announced_mode, 0, 2)


def answer_plausible(s, events=(), has_more=False, cursor_extra=0):
    """A feed page made by the fuzzer: events as (room index, user index, name, text)."""
    s.integral(4, 0, 4)
    if events is None:  # the first page of a session carries no events
        s.integral(cursor_extra, 0, 3)
        return
    s.integral(len(events), 0, 3)
    for room, user, name, text in events:
        s.integral(room, 0, 2, 64).integral(user, 0, 2, 64).string(name).string(text)
        s.boolean(False).integral(0, 0, 2)
    if events:
        s.boolean(has_more)
    s.integral(cursor_extra, 0, 3)


def answer_requests(s, answers):
    s.integral(2, 0, 6)
    for a in answers:
        a(s)


def advance(s, milliseconds):
    s.integral(3, 0, 6)
    s.integral(milliseconds, 0, 10000)


def start(s, ready, signed_in):
    s.boolean(ready)
    s.boolean(signed_in)


def feed(after_events):
    return json.dumps(after_events)


SETTINGS = {
    "soundsEnabled": True, "volume": 0.6, "notificationsEnabled": True,
    "showMessagePreview": True, "backgroundEnabled": True,
    "sounds": {"message": "pebble", "sent": "lift", "file": "parcel", "error": "ember",
               "reconnected": "harbor"},
}
EVENT = {"id": 5, "room_id": "r1", "user_id": "boris", "name": "Борис", "text": "привет"}


def script_message_seeds():
    seeds = {}

    s = Seed(); start(s, True, True)
    message(s, "mevNative", {"action": "getSettings"})
    seeds["get-settings"] = s

    s = Seed(); start(s, True, False)
    message(s, "mevNative", {"action": "session", "token": TOKEN, "user": {"id": "anna"}})
    answer_requests(s, [lambda s: answer_ok(s, feed({"cursor": 5, "events": [], "has_more": False}))])
    advance(s, 3000)
    answer_requests(s, [lambda s: answer_ok(s, feed({"cursor": 6, "events": [EVENT], "has_more": False}))])
    seeds["session-then-feed"] = s

    s = Seed(); start(s, True, True)
    answer_requests(s, [lambda s: answer_plausible(s, None, cursor_extra=2)])
    s.integral(5, 0, 6).integral(3, 0, 3).boolean(False)  # the user closes the window
    advance(s, 3000)
    answer_requests(s, [lambda s: s.integral(4, 0, 4),  # the health probe of the 2 s tick
                        lambda s: answer_plausible(
                            s, [(0, 1, "Борис", "привет"), (1, 2, "Вера", "файл")])])
    s.integral(5, 0, 6).integral(2, 0, 3).integral(0, 0, 1, 64).boolean(True)  # a click
    message(s, "mevNative", {"action": "session", "token": TOKEN, "user": {"id": "anna"}})
    seeds["feed-while-closed"] = s

    s = Seed(); start(s, False, False)
    message(s, "kalvoControl", "\"retry\"", trusted_origin=False, origin=(0, 5, 4))
    seeds["connection-page-retry"] = s

    s = Seed(); start(s, True, False)
    message(s, "mevNative", {"action": "session", "token": TOKEN, "user": {"id": "anna"}},
            main_frame=False)
    message(s, "kalvoControl", "\"retry\"", main_frame=False)
    seeds["subframe"] = s

    s = Seed(); start(s, True, True)
    message(s, "mevNative", {"action": "session", "token": TOKEN, "user": {"id": "anna"}},
            trusted_origin=False, origin=(1, 0, 0))
    message(s, "mevNative", {"action": "setSettings", "settings": SETTINGS},
            trusted_origin=False, origin=(0, 1, 0))
    seeds["untrusted-origin"] = s

    s = Seed(); start(s, True, True)
    changed = dict(SETTINGS, volume=1, soundsEnabled=False, notificationPermission="authorized")
    message(s, "mevNative", {"action": "setSettings", "settings": changed})
    message(s, "mevNative", {"action": "setSettings"})
    seeds["set-settings"] = s

    s = Seed(); start(s, True, True)
    message(s, "mevNative", {"action": "previewSound", "sound": "harbor", "volume": 0.5})
    message(s, "mevNative", {"action": "event", "event": "sent"})
    message(s, "mevNative", {"action": "requestNotifications"})
    message(s, "mevNative", {"action": "testNotification"})
    seeds["sounds-and-notifications"] = s

    s = Seed(); start(s, True, True)
    message(s, "kalvoDownload", {"fileId": "f_1", "token": TOKEN, "name": "docs/отчёт.pdf"})
    s.integral(5, 0, 6).integral(0, 0, 3).boolean(True).integral(7, 0, 255, 8).boolean(True)
    seeds["download"] = s

    s = Seed(); start(s, True, True)
    message(s, "mevNative", {"action": "session", "token": None})
    s.integral(6, 0, 6)
    message(s, "kalvoControl", "\"retry\"")
    seeds["logout-and-quit"] = s
    return seeds


# ---- download_fuzzer ----
def download_request(s, body=None):
    if body is None:
        s.boolean(False).boolean(False).boolean(False).boolean(False)
    else:
        s.boolean(True).string(json.dumps(body, ensure_ascii=False))


def answer_panel(s, confirmed, destination):
    s.boolean(True).boolean(confirmed).integral(destination, 0, 4)


def answer_download(s, index, open_count, status_index, body, announced_mode):
    s.boolean(False)
    s.integral(index, 0, open_count - 1, 64)
    s.integral(1, 0, 3)  # a response with a body
    s.integral(status_index, 0, 7, 64)
    s.integral(1, 0, 63)  # body from the input
    s.string(body)
    s.integral(announced_mode, 0, 3)


def download_seeds():
    seeds = {}
    s = Seed(); s.integral(1, 1, 3)
    download_request(s)
    answer_panel(s, True, 1)
    answer_download(s, 0, 1, 0, "file body", 1)
    seeds["stored"] = s

    s = Seed(); s.integral(2, 1, 3)
    download_request(s)
    download_request(s, {"fileId": "f_2", "token": TOKEN, "name": "../../a"})
    answer_panel(s, True, 0)
    answer_panel(s, True, 3)
    answer_download(s, 1, 2, 6, "not found", 0)
    answer_download(s, 0, 1, 0, "short", 3)
    seeds["two-failing"] = s

    s = Seed(); s.integral(1, 1, 3)
    download_request(s, {"fileId": "f 1", "token": "short", "name": 5})
    seeds["invalid"] = s

    s = Seed(); s.integral(1, 1, 3)
    download_request(s)
    answer_panel(s, False, 1)
    seeds["cancelled"] = s
    return seeds


# ---- activity_page_fuzzer: 8 bytes of `after`, then the body ----
def page(after, body):
    return struct.pack("<q", after) + (body if isinstance(body, bytes) else json.dumps(body, ensure_ascii=False).encode())


def activity_page_seeds():
    ev = lambda i, **kw: dict({"id": i, "room_id": "room", "user_id": "u", "name": "n", "text": "t"}, **kw)
    return {
        "first": page(0, {"cursor": 5, "events": [], "has_more": False}),
        "three": page(9, {"cursor": 12, "events": [ev(9), ev(10), ev(11)], "has_more": False}),
        "more": page(9, {"cursor": 11, "events": [ev(10, file={"name": "a.pdf"})], "has_more": True}),
        "cyrillic": page(1, {"cursor": 3, "events": [ev(2, room_id="д" * 128)], "has_more": False}),
        "no-progress": page(9, {"cursor": 9, "events": [], "has_more": False}),
        "repeated-id": page(9, {"cursor": 12, "events": [ev(9), ev(9)], "has_more": False}),
        "fraction": page(9, {"cursor": 5.5, "events": [], "has_more": False}),
    }


# ---- settings_fuzzer: JSON text ----
def settings_seeds():
    return {
        "default": SETTINGS,
        "with-permission": dict(SETTINGS, notificationPermission="denied"),
        "integer-volume": dict(SETTINGS, volume=1),
        "silent": dict(SETTINGS, sounds={k: "silent" for k in SETTINGS["sounds"]}),
        "flag-number": dict(SETTINGS, soundsEnabled=1),
        "extra-sound": dict(SETTINGS, sounds=dict(SETTINGS["sounds"], typing="lift")),
    }


# ---- defaults_fuzzer: the defaults file ----
def nested(levels):
    return "[" * levels + "]" * levels


def defaults_seeds():
    store = {
        "mev.ssh.destination": "user@host",
        "mev.settings.v1": SETTINGS,
        "KalvoMainWindow": {"width": 1024, "height": 700},
    }
    text = json.dumps(store, ensure_ascii=False, indent=2)
    return {
        "store": store,
        "deep-member": (text[:-1] + ', "deep": ' + nested(1000) + "}").encode(),
        "at-limit": (text[:-1] + ', "a": ' + nested(63) + ', "b": ' + nested(64) + "}").encode(),
        "deep-setting": json.dumps(dict(store, **{"mev.settings.v1": dict(SETTINGS, x=[[[[[]]]]])})).encode(),
        "duplicate-key": b'{"k": 1, "k": ' + nested(100).encode() + b', "j": [1], "j": 2}',
        "truncated": text[: len(text) // 2].encode(),
        # Damage that costs one member alone.
        "latin1-value": text[:-1].encode() + b', "mev.zoom": "caf\xe9"}',
        "latin1-key": text[:-1].encode() + b', "caf\xe9": 1, "after": true}',
        "nan": text[:-1].encode() + b', "mev.zoom": NaN, "after": true}',
        "out-of-range": text[:-1].encode() + b', "mev.zoom": 1e400, "after": [1e-400]}',
        "cut-off-member": text[:-1].encode() + b', "mev.zoom": 1.2',
        "trailing-garbage": text.encode() + b' {"x": 1}',
        "not-an-object": b'[{"mev.ssh.destination": "user@host"}]',
    }


def http_response_seeds():
    # First byte: 1 = answer to HEAD, 2 = the connection ends after the bytes; second: piece size.
    health = b'{"ok":true}'
    return {
        "length": b"\x00\x07HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                  b"Content-Length: 11\r\n\r\n" + health,
        "chunked-trailer": b"\x00\x03HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                           b"5;x=y\r\nhello\r\n6\r\n world\r\n0\r\nX-After: 1\r\n\r\n",
        "until-close": b"\x02\x10HTTP/1.0 200 OK\r\n\r\nthe body ends with the connection",
        "interim-then-final": b"\x00\x01HTTP/1.1 100 Continue\r\n\r\n"
                              b"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n",
        "head-request": b"\x03\x20HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n",
        "redirect-then-more": b"\x00\xffHTTP/1.1 302 Found\r\nLocation: /target\r\n"
                              b"Content-Length: 5\r\n\r\nmovedHTTP/1.1 200 OK\r\n",
        "both-framings": b"\x02\x05HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"
                         b"Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        "lf-only": b"\x00\x02HTTP/1.1 404 Not Found\nContent-Length: 7\n\nmissing",
    }


def write(fuzzer, seeds):
    folder = os.path.join(HERE, "corpus", fuzzer)
    os.makedirs(folder, exist_ok=True)
    for name, content in seeds.items():
        if isinstance(content, Seed):
            content = content.bytes()
        elif not isinstance(content, bytes):
            content = json.dumps(content, ensure_ascii=False, indent=1).encode()
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)


if __name__ == "__main__":
    write("script_message", script_message_seeds())
    write("download", download_seeds())
    write("activity_page", activity_page_seeds())
    write("settings", settings_seeds())
    write("defaults", defaults_seeds())
    write("http_response", http_response_seeds())
