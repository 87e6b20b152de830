#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Loopback HTTP server for the HTTP session tests.

Binds 127.0.0.1 on a free port, prints the port on one line, then serves until killed. With
--unix PATH it listens on that Unix socket instead and prints "ready".
GET /ping?then=close|drop ends the connection after its answer, or on the next request on it.
GET /stats reports what the server has seen, for the test to check: among it the length and
SHA-256 of each body sent by /random and /feed and received by POST /upload, under the
request's path and query.
"""

import argparse
import hashlib
import http.server
import json
import random
import socketserver
import sys
import threading
import time
import urllib.parse

LIMIT = 20 * 1024 * 1024
PATTERN = b"0123456789abcdef" * 4096  # 64 KiB

stats = {"connections": 0, "endless_sent": 0, "endless_closed": False, "exact_sent": 0,
         "exact_closed": False, "target_hits": 0, "requests": [], "bodies": {}}
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        with lock:
            stats["connections"] += 1

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="text/plain", extra=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def record(self, data):
        with lock:
            stats["bodies"][self.path] = {"bytes": len(data),
                                          "sha256": hashlib.sha256(data).hexdigest()}

    def do_POST(self):
        with lock:
            stats["requests"].append(self.path)
        if urllib.parse.urlsplit(self.path).path != "/upload":
            self.send_body(404, "missing")
            return
        data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.record(data)
        self.send_body(200, hashlib.sha256(data).hexdigest())

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        path = url.path
        if path != "/stats":
            with lock:
                stats["requests"].append(self.path)
        if getattr(self, "drop_next", False):
            # The last answer left the connection open; it ends here instead, unanswered.
            self.close_connection = True
            return
        if path == "/ping":
            self.send_body(200, "pong")
            # then=close: the connection ends after the answer, which did not say so;
            # then=drop: on the next request.
            if query.get("then") == "close":
                self.close_connection = True
            elif query.get("then") == "drop":
                self.drop_next = True
        elif path == "/headers":
            self.send_body(200, json.dumps(dict(self.headers.items())), "application/json")
        elif path == "/redirect":
            self.send_body(302, "moved", extra=[("Location", "/target"),
                                               ("Set-Cookie", "session=secret; Path=/")])
        elif path == "/target":
            with lock:
                stats["target_hits"] += 1
            self.send_body(200, "target")
        elif path == "/slow":
            time.sleep(float(query.get("delay", "5")))
            self.send_body(200, "late")
        elif path == "/stall":
            # Headers and a little of the body, then silence.
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(30)
        elif path == "/endless":
            self.endless(query.get("encoding", "close"))
        elif path == "/exact":
            size = int(query.get("size", str(LIMIT)))
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            left = size
            try:
                while left > 0:
                    chunk = PATTERN[: min(left, len(PATTERN))]
                    self.wfile.write(chunk)
                    left -= len(chunk)
                    with lock:
                        stats["exact_sent"] += len(chunk)
            except OSError:
                with lock:
                    stats["exact_closed"] = True
                self.close_connection = True
        elif path == "/random":
            # Bytes that repeat nowhere, so that a piece lost, doubled or moved shows.
            data = random.Random(self.path).randbytes(int(query.get("size", "1024")))
            self.record(data)
            if query.get("close") == "1":
                # No length: the body ends where the connection does.
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
            else:
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
            self.wfile.write(data)
        elif path == "/feed":
            self.feed(int(query.get("events", "100")), int(query.get("pieces", "1")),
                      float(query.get("gap", "0")))
        elif path == "/stats":
            with lock:
                self.send_body(200, json.dumps(stats), "application/json")
        else:
            self.send_body(404, "missing")

    def feed(self, events, pieces, gap):
        """An activity page of `events` events, sent chunked in `pieces` pieces `gap` seconds
        apart, as a slow server answers a long poll."""
        page = {"cursor": events, "has_more": False, "events": [
            {"id": i, "room_id": f"room-{i % 7}", "user_id": f"user-{i % 5}",
             "name": "Отправитель", "text": f"сообщение {i} " + "ж" * (i % 300)}
            for i in range(1, events + 1)]}
        data = json.dumps(page, ensure_ascii=False).encode()
        self.record(data)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        size = -(-len(data) // pieces)
        for n in range(pieces):
            if n:
                time.sleep(gap)
            piece = data[n * size:(n + 1) * size]
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")

    def endless(self, encoding):
        """A body without Content-Length that never ends: it stops only when the client goes."""
        self.send_response(200)
        if encoding == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        try:
            while True:
                if encoding == "chunked":
                    self.wfile.write(b"%x\r\n" % len(PATTERN) + PATTERN + b"\r\n")
                else:
                    self.wfile.write(PATTERN)
                with lock:
                    stats["endless_sent"] += len(PATTERN)
        except OSError:
            with lock:
                stats["endless_closed"] = True
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that go away early are what several tests do on purpose.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class UnixServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--unix")
    args = parser.parse_args()
    if args.unix:
        server = UnixServer(args.unix, Handler)
        print("ready", flush=True)
    else:
        server = Server(("127.0.0.1", 0), Handler)
        print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
