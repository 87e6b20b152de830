#!/usr/bin/env python3
"""Loopback HTTP server for the HTTP session tests.

Binds 127.0.0.1 on a free port, prints the port on one line, then serves until killed.
GET /stats reports what the server has seen, for the test to check.
"""

import http.server
import json
import sys
import threading
import time
import urllib.parse

LIMIT = 20 * 1024 * 1024
PATTERN = b"0123456789abcdef" * 4096  # 64 KiB

stats = {"connections": 0, "endless_sent": 0, "endless_closed": False, "exact_sent": 0,
         "exact_closed": False, "target_hits": 0}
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

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        path = url.path
        if path == "/ping":
            self.send_body(200, "pong")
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
        elif path == "/stats":
            with lock:
                self.send_body(200, json.dumps(stats), "application/json")
        else:
            self.send_body(404, "missing")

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


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
