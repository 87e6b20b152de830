# SPDX-License-Identifier: GPL-3.0-or-later
"""Login and the web client's API, the guards around them, and the two command-line tools."""

import os
import subprocess
import sys
import unittest

from support import SERVER_DIR, DemoServer, ServerTest, valid_token


class ApiTest(ServerTest):
    def test_health(self):
        r = self.server.get("/api/health")
        self.assertEqual((r.status, r.json()), (200, {"ok": True}))
        self.assertTrue(r.headers["Content-Type"].startswith("application/json"))

    def test_login(self):
        cases = [
            ({"user": "boris", "password": "boris-demo"}, 200),
            ({"user": " Boris ", "password": "boris-demo"}, 200),
            ({"user": "boris", "password": "anna-demo"}, 401),
            ({"user": "nobody", "password": "x"}, 401),
            ({"user": "boris"}, 400),
            ({"user": 5, "password": "boris-demo"}, 400),
        ]
        for body, status in cases:
            with self.subTest(body=body):
                r = self.server.post("/api/login", body)
                self.assertEqual(r.status, status, r.body)
                if status == 200:
                    self.assertTrue(valid_token(r.json()["token"]))
                    self.assertEqual(r.json()["user"], {"id": "boris", "name": "Борис"})
        # Every login is a new session.
        self.assertNotEqual(self.server.login("boris"), self.server.login("boris"))

    def test_json_posts_need_the_json_content_type(self):
        # A cross-site form cannot send application/json without the browser asking first.
        r = self.server.request("POST", "/api/login", body=b'{"user":"anna","password":"anna-demo"}',
                                headers={"Content-Type": "text/plain"})
        self.assertEqual(r.status, 415)

    def test_only_loopback_host_names_are_answered(self):
        for host, status in (("127.0.0.1:8787", 200), ("localhost", 200), ("[::1]:18787", 200),
                             ("127.0.0.1:18787", 200), ("evil.example", 421),
                             ("127.0.0.1.evil.example:80", 421)):
            with self.subTest(host=host):
                self.assertEqual(self.server.get("/api/health", headers={"Host": host}).status,
                                 status)

    def test_rooms_messages_and_sending(self):
        token = self.server.login("anna")
        rooms = self.server.get("/api/rooms", token).json()["rooms"]
        self.assertEqual([r["id"] for r in rooms], ["general", "work", "coffee"])
        r = self.server.post("/api/rooms/coffee/messages", {"text": "кофе?"}, token=token)
        self.assertEqual(r.status, 200)
        sent = r.json()["message"]
        self.assertEqual((sent["user_id"], sent["text"], sent["room_id"]),
                         ("anna", "кофе?", "coffee"))
        messages = self.server.get("/api/rooms/coffee/messages?after=0", token).json()["messages"]
        self.assertEqual(messages[-1]["id"], sent["id"])
        later = self.server.get(f"/api/rooms/coffee/messages?after={sent['id']}", token)
        self.assertEqual(later.json()["messages"], [])
        for body, status in (({"text": "  "}, 400), ({"text": 5}, 400), ({}, 400),
                             ({"text": "я" * 4001}, 413)):
            with self.subTest(body=body):
                self.assertEqual(
                    self.server.post("/api/rooms/coffee/messages", body, token=token).status,
                    status)
        self.assertEqual(self.server.post("/api/rooms/none/messages", {"text": "x"},
                                          token=token).status, 404)
        self.assertEqual(self.server.get("/api/rooms").status, 401)

    def test_room_hook_adds_a_room_after_the_others(self):
        server = DemoServer(test_hooks=True)
        try:
            r = server.post("/api/test/room", {"id": "team-5", "name": "Команда"})
            self.assertEqual((r.status, r.json()), (200, {"room": {"id": "team-5",
                                                                   "name": "Команда"}}))
            token = server.login("anna")
            rooms = server.get("/api/rooms", token).json()["rooms"]
            self.assertEqual([(x["id"], x["name"]) for x in rooms][-2:],
                             [("coffee", "Кофе-брейк"), ("team-5", "Команда")])
            sent = server.say("в новой комнате", room="team-5")[0]
            listed = server.get("/api/rooms/team-5/messages?after=0", token).json()["messages"]
            self.assertEqual([m["id"] for m in listed], [sent["id"]])
            for body, status in (({"id": "team-5", "name": "снова"}, 409),
                                 ({"id": "general", "name": "Общий"}, 409),
                                 ({"id": "a b", "name": "x"}, 400),
                                 ({"id": "", "name": "x"}, 400),
                                 ({"id": "x", "name": " "}, 400), ({"name": "x"}, 400)):
                with self.subTest(body=body):
                    self.assertEqual(server.post("/api/test/room", body).status, status)
            self.assertEqual(len(server.get("/api/rooms", token).json()["rooms"]), 4)
        finally:
            server.stop()

    def test_me_and_logout(self):
        token = self.server.login("vera")
        self.assertEqual(self.server.get("/api/me", token).json()["user"]["id"], "vera")
        self.assertEqual(self.server.post("/api/logout", token=token, body=b"").status, 200)
        self.assertEqual(self.server.get("/api/me", token).status, 401)
        self.assertEqual(self.server.post("/api/logout", token=token, body=b"").status, 401)

    def test_web_client_files_and_nothing_else(self):
        r = self.server.get("/")
        self.assertEqual(r.status, 200)
        self.assertIn("default-src 'self'", r.headers["Content-Security-Policy"])
        self.assertIn('lang="ru"', r.body.decode())
        for name in ("app.js", "bridge.js", "app.css", "icon.svg"):
            with self.subTest(name=name):
                self.assertEqual(self.server.get("/" + name).status, 200)
        for path in ("/../mevdemo/store.py", "/%2e%2e/serve", "/mevdemo/api.py", "/missing.js",
                     "/.hidden.js", "/api/nothing"):
            with self.subTest(path=path):
                self.assertEqual(self.server.get(path).status, 404)

    def test_request_log_names_no_secret(self):
        token = self.server.login("anna")
        self.server.post("/api/test/clear-requests", {})
        self.server.feed(token, 0)
        entries = self.server.get("/api/test/requests").json()["requests"]
        feed = [e for e in entries if e["path"] == "/api/activity"]
        self.assertEqual(len(feed), 1)
        self.assertEqual((feed[0]["query"], feed[0]["auth"], feed[0]["status"]),
                         ("after=0", "session:anna", 200))
        self.assertNotIn(token, repr(entries))

    def test_page_probe_is_served_and_relays_reports_and_commands(self):
        page = self.server.get("/").body.decode()
        self.assertIn('<script type="module" src="test-probe.js"></script>', page)
        self.assertEqual(self.server.get("/test-probe.js").status, 200)
        self.assertEqual(self.server.post("/api/test/page-report",
                                          {"report": {"instance": "a-1", "kind": "load"}}).status,
                         200)
        seq = self.server.post("/api/test/page-command",
                               {"command": {"do": "state", "instance": "a-1"}}).json()["seq"]
        commands = self.server.get("/api/test/page-commands?after=0&instance=a-1").json()
        self.assertEqual(commands["commands"], [{"do": "state", "instance": "a-1", "seq": seq}])
        self.assertRegex(commands["server"], r"^[0-9a-f]{16}$")
        answer = self.server.get("/api/test/page-reports").json()
        self.assertEqual([r["report"] for r in answer["reports"]],
                         [{"instance": "a-1", "kind": "load"}])
        self.assertLess(answer["seen"]["a-1"], 5)
        self.assertEqual(self.server.get(f"/api/test/page-commands?after={seq}").json(),
                         {"commands": [], "server": commands["server"]})
        for path, body in (("/api/test/page-report", {"report": "text"}),
                           ("/api/test/page-command", {"command": {"instance": "a-1"}})):
            with self.subTest(path=path):
                self.assertEqual(self.server.post(path, body).status, 400)
        self.assertEqual(self.server.get("/api/test/page-commands?instance=a%20b").status, 400)


class WithoutHooksTest(ServerTest):
    test_hooks = False

    def test_test_hooks_do_not_exist(self):
        for path in ("/api/test/feed-failures", "/api/test/revoke-user", "/api/test/post",
                     "/api/test/special-file", "/api/test/advance-clock", "/api/test/room"):
            with self.subTest(path=path):
                self.assertEqual(self.server.post(path, {"count": 1, "user": "anna"}).status, 404)
        self.assertEqual(self.server.get("/api/test/requests").status, 404)

    def test_the_page_probe_is_neither_served_nor_added(self):
        self.assertNotIn("test-probe.js", self.server.get("/").body.decode())
        self.assertEqual(self.server.get("/test-probe.js").status, 404)
        for path in ("/api/test/page-report", "/api/test/page-command"):
            with self.subTest(path=path):
                self.assertEqual(self.server.post(path, {"report": {}}).status, 404)
        for path in ("/api/test/page-reports", "/api/test/page-commands"):
            with self.subTest(path=path):
                self.assertEqual(self.server.get(path).status, 404)


class ToolsTest(unittest.TestCase):
    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.stop)

    def run_tool(self, *args):
        return subprocess.run([sys.executable, os.path.join(SERVER_DIR, args[0]), *args[1:]],
                              capture_output=True, text=True, timeout=60)

    def test_post_sends_as_the_named_user_and_logs_out(self):
        url = f"http://127.0.0.1:{self.server.port}"
        token = self.server.login("anna")
        start = self.server.feed(token, 0).json()["cursor"]
        r = self.run_tool("post", "--server", url, "--as", "boris", "--room", "work", "Привет")
        self.assertEqual(r.returncode, 0, r.stderr)
        path = os.path.join(self.server.data, "note.txt")
        with open(path, "w") as f:
            f.write("заметка")
        r = self.run_tool("post", "--server", url, "--as", "vera", "--file", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        events = self.server.feed(token, start).json()["events"]
        self.assertEqual([(e["user_id"], e["room_id"], e["text"]) for e in events],
                         [("boris", "work", "Привет"), ("vera", "general", "")])
        self.assertEqual(events[1]["file"]["name"], "note.txt")
        r = self.run_tool("post", "--server", url, "--as", "boris", "--password", "wrong", "x")
        self.assertNotEqual(r.returncode, 0)
        r = self.run_tool("admin", "--data", self.server.data, "sessions")
        live = [line for line in r.stdout.splitlines() if line.endswith("live")]
        self.assertEqual(len(live), 1)  # anna's; post logged out both of its sessions

    def test_admin_revokes_a_running_servers_tokens(self):
        token = self.server.login("anna")
        other = self.server.login("boris")
        r = self.run_tool("admin", "--data", self.server.data, "revoke-token", token)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.server.feed(token, 0).status, 401)
        self.assertEqual(self.server.feed(other, 0).status, 200)
        r = self.run_tool("admin", "--data", self.server.data, "revoke-token", token)
        self.assertEqual(r.returncode, 1)
        # Tokens are URL-safe base64 and may begin with "-".
        r = self.run_tool("admin", "--data", self.server.data, "revoke-token", "-not-a-token")
        self.assertEqual(r.returncode, 1, r.stderr)
        r = self.run_tool("admin", "--data", self.server.data, "revoke-user", "boris")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.server.feed(other, 0).status, 401)
        with open(os.path.join(self.server.data, "demo.sqlite3"), "rb") as f:
            self.assertNotIn(token.encode(), f.read())


if __name__ == "__main__":
    unittest.main()
