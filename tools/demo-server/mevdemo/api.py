# SPDX-License-Identifier: GPL-3.0-or-later
"""The HTTP side of the demo server: the web client's files, its JSON API, the activity feed,
file transfer and, with --test-hooks, the hooks the end-to-end tests steer it with."""

import http.server
import json
import os
import re
import sys
import traceback
import urllib.parse

from . import files
from .store import FEED_PAGE, MAX_FILE_BYTES, SYNTHETIC_KINDS

TOKEN_RE = re.compile(r"[A-Za-z0-9_-]{16,200}")
ID_RE = r"[A-Za-z0-9_-]{1,128}"
MAX_JSON_BYTES = 64 * 1024
MAX_TEXT = 4000
MAX_FILE_NAME = 255
MAX_POSITION = 2**63 - 1
ALLOWED_HOSTS = ("127.0.0.1", "localhost", "[::1]")

STATIC_RE = re.compile(r"/([a-z0-9-]+\.(html|js|css|svg))")
STATIC_TYPES = {"html": "text/html; charset=utf-8", "js": "text/javascript; charset=utf-8",
                "css": "text/css; charset=utf-8", "svg": "image/svg+xml"}
# The page probe of the end-to-end tests: served, and added to the web client, only with
# --test-hooks.
PROBE_FILE = "test-probe.js"
PROBE_TAG = b'<script type="module" src="test-probe.js"></script>\n</head>'
# The benchmarks' feed poller (the feed read from the page every 3 s, as a plain browser would
# have to), added to the web client only with --test-hooks and the page-scripts hook.
FEED_POLL_FILE = "test-feed-poll.js"
FEED_POLL_TAG = b'<script type="module" src="test-feed-poll.js"></script>\n</head>'
INSTANCE_RE = re.compile(r"[A-Za-z0-9-]{1,64}")
CSP = ("default-src 'self'; img-src 'self' data: blob:; object-src 'none'; base-uri 'none'; "
       "form-action 'none'; frame-ancestors 'none'")


class HttpError(Exception):
    def __init__(self, status, message, close=False):
        super().__init__(message)
        self.status = status
        self.message = message
        self.close = close


def _position(text):
    """A feed or room position: plain decimal digits, 0 to 2^63-1."""
    if text is None or not text.isascii() or not text.isdigit() or len(text) > 19:
        return None
    value = int(text)
    return value if value <= MAX_POSITION else None


def _file_name(name):
    """The last path component, without control characters, at most 255 characters."""
    if not isinstance(name, str):
        return None
    name = name.replace("\\", "/").rsplit("/", 1)[-1]
    name = "".join(c for c in name if c.isprintable())
    name = name.strip()[:MAX_FILE_NAME]
    return name if name not in ("", ".", "..") else None


class App:
    """What every request handler shares."""

    def __init__(self, store, hooks, web_dir, quiet=False):
        self.store = store
        self.hooks = hooks
        self.web_dir = web_dir
        self.quiet = quiet


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "mev-demo/1"
    protocol_version = "HTTP/1.1"
    app = None  # set on the subclass that the server builds

    ROUTES = [
        ("GET", r"/api/health", "health", None),
        ("POST", r"/api/login", "login", None),
        ("POST", r"/api/logout", "logout", "session"),
        ("GET", r"/api/me", "me", "session"),
        ("GET", r"/api/rooms", "rooms", "session"),
        ("GET", rf"/api/rooms/({ID_RE})/messages", "messages", "session"),
        ("POST", rf"/api/rooms/({ID_RE})/messages", "send", "session"),
        ("POST", rf"/api/rooms/({ID_RE})/files", "upload", "session"),
        ("POST", rf"/api/files/({ID_RE})/download-token", "download_token", "session"),
        ("GET", rf"/api/files/({ID_RE})", "download", "download"),
        ("GET", r"/api/activity", "activity", "feed"),
        ("POST", r"/api/test/feed-failures", "hook_feed_failures", "hooks"),
        ("POST", r"/api/test/special-file", "hook_special_file", "hooks"),
        ("POST", r"/api/test/revoke-user", "hook_revoke_user", "hooks"),
        ("POST", r"/api/test/revoke-token", "hook_revoke_token", "hooks"),
        ("POST", r"/api/test/revoke-download-tokens", "hook_revoke_downloads", "hooks"),
        ("POST", r"/api/test/advance-clock", "hook_advance_clock", "hooks"),
        ("POST", r"/api/test/post", "hook_post", "hooks"),
        ("POST", r"/api/test/room", "hook_room", "hooks"),
        ("GET", r"/api/test/requests", "hook_requests", "hooks"),
        ("POST", r"/api/test/clear-requests", "hook_clear_requests", "hooks"),
        ("POST", r"/api/test/feed-page-size", "hook_feed_page_size", "hooks"),
        ("POST", r"/api/test/page-scripts", "hook_page_scripts", "hooks"),
        ("POST", r"/api/test/page-report", "hook_page_report", "hooks"),
        ("GET", r"/api/test/page-reports", "hook_page_reports", "hooks"),
        ("POST", r"/api/test/page-command", "hook_page_command", "hooks"),
        ("GET", r"/api/test/page-commands", "hook_page_commands", "hooks"),
    ]
    COMPILED = [(m, re.compile(p), f, a) for m, p, f, a in ROUTES]

    # Plumbing

    def log_message(self, fmt, *args):
        if not self.app.quiet:
            sys.stderr.write("%s %s\n" % (self.log_date_time_string(), fmt % args))

    def send_response(self, code, message=None):
        self._status = code
        # Logged before the answer goes out, so that a client that has its answer finds the
        # request in the log.
        self._record()
        super().send_response(code, message)

    def _record(self):
        # Requests that never reached dispatch (a malformed request line) are not logged.
        if getattr(self, "_recorded", True) or self.app.hooks is None:
            return
        self._recorded = True
        url = urllib.parse.urlsplit(self.path)
        if not url.path.startswith("/api/test/"):
            self.app.hooks.record({"method": self.command, "path": url.path, "query": url.query,
                                   "auth": self._auth_kind, "status": self._status})

    def begin(self, status, headers, length, body=None):
        """Sends the status and headers, and `body` with them when given: one write for a
        whole small answer, as a production server sends it, so that the client (and the SSH
        tunnel between) is woken once per answer rather than twice."""
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self._headers_buffer.append(b"\r\n")
        if body:
            self._headers_buffer.append(body)
        self.flush_headers()

    def send_json(self, status, body, extra=None):
        data = json.dumps(body, ensure_ascii=False).encode("utf-8")
        headers = {"Content-Type": "application/json; charset=utf-8", "Cache-Control": "no-store",
                   "X-Content-Type-Options": "nosniff"}
        if extra:
            headers.update(extra)
        self.begin(status, headers, len(data), data)

    def do_GET(self):
        self._dispatch("GET")

    def do_POST(self):
        self._dispatch("POST")

    def do_PUT(self):
        self._dispatch("PUT")

    def do_DELETE(self):
        self._dispatch("DELETE")

    def _dispatch(self, method):
        self._status = None
        self._recorded = False
        self._auth_kind = "none"
        self._body_read = False
        url = urllib.parse.urlsplit(self.path)
        self.query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        path = url.path
        try:
            self._check_host()
            if method == "GET" and not path.startswith("/api/"):
                self._static("/index.html" if path == "/" else path)
                return
            for m, pattern, func, auth in self.COMPILED:
                match = pattern.fullmatch(path)
                if not match:
                    continue
                if auth == "hooks" and self.app.hooks is None:
                    break
                if m != method:
                    continue
                getattr(self, func)(*match.groups())
                return
            raise HttpError(404, "not found")
        except HttpError as e:
            if e.close or (not self._body_read and self._has_body()):
                self.close_connection = True
            if self._status is None:
                extra = {"WWW-Authenticate": "Bearer"} if e.status == 401 else None
                if self.close_connection:
                    extra = dict(extra or {}, Connection="close")
                self.send_json(e.status, {"error": e.message}, extra)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        except Exception:
            traceback.print_exc()
            self.close_connection = True
            if self._status is None:
                self.send_json(500, {"error": "internal error"}, {"Connection": "close"})
        finally:
            self._record()  # a request that got no answer at all

    def _check_host(self):
        # Answers only to loopback names, so a web page elsewhere cannot reach it by rebinding.
        host = self.headers.get("Host")
        if host is None:
            return
        name = host.rsplit(":", 1)[0] if not host.endswith("]") else host
        if name.lower() not in ALLOWED_HOSTS:
            raise HttpError(421, "unknown host")

    def _has_body(self):
        return (self.headers.get("Content-Length", "0") not in ("", "0")
                or "Transfer-Encoding" in self.headers)

    def _static(self, path):
        # Only plain names of the web folder; nothing else on disk is reachable.
        match = STATIC_RE.fullmatch(path)
        if not match or (match.group(1) in (PROBE_FILE, FEED_POLL_FILE)
                         and self.app.hooks is None):
            raise HttpError(404, "not found")
        try:
            with open(os.path.join(self.app.web_dir, match.group(1)), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            raise HttpError(404, "not found")
        if match.group(1) == "index.html" and self.app.hooks is not None:
            probe, feed_poll = self.app.hooks.page_scripts()
            if probe:
                data = data.replace(b"</head>", PROBE_TAG, 1)
            if feed_poll:
                data = data.replace(b"</head>", FEED_POLL_TAG, 1)
        headers = {"Content-Type": STATIC_TYPES[match.group(2)], "Cache-Control": "no-cache",
                   "X-Content-Type-Options": "nosniff", "Content-Security-Policy": CSP,
                   "Referrer-Policy": "no-referrer"}
        self.begin(200, headers, len(data), data)

    def _bearer(self):
        value = self.headers.get("Authorization", "")
        if not value.startswith("Bearer "):
            return None
        token = value[len("Bearer "):]
        return token if TOKEN_RE.fullmatch(token) else None

    def _session(self):
        token = self._bearer()
        user = self.app.store.session_user(token) if token else None
        if user is None:
            self._auth_kind = "invalid" if self.headers.get("Authorization") else "none"
            raise HttpError(401, "unauthorized")
        self._auth_kind = "session:" + user["id"]
        return token, user

    def _length(self):
        if "Transfer-Encoding" in self.headers:
            raise HttpError(411, "length required", close=True)
        text = self.headers.get("Content-Length")
        if text is None:
            return 0
        if not text.isascii() or not text.isdigit():
            raise HttpError(400, "bad length", close=True)
        return int(text)

    def _json_body(self):
        ctype = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
        if ctype != "application/json":
            raise HttpError(415, "expected application/json")
        length = self._length()
        if length > MAX_JSON_BYTES:
            raise HttpError(413, "too large", close=True)
        data = self.rfile.read(length)
        self._body_read = True
        try:
            body = json.loads(data.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise HttpError(400, "bad json")
        if not isinstance(body, dict):
            raise HttpError(400, "expected an object")
        return body

    def _room(self, room_id):
        room = self.app.store.room(room_id)
        if room is None:
            raise HttpError(404, "no such room")
        return room

    def _one_query(self, name):
        values = self.query.get(name)
        return values[0] if values and len(values) == 1 else None

    # The web client's API

    def health(self):
        self.send_json(200, {"ok": True})

    def login(self):
        body = self._json_body()
        user_id, password = body.get("user"), body.get("password")
        if not isinstance(user_id, str) or not isinstance(password, str):
            raise HttpError(400, "user and password are required")
        result = self.app.store.login(user_id.strip().lower(), password)
        if result is None:
            raise HttpError(401, "wrong user or password")
        token, user = result
        self._auth_kind = "login:" + user["id"]
        self.send_json(200, {"token": token, "user": user})

    def logout(self):
        token, _user = self._session()
        self.app.store.revoke_token(token)
        self.send_json(200, {"ok": True})

    def me(self):
        _token, user = self._session()
        self.send_json(200, {"user": user})

    def rooms(self):
        self._session()
        self.send_json(200, {"rooms": self.app.store.rooms()})

    def messages(self, room_id):
        self._session()
        self._room(room_id)
        after = _position(self._one_query("after") or "0")
        if after is None:
            raise HttpError(400, "bad after")
        self.send_json(200, {"messages": self.app.store.messages(room_id, after, 200)})

    def send(self, room_id):
        _token, user = self._session()
        self._room(room_id)
        body = self._json_body()
        text = body.get("text")
        if not isinstance(text, str) or not text.strip():
            raise HttpError(400, "text is required")
        if len(text) > MAX_TEXT:
            raise HttpError(413, "text too long")
        self.send_json(200, {"message": self.app.store.post(room_id, user["id"], text)})

    def upload(self, room_id):
        _token, user = self._session()
        self._room(room_id)
        name = _file_name(self._one_query("name"))
        if name is None:
            raise HttpError(400, "name is required")
        if "Content-Length" not in self.headers:
            raise HttpError(411, "length required", close=True)
        length = self._length()
        if length > MAX_FILE_BYTES:
            raise HttpError(413, "file too large", close=True)
        file_id = self.app.store.save_upload(name, self.rfile, length)
        self._body_read = True
        if file_id is None:
            raise HttpError(400, "body ended early", close=True)
        self.send_json(200, {"message": self.app.store.post(room_id, user["id"], "", file_id)})

    def download_token(self, file_id):
        token, _user = self._session()
        if self.app.store.file(file_id) is None:
            raise HttpError(404, "no such file")
        download, ttl = self.app.store.issue_download_token(file_id, token)
        self.send_json(200, {"token": download, "expires_in": ttl})

    def download(self, file_id):
        token = self._bearer()
        granted = self.app.store.download_token_file(token) if token else None
        if granted is None:
            self._auth_kind = "invalid" if self.headers.get("Authorization") else "none"
            raise HttpError(401, "unauthorized")
        self._auth_kind = "download"
        record = self.app.store.file(file_id)
        if record is None:
            raise HttpError(404, "no such file")
        if granted != file_id:
            raise HttpError(403, "token is for another file")
        files.send_file(self, self.app.store, record)

    # The activity feed

    def activity(self):
        if self.app.hooks is not None and self.app.hooks.take_feed_failure():
            raise HttpError(500, "injected failure")
        self._session()
        after = _position(self._one_query("after"))
        if after is None:
            raise HttpError(400, "after must be an integer from 0")
        page = self.app.hooks.feed_page() if self.app.hooks is not None else None
        self.send_json(200, self.app.store.feed(after, page or FEED_PAGE))

    # Test hooks

    def _hook_user(self, body, key="user"):
        user_id = body.get(key)
        if not isinstance(user_id, str) or self.app.store.user(user_id) is None:
            raise HttpError(400, "unknown user")
        return user_id

    def hook_feed_failures(self):
        count = self._json_body().get("count")
        if not isinstance(count, int) or isinstance(count, bool) or count < 0:
            raise HttpError(400, "count must be a non-negative integer")
        self.app.hooks.fail_feed(count)
        self.send_json(200, {"ok": True})

    def hook_special_file(self):
        body = self._json_body()
        kind = body.get("kind")
        if kind not in SYNTHETIC_KINDS:
            raise HttpError(400, "kind must be one of " + ", ".join(SYNTHETIC_KINDS))
        user_id = self._hook_user(body)
        room_id = body.get("room")
        self._room(room_id if isinstance(room_id, str) else "")
        name = _file_name(body.get("name", kind + ".bin")) or kind + ".bin"
        file_id = self.app.store.add_synthetic_file(kind, name)
        self.send_json(200, {"message": self.app.store.post(room_id, user_id, "", file_id)})

    def hook_revoke_user(self):
        user_id = self._hook_user(self._json_body())
        self.send_json(200, {"revoked": self.app.store.revoke_user(user_id)})

    def hook_revoke_token(self):
        token = self._json_body().get("token")
        if not isinstance(token, str):
            raise HttpError(400, "token is required")
        self.send_json(200, {"revoked": self.app.store.revoke_token(token)})

    def hook_revoke_downloads(self):
        self._json_body()
        self.send_json(200, {"revoked": self.app.store.revoke_download_tokens()})

    def hook_advance_clock(self):
        seconds = self._json_body().get("seconds")
        if not isinstance(seconds, (int, float)) or isinstance(seconds, bool) or seconds < 0:
            raise HttpError(400, "seconds must be a non-negative number")
        self.app.hooks.advance_clock(seconds)
        self.send_json(200, {"ok": True})

    def hook_post(self):
        body = self._json_body()
        user_id = self._hook_user(body)
        room_id = body.get("room")
        self._room(room_id if isinstance(room_id, str) else "")
        text = body.get("text")
        if not isinstance(text, str) or not text:
            raise HttpError(400, "text is required")
        count = body.get("count", 1)
        if not isinstance(count, int) or isinstance(count, bool) or not 1 <= count <= 10000:
            raise HttpError(400, "count must be from 1 to 10000")
        posted = [self.app.store.post(room_id, user_id, text if count == 1 else f"{text} {i + 1}")
                  for i in range(count)]
        self.send_json(200, {"messages": posted})

    def hook_room(self):
        body = self._json_body()
        room_id, name = body.get("id"), body.get("name")
        if not isinstance(room_id, str) or not re.fullmatch(ID_RE, room_id):
            raise HttpError(400, "id must be 1 to 128 letters, digits, _ or -")
        if not isinstance(name, str) or not name.strip():
            raise HttpError(400, "name is required")
        room = self.app.store.add_room(room_id, name)
        if room is None:
            raise HttpError(409, "the room exists")
        self.send_json(200, {"room": room})

    def hook_requests(self):
        since = _position(self._one_query("since") or "0") or 0
        self.send_json(200, {"requests": self.app.hooks.requests(since)})

    def hook_clear_requests(self):
        self._json_body()
        self.app.hooks.clear_log()
        self.send_json(200, {"ok": True})

    def hook_feed_page_size(self):
        size = self._json_body().get("size")
        if size is not None and (not isinstance(size, int) or isinstance(size, bool)
                                 or not 1 <= size <= 100):
            raise HttpError(400, "size must be from 1 to 100, or null")
        self.app.hooks.set_feed_page(size)
        self.send_json(200, {"ok": True})

    def hook_page_scripts(self):
        body = self._json_body()
        probe, feed_poll = body.get("probe", True), body.get("feed_poll", False)
        if not isinstance(probe, bool) or not isinstance(feed_poll, bool):
            raise HttpError(400, "probe and feed_poll must be booleans")
        self.app.hooks.set_page_scripts(probe, feed_poll)
        self.send_json(200, {"ok": True})

    # The page probe

    def hook_page_report(self):
        report = self._json_body().get("report")
        if not isinstance(report, dict):
            raise HttpError(400, "report must be an object")
        self.app.hooks.page_report(report)
        self.send_json(200, {"ok": True})

    def hook_page_reports(self):
        since = _position(self._one_query("since") or "0") or 0
        reports, seen = self.app.hooks.page_reports(since)
        self.send_json(200, {"reports": reports, "seen": seen})

    def hook_page_command(self):
        command = self._json_body().get("command")
        if not isinstance(command, dict) or not isinstance(command.get("do"), str):
            raise HttpError(400, "command must be an object with \"do\"")
        self.send_json(200, {"seq": self.app.hooks.page_command(command)})

    def hook_page_commands(self):
        after = _position(self._one_query("after") or "0") or 0
        instance = self._one_query("instance") or ""
        if instance and not INSTANCE_RE.fullmatch(instance):
            raise HttpError(400, "bad instance")
        self.send_json(200, {"commands": self.app.hooks.page_commands(instance, after),
                             "server": self.app.hooks.server_id})
