# SPDX-License-Identifier: GPL-3.0-or-later
"""Everything the demo server keeps: users, rooms, messages, files and tokens, in one SQLite file.

All access goes through one connection under one lock. That keeps the feed consistent: a
message id becomes visible only together with every smaller id, so a reader can never see a
later message and miss an earlier one.
"""

import hashlib
import hmac
import os
import secrets
import sqlite3
import tempfile
import threading
import time

from . import seed

FEED_PAGE = 100
MAX_FILE_BYTES = 20 * 1024 * 1024
SESSION_TOKEN_BYTES = 32  # 43 characters of [A-Za-z0-9_-]
DOWNLOAD_TOKEN_BYTES = 24  # 32 characters
DOWNLOAD_TOKEN_TTL = 600.0
PASSWORD_ROUNDS = 100_000

# Files whose bytes are made up when served, so that the client's download checks can be tried.
SYNTHETIC_KINDS = ("oversized", "exact-limit", "length-mismatch", "no-length")

SCHEMA = """
CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY, name TEXT NOT NULL, salt BLOB NOT NULL, password_hash BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS rooms (
    id TEXT PRIMARY KEY, name TEXT NOT NULL, position INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS files (
    id TEXT PRIMARY KEY, name TEXT NOT NULL, size INTEGER NOT NULL, kind TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    room_id TEXT NOT NULL REFERENCES rooms(id),
    user_id TEXT NOT NULL REFERENCES users(id),
    text TEXT NOT NULL,
    file_id TEXT REFERENCES files(id),
    created REAL NOT NULL);
CREATE INDEX IF NOT EXISTS messages_room ON messages(room_id, id);
CREATE TABLE IF NOT EXISTS sessions (
    token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id),
    created REAL NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS download_tokens (
    token_hash TEXT PRIMARY KEY, file_id TEXT NOT NULL, session_hash TEXT NOT NULL,
    expires REAL NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
"""


def token_hash(token):
    """Tokens are kept only as their SHA-256, so the database file gives no one a session."""
    return hashlib.sha256(token.encode("utf-8")).hexdigest()


def _password_hash(password, salt):
    return hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, PASSWORD_ROUNDS)


class Store:
    def __init__(self, data_dir, clock=time.time):
        self.data_dir = os.path.abspath(data_dir)
        self.files_dir = os.path.join(self.data_dir, "files")
        os.makedirs(self.files_dir, mode=0o700, exist_ok=True)
        self.clock = clock
        self.lock = threading.Lock()
        self.db = sqlite3.connect(
            os.path.join(self.data_dir, "demo.sqlite3"), check_same_thread=False,
            isolation_level=None)
        self.db.row_factory = sqlite3.Row
        self.db.execute("PRAGMA journal_mode=WAL")
        self.db.execute("PRAGMA foreign_keys=ON")
        self.db.execute("PRAGMA busy_timeout=5000")
        with self.lock:
            self.db.executescript(SCHEMA)
            if self.db.execute("SELECT COUNT(*) FROM users").fetchone()[0] == 0:
                self._seed()

    def close(self):
        with self.lock:
            self.db.close()

    def _seed(self):
        self.db.execute("BEGIN")
        for uid, name, password in seed.USERS:
            salt = secrets.token_bytes(16)
            self.db.execute("INSERT INTO users VALUES (?, ?, ?, ?)",
                            (uid, name, salt, _password_hash(password, salt)))
        for position, (rid, name) in enumerate(seed.ROOMS):
            self.db.execute("INSERT INTO rooms VALUES (?, ?, ?)", (rid, name, position))
        for room, user, text in seed.WELCOME:
            self.db.execute(
                "INSERT INTO messages (room_id, user_id, text, created) VALUES (?, ?, ?, ?)",
                (room, user, text, self.clock()))
        self.db.execute("COMMIT")

    # Users and sessions

    def user(self, user_id):
        with self.lock:
            row = self.db.execute("SELECT id, name FROM users WHERE id = ?", (user_id,)).fetchone()
        return dict(row) if row else None

    def users(self):
        with self.lock:
            return [dict(r) for r in self.db.execute("SELECT id, name FROM users ORDER BY id")]

    def login(self, user_id, password):
        """A new session token and the user, or None when the name or password is wrong."""
        with self.lock:
            row = self.db.execute("SELECT * FROM users WHERE id = ?", (user_id,)).fetchone()
            if row is None:
                # Same work as a real check, so a wrong name does not answer faster.
                _password_hash(password, b"\0" * 16)
                return None
            if not hmac.compare_digest(_password_hash(password, row["salt"]),
                                       row["password_hash"]):
                return None
            token = secrets.token_urlsafe(SESSION_TOKEN_BYTES)
            self.db.execute("INSERT INTO sessions (token_hash, user_id, created) VALUES (?, ?, ?)",
                            (token_hash(token), user_id, self.clock()))
            return token, {"id": row["id"], "name": row["name"]}

    def session_user(self, token):
        """The user of a live session token, or None."""
        with self.lock:
            row = self.db.execute(
                "SELECT u.id, u.name FROM sessions s JOIN users u ON u.id = s.user_id "
                "WHERE s.token_hash = ? AND s.revoked = 0", (token_hash(token),)).fetchone()
        return dict(row) if row else None

    def revoke_token(self, token):
        """Ends a session (and the download tokens it issued). True if it was live."""
        return self.revoke_token_hash(token_hash(token))

    def revoke_token_hash(self, digest):
        with self.lock:
            cur = self.db.execute(
                "UPDATE sessions SET revoked = 1 WHERE token_hash = ? AND revoked = 0", (digest,))
            self.db.execute("UPDATE download_tokens SET revoked = 1 WHERE session_hash = ?",
                            (digest,))
            return cur.rowcount > 0

    def revoke_user(self, user_id):
        """Ends every session of a user; returns how many were live."""
        with self.lock:
            cur = self.db.execute(
                "UPDATE sessions SET revoked = 1 WHERE user_id = ? AND revoked = 0", (user_id,))
            self.db.execute(
                "UPDATE download_tokens SET revoked = 1 WHERE session_hash IN "
                "(SELECT token_hash FROM sessions WHERE user_id = ?)", (user_id,))
            return cur.rowcount

    def sessions(self):
        with self.lock:
            return [dict(r) for r in self.db.execute(
                "SELECT substr(token_hash, 1, 12) AS token_hash, user_id, created, revoked "
                "FROM sessions ORDER BY created")]

    # Rooms and messages

    def rooms(self):
        with self.lock:
            return [dict(r) for r in self.db.execute(
                "SELECT r.id, r.name, COALESCE(MAX(m.id), 0) AS last_id FROM rooms r "
                "LEFT JOIN messages m ON m.room_id = r.id GROUP BY r.id ORDER BY r.position")]

    def add_room(self, room_id, name):
        """A new room after the others; None when the id is taken."""
        with self.lock:
            if self.db.execute("SELECT 1 FROM rooms WHERE id = ?", (room_id,)).fetchone():
                return None
            position = self.db.execute("SELECT COALESCE(MAX(position), -1) + 1 FROM rooms")
            self.db.execute("INSERT INTO rooms VALUES (?, ?, ?)",
                            (room_id, name, position.fetchone()[0]))
        return {"id": room_id, "name": name}

    def room(self, room_id):
        with self.lock:
            row = self.db.execute("SELECT id, name FROM rooms WHERE id = ?", (room_id,)).fetchone()
        return dict(row) if row else None

    def _message_rows(self, where, args, limit):
        return self.db.execute(
            "SELECT m.id, m.room_id, m.user_id, u.name, m.text, m.created, "
            "f.id AS file_id, f.name AS file_name, f.size AS file_size "
            "FROM messages m JOIN users u ON u.id = m.user_id "
            "LEFT JOIN files f ON f.id = m.file_id "
            f"WHERE {where} ORDER BY m.id LIMIT ?", (*args, limit)).fetchall()

    @staticmethod
    def event(row):
        """A message in the feed's shape; the page gets the same object plus its time."""
        event = {"id": row["id"], "room_id": row["room_id"], "user_id": row["user_id"],
                 "name": row["name"], "text": row["text"]}
        if row["file_id"] is not None:
            event["file"] = {"id": row["file_id"], "name": row["file_name"],
                             "size": row["file_size"]}
        return event

    def messages(self, room_id, after, limit):
        """Messages of a room with ids above `after`, oldest first; the newest ones when
        `after` is 0."""
        with self.lock:
            if after == 0:
                rows = self.db.execute(
                    "SELECT id FROM messages WHERE room_id = ? ORDER BY id DESC LIMIT 1 OFFSET ?",
                    (room_id, limit)).fetchone()
                after = rows["id"] if rows else 0
            rows = self._message_rows("m.room_id = ? AND m.id > ?", (room_id, after), limit)
        return [dict(self.event(r), time=r["created"]) for r in rows]

    def _next_id(self):
        row = self.db.execute("SELECT seq FROM sqlite_sequence WHERE name = 'messages'").fetchone()
        return (row["seq"] if row else 0) + 1

    def feed(self, after, page=FEED_PAGE):
        """One page of the activity feed from position `after` (>= 0).

        From 0 the answer only positions the client at the present. From p > 0 it holds the
        events with ids in [p, cursor), at most `page` (FEED_PAGE) of them, and has_more tells
        whether events from the cursor onward are already waiting.
        """
        with self.lock:
            next_id = self._next_id()
            if after == 0:
                return {"cursor": next_id, "events": [], "has_more": False}
            rows = self._message_rows("m.id >= ?", (after,), page + 1)
        has_more = len(rows) > page
        rows = rows[:page]
        if has_more:
            cursor = rows[-1]["id"] + 1
        else:
            cursor = max(after, next_id)
        return {"cursor": cursor, "events": [self.event(r) for r in rows], "has_more": has_more}

    def post(self, room_id, user_id, text, file_id=None):
        with self.lock:
            cur = self.db.execute(
                "INSERT INTO messages (room_id, user_id, text, file_id, created) "
                "VALUES (?, ?, ?, ?, ?)", (room_id, user_id, text, file_id, self.clock()))
            rows = self._message_rows("m.id = ?", (cur.lastrowid,), 1)
        return dict(self.event(rows[0]), time=rows[0]["created"])

    # Files

    def save_upload(self, name, stream, length):
        """Copies `length` bytes from `stream` into a new file; its id, or None when the
        stream ended early. The file appears whole or not at all."""
        file_id = secrets.token_urlsafe(12)
        fd, tmp = tempfile.mkstemp(dir=self.files_dir, prefix=".upload-")
        try:
            with os.fdopen(fd, "wb") as out:
                left = length
                while left > 0:
                    chunk = stream.read(min(left, 1 << 16))
                    if not chunk:
                        return None
                    out.write(chunk)
                    left -= len(chunk)
                out.flush()
                os.fsync(out.fileno())
            os.replace(tmp, self.file_path(file_id))
            tmp = None
        finally:
            if tmp is not None:
                os.unlink(tmp)
        with self.lock:
            self.db.execute("INSERT INTO files VALUES (?, ?, ?, 'stored')", (file_id, name, length))
        return file_id

    def add_synthetic_file(self, kind, name):
        assert kind in SYNTHETIC_KINDS
        size = {"oversized": MAX_FILE_BYTES + 1, "exact-limit": MAX_FILE_BYTES}.get(kind, 4096)
        file_id = secrets.token_urlsafe(12)
        with self.lock:
            self.db.execute("INSERT INTO files VALUES (?, ?, ?, ?)", (file_id, name, size, kind))
        return file_id

    def file(self, file_id):
        with self.lock:
            row = self.db.execute("SELECT * FROM files WHERE id = ?", (file_id,)).fetchone()
        return dict(row) if row else None

    def file_path(self, file_id):
        # Ids are made here from [A-Za-z0-9_-] only; the check keeps a path out of reach anyway.
        if not file_id or not all(c.isascii() and (c.isalnum() or c in "_-") for c in file_id):
            raise ValueError("bad file id")
        return os.path.join(self.files_dir, file_id)

    def issue_download_token(self, file_id, session_token):
        token = secrets.token_urlsafe(DOWNLOAD_TOKEN_BYTES)
        with self.lock:
            self.db.execute(
                "INSERT INTO download_tokens (token_hash, file_id, session_hash, expires) "
                "VALUES (?, ?, ?, ?)",
                (token_hash(token), file_id, token_hash(session_token),
                 self.clock() + DOWNLOAD_TOKEN_TTL))
        return token, DOWNLOAD_TOKEN_TTL

    def download_token_file(self, token):
        """The file id a download token was issued for, or None when the token is unknown,
        expired or revoked (also through its session)."""
        with self.lock:
            row = self.db.execute(
                "SELECT d.file_id, d.expires FROM download_tokens d "
                "JOIN sessions s ON s.token_hash = d.session_hash "
                "WHERE d.token_hash = ? AND d.revoked = 0 AND s.revoked = 0",
                (token_hash(token),)).fetchone()
        if row is None or row["expires"] <= self.clock():
            return None
        return row["file_id"]

    def revoke_download_tokens(self):
        with self.lock:
            return self.db.execute(
                "UPDATE download_tokens SET revoked = 1 WHERE revoked = 0").rowcount
