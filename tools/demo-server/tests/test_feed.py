# SPDX-License-Identifier: GPL-3.0-or-later
"""The activity feed as mev reads it: every answer must be a page that mev accepts, and reading
page after page must yield every event exactly once."""

import threading
import unittest

from support import DemoServer, ServerTest, valid_id, valid_token

MAX_EVENTS = 100


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def check_page(test, body, after):
    """Fails `test` unless `body` is a feed page that mev accepts for a request from `after`."""
    test.assertIsInstance(body, dict)
    cursor, events, has_more = body.get("cursor"), body.get("events"), body.get("has_more")
    test.assertTrue(is_int(cursor), body)
    test.assertGreaterEqual(cursor, 1)
    test.assertGreaterEqual(cursor, after)
    test.assertIsInstance(events, list)
    test.assertLessEqual(len(events), MAX_EVENTS)
    test.assertIsInstance(has_more, bool)
    if after == 0:
        test.assertEqual(events, [])
        test.assertFalse(has_more)
        return
    previous = 0
    for e in events:
        test.assertIsInstance(e, dict)
        test.assertTrue(is_int(e.get("id")), e)
        test.assertGreater(e["id"], previous)
        test.assertGreaterEqual(e["id"], after)
        test.assertLess(e["id"], cursor)
        test.assertTrue(valid_id(e.get("room_id")), e)
        test.assertTrue(valid_id(e.get("user_id")), e)
        test.assertIsInstance(e.get("name"), str)
        test.assertIsInstance(e.get("text"), str)
        previous = e["id"]
    if has_more:
        test.assertTrue(events, "has_more without events")


def walk(test, server, token, cursor):
    """Reads the feed from `cursor` until nothing more is waiting; returns (events, cursor)."""
    seen = []
    while True:
        r = server.feed(token, cursor)
        test.assertEqual(r.status, 200, r.body)
        page = r.json()
        check_page(test, page, cursor)
        seen.extend(page["events"])
        cursor = page["cursor"]
        if not page["has_more"]:
            return seen, cursor


class FeedContractTest(ServerTest):
    def setUp(self):
        self.token = self.server.login("anna")

    def position(self):
        r = self.server.feed(self.token, 0)
        self.assertEqual(r.status, 200)
        page = r.json()
        check_page(self, page, 0)
        return page["cursor"]

    def test_answer_from_zero_positions_at_the_present(self):
        before = self.position()
        posted = self.server.say("первое", count=3)
        after = self.position()
        # No events and no has_more however much history there is; the cursor is the next id.
        self.assertEqual(after, posted[-1]["id"] + 1)
        self.assertGreaterEqual(posted[0]["id"], before)

    def test_events_from_a_position_are_the_new_ones_in_order(self):
        start = self.position()
        posted = self.server.say("новое", count=5)
        events, cursor = walk(self, self.server, self.token, start)
        self.assertEqual([e["id"] for e in events], [m["id"] for m in posted])
        self.assertEqual(cursor, posted[-1]["id"] + 1)
        # Asking from the cursor itself: nothing new, the cursor stays.
        r = self.server.feed(self.token, cursor)
        self.assertEqual(r.json(), {"cursor": cursor, "events": [], "has_more": False})

    def test_the_cursor_is_an_exclusive_bound(self):
        start = self.position()
        first = self.server.say("один")[0]
        events, cursor = walk(self, self.server, self.token, start)
        self.assertEqual([e["id"] for e in events], [first["id"]])
        second = self.server.say("два")[0]
        # The next event may carry exactly the cursor's id, and must be delivered.
        self.assertEqual(second["id"], cursor)
        r = self.server.feed(self.token, cursor)
        self.assertEqual([e["id"] for e in r.json()["events"]], [cursor])

    def test_long_backlog_comes_in_pages_of_at_most_100_without_gaps(self):
        start = self.position()
        posted = self.server.say("пачка", count=250)
        pages = []
        cursor = start
        while True:
            page = self.server.feed(self.token, cursor).json()
            check_page(self, page, cursor)
            pages.append(page)
            cursor = page["cursor"]
            if not page["has_more"]:
                break
        self.assertEqual([len(p["events"]) for p in pages], [100, 100, 50])
        self.assertEqual([p["has_more"] for p in pages], [True, True, False])
        ids = [e["id"] for p in pages for e in p["events"]]
        self.assertEqual(ids, [m["id"] for m in posted])

    def test_position_beyond_the_end_keeps_the_cursor(self):
        far = self.position() + 1000
        r = self.server.feed(self.token, far)
        self.assertEqual(r.status, 200)
        self.assertEqual(r.json(), {"cursor": far, "events": [], "has_more": False})

    def test_event_shape_for_messages_and_files(self):
        start = self.position()
        self.server.say("текст", user="vera", room="work")
        r = self.server.post("/api/test/special-file",
                             {"kind": "no-length", "user": "boris", "room": "general",
                              "name": "план.txt"})
        self.assertEqual(r.status, 200)
        events, _ = walk(self, self.server, self.token, start)
        message, file_event = events
        self.assertEqual(set(message), {"id", "room_id", "user_id", "name", "text"})
        self.assertEqual((message["room_id"], message["user_id"], message["name"],
                          message["text"]), ("work", "vera", "Вера", "текст"))
        self.assertEqual(set(file_event), {"id", "room_id", "user_id", "name", "text", "file"})
        self.assertEqual(file_event["file"]["name"], "план.txt")
        self.assertTrue(valid_id(file_event["file"]["id"]))

    def test_own_events_are_in_the_feed_too(self):
        # mev drops the signed-in user's own events itself; the server sends them.
        start = self.position()
        r = self.server.post("/api/rooms/general/messages", {"text": "моё"}, token=self.token)
        self.assertEqual(r.status, 200)
        events, _ = walk(self, self.server, self.token, start)
        self.assertEqual([(e["user_id"], e["text"]) for e in events], [("anna", "моё")])

    def test_bad_positions_are_refused(self):
        for query in ("", "?after=", "?after=-1", "?after=5.5", "?after=abc", "?after=1e3",
                      "?after=%2B5", "?after=1&after=2", "?after=9223372036854775808",
                      "?after=%D9%A3"):
            with self.subTest(query=query):
                r = self.server.get("/api/activity" + query, self.token)
                self.assertEqual(r.status, 400)
        r = self.server.get("/api/activity?after=9223372036854775807", self.token)
        self.assertEqual(r.status, 200)
        check_page(self, r.json(), 9223372036854775807)

    def test_concurrent_posts_are_never_skipped(self):
        cursor = self.position()
        seen = []
        done = threading.Event()
        errors = []

        def writer(user):
            try:
                for i in range(60):
                    self.server.say(f"{user} {i}", user=user)
            except Exception as e:  # reported below; a thread cannot fail the test itself
                errors.append(e)

        threads = [threading.Thread(target=writer, args=(u,)) for u in ("boris", "vera")]
        for t in threads:
            t.start()
        reader_token = self.server.login("vera")
        while not done.is_set():
            if not any(t.is_alive() for t in threads):
                done.set()  # one more read after the writers finished
            events, cursor = walk(self, self.server, reader_token, cursor)
            seen.extend(events)
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        ids = [e["id"] for e in seen]
        self.assertEqual(len(ids), 120)
        self.assertEqual(ids, sorted(set(ids)))
        self.assertEqual(ids, list(range(ids[0], ids[0] + 120)))


class FeedAuthTest(ServerTest):
    def test_requests_without_a_live_session_get_401(self):
        token = self.server.login("boris")
        cases = {
            "no header": {},
            "not bearer": {"Authorization": f"Basic {token}"},
            "unknown token": {"Authorization": "Bearer " + "x" * 43},
            "malformed token": {"Authorization": "Bearer short"},
            "lowercase scheme": {"Authorization": f"bearer {token}"},
        }
        for name, headers in cases.items():
            with self.subTest(name):
                r = self.server.get("/api/activity?after=0", headers=headers)
                self.assertEqual(r.status, 401)
                self.assertEqual(r.headers["WWW-Authenticate"], "Bearer")
        self.assertEqual(self.server.feed(token, 0).status, 200)

    def test_logout_and_revocation_end_the_feed(self):
        a, b, c = (self.server.login(u) for u in ("anna", "anna", "vera"))
        self.assertEqual(self.server.post("/api/logout", token=a, body=b"").status, 200)
        self.assertEqual(self.server.feed(a, 0).status, 401)
        self.assertEqual(self.server.feed(b, 0).status, 200)
        r = self.server.post("/api/test/revoke-user", {"user": "anna"})
        self.assertGreaterEqual(r.json()["revoked"], 1)  # other tests may hold anna sessions
        self.assertEqual(self.server.feed(b, 0).status, 401)
        self.assertEqual(self.server.feed(c, 0).status, 200)
        r = self.server.post("/api/test/revoke-token", {"token": c})
        self.assertEqual(r.json(), {"revoked": True})
        self.assertEqual(self.server.feed(c, 0).status, 401)

    def test_injected_failures_answer_500_then_recover(self):
        token = self.server.login("vera")
        self.assertEqual(self.server.post("/api/test/feed-failures", {"count": 2}).status, 200)
        statuses = [self.server.feed(token, 0).status for _ in range(3)]
        self.assertEqual(statuses, [500, 500, 200])
        # Only the feed fails; the rest of the API is untouched.
        self.server.post("/api/test/feed-failures", {"count": 1})
        self.assertEqual(self.server.get("/api/rooms", token).status, 200)
        self.assertEqual(self.server.feed(token, 0).status, 500)

    def test_login_token_is_a_valid_session_token(self):
        r = self.server.post("/api/login", {"user": "anna", "password": "anna-demo"})
        body = r.json()
        self.assertTrue(valid_token(body["token"]), body["token"])
        self.assertEqual(body["user"], {"id": "anna", "name": "Анна"})
        self.assertTrue(valid_id(body["user"]["id"]))


class FeedPersistenceTest(unittest.TestCase):
    def test_ids_and_sessions_survive_a_restart(self):
        # A cursor and a session that mev holds must stay meaningful when the server restarts.
        server = DemoServer()
        try:
            token = server.login()
            last = server.say("до перезапуска")[-1]["id"]
            server.restart()
            self.assertEqual(server.feed(token, 0).json()["cursor"], last + 1)
            self.assertEqual(server.say("после")[0]["id"], last + 1)
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
