# SPDX-License-Identifier: GPL-3.0-or-later
"""The hooks the benchmarks use: a smaller feed page, and which test scripts the web client
gets (the page probe, the feed poller)."""

import unittest

from support import DemoServer, ServerTest

PROBE = b'src="test-probe.js"'
FEED_POLL = b'src="test-feed-poll.js"'


class FeedPageSizeTest(ServerTest):
    def tearDown(self):
        self.server.post("/api/test/feed-page-size", {"size": None})

    def test_small_pages_cover_every_event_once_in_order(self):
        token = self.server.login("anna")
        cursor = self.server.feed(token, 0).json()["cursor"]
        posted = [m["id"] for m in self.server.say("backlog", count=7)]
        self.assertEqual(self.server.post("/api/test/feed-page-size", {"size": 2}).status, 200)
        seen, pages = [], 0
        while True:
            page = self.server.feed(token, cursor).json()
            pages += 1
            self.assertLessEqual(len(page["events"]), 2)
            seen += [e["id"] for e in page["events"]]
            cursor = page["cursor"]
            if not page["has_more"]:
                break
        self.assertEqual(seen, posted)
        self.assertEqual(pages, 4)

    def test_back_to_the_normal_page_and_bad_sizes(self):
        token = self.server.login("anna")
        cursor = self.server.feed(token, 0).json()["cursor"]
        self.server.post("/api/test/feed-page-size", {"size": 1})
        self.server.say("again", count=3)
        self.assertEqual(len(self.server.feed(token, cursor).json()["events"]), 1)
        self.server.post("/api/test/feed-page-size", {"size": None})
        self.assertEqual(len(self.server.feed(token, cursor).json()["events"]), 3)
        for bad in (0, 101, "5", True, 1.5):
            r = self.server.post("/api/test/feed-page-size", {"size": bad})
            self.assertEqual(r.status, 400, bad)


class PageScriptsTest(ServerTest):
    def tearDown(self):
        self.server.post("/api/test/page-scripts", {"probe": True, "feed_poll": False})

    def index(self):
        r = self.server.get("/")
        self.assertEqual(r.status, 200)
        return r.body

    def test_each_script_is_added_on_request(self):
        cases = [
            ({}, True, False),
            ({"probe": False}, False, False),
            ({"probe": False, "feed_poll": True}, False, True),
            ({"probe": True, "feed_poll": True}, True, True),
        ]
        for body, probe, feed_poll in cases:
            with self.subTest(body=body):
                self.assertEqual(self.server.post("/api/test/page-scripts", body).status, 200)
                page = self.index()
                self.assertEqual(PROBE in page, probe)
                self.assertEqual(FEED_POLL in page, feed_poll)
                self.assertLess(page.index(b"</head>"), page.index(b"<body>"))
        self.assertEqual(self.server.get("/test-feed-poll.js").status, 200)

    def test_rejects_what_is_not_a_boolean(self):
        for body in ({"probe": 1}, {"feed_poll": "yes"}):
            self.assertEqual(self.server.post("/api/test/page-scripts", body).status, 400, body)


class WithoutHooksTest(unittest.TestCase):
    def test_neither_hook_nor_script_exists(self):
        server = DemoServer(test_hooks=False)
        try:
            self.assertEqual(server.post("/api/test/feed-page-size", {"size": 1}).status, 404)
            self.assertEqual(server.post("/api/test/page-scripts", {}).status, 404)
            self.assertEqual(server.get("/test-feed-poll.js").status, 404)
            self.assertNotIn(FEED_POLL, server.get("/").body)
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
