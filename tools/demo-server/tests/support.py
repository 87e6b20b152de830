# SPDX-License-Identifier: GPL-3.0-or-later
"""A demo server in a child process on a free loopback port, and small HTTP helpers."""

import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_DIR = os.path.dirname(HERE)
SERVE = os.path.join(SERVER_DIR, "serve")
sys.path.insert(0, SERVER_DIR)

TOKEN_RE = re.compile(r"^[A-Za-z0-9_-]+$")


def valid_token(value):
    return isinstance(value, str) and 16 <= len(value) <= 200 and bool(TOKEN_RE.match(value))


def valid_id(value):
    return isinstance(value, str) and 1 <= len(value) <= 128 and bool(TOKEN_RE.match(value))


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body.decode("utf-8"))


class DemoServer:
    """Runs `serve --port 0`; the port comes from the first line it prints."""

    def __init__(self, test_hooks=True, port=0):
        self.data = tempfile.mkdtemp(prefix="mev-demo-test-")
        self.test_hooks = test_hooks
        self.wanted_port = port
        self.proc = None
        self._start()

    def _start(self):
        args = [sys.executable, SERVE, "--data", self.data, "--port", str(self.wanted_port),
                "--quiet"]
        if self.test_hooks:
            args.append("--test-hooks")
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not match:
            self.stop()
            raise RuntimeError(f"server did not start: {line!r}")
        self.port = int(match.group(1))

    def _end_process(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc = None

    def restart(self):
        """A new server process on the same data folder (on another port)."""
        self._end_process()
        self._start()

    def stop(self):
        self._end_process()
        shutil.rmtree(self.data, ignore_errors=True)

    def request(self, method, path, token=None, json_body=None, body=None, headers=None,
                timeout=30):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            h = dict(headers or {})
            if token is not None:
                h["Authorization"] = f"Bearer {token}"
            if json_body is not None:
                body = json.dumps(json_body).encode("utf-8")
                h["Content-Type"] = "application/json"
            conn.request(method, path, body=body, headers=h)
            r = conn.getresponse()
            return Response(r.status, r.headers, r.read())
        finally:
            conn.close()

    def get(self, path, token=None, **kw):
        return self.request("GET", path, token=token, **kw)

    def post(self, path, json_body=None, token=None, **kw):
        return self.request("POST", path, token=token, json_body=json_body, **kw)

    def login(self, user="anna", password=None):
        r = self.post("/api/login", {"user": user, "password": password or f"{user}-demo"})
        assert r.status == 200, (r.status, r.body)
        return r.json()["token"]

    def say(self, text, user="boris", room="general", count=1):
        r = self.post("/api/test/post", {"user": user, "room": room, "text": text,
                                         "count": count})
        assert r.status == 200, (r.status, r.body)
        return r.json()["messages"]

    def feed(self, token, after):
        return self.get(f"/api/activity?after={after}", token)


class ServerTest(unittest.TestCase):
    """One server for the whole class; tests that need a fresh one start their own."""

    test_hooks = True

    @classmethod
    def setUpClass(cls):
        cls.server = DemoServer(test_hooks=cls.test_hooks)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
