# SPDX-License-Identifier: GPL-3.0-or-later
"""State behind the test hooks: injected feed failures, a movable clock and a request log.

The server creates this only with --test-hooks; without it none of the /api/test/ paths exist.
"""

import collections
import secrets
import threading
import time


class TestHooks:
    def __init__(self):
        self._lock = threading.Lock()
        self._feed_failures = 0
        self._clock_offset = 0.0
        self._log = collections.deque(maxlen=5000)
        self._seq = 0
        # The page probe (web/test-probe.js): what the page reported, what it is asked to do,
        # and when each page instance last asked.
        self._page_reports = collections.deque(maxlen=5000)
        self._page_commands = collections.deque(maxlen=1000)
        self._page_seen = {}
        self._page_seq = 0
        # Tells a page that outlived a server process to ask for commands from the start.
        self.server_id = secrets.token_hex(8)
        # For the benchmarks: a smaller feed page (None: the normal one), and which test
        # scripts index.html gets.
        self._feed_page = None
        self._probe = True
        self._feed_poll = False

    def clock(self):
        with self._lock:
            offset = self._clock_offset
        return time.time() + offset

    def advance_clock(self, seconds):
        with self._lock:
            self._clock_offset += seconds

    def fail_feed(self, count):
        with self._lock:
            self._feed_failures = count

    def set_feed_page(self, size):
        with self._lock:
            self._feed_page = size

    def feed_page(self):
        with self._lock:
            return self._feed_page

    def set_page_scripts(self, probe, feed_poll):
        with self._lock:
            self._probe = probe
            self._feed_poll = feed_poll

    def page_scripts(self):
        """(probe, feed_poll): whether index.html gets the page probe and the feed poller."""
        with self._lock:
            return self._probe, self._feed_poll

    def take_feed_failure(self):
        """True when this feed answer is to fail; counts it off."""
        with self._lock:
            if self._feed_failures > 0:
                self._feed_failures -= 1
                return True
            return False

    def record(self, entry):
        with self._lock:
            self._seq += 1
            self._log.append(dict(entry, seq=self._seq, time=time.time()))

    def requests(self, since=0):
        with self._lock:
            return [e for e in self._log if e["seq"] > since]

    def clear_log(self):
        with self._lock:
            self._log.clear()

    def page_report(self, report):
        with self._lock:
            self._page_seq += 1
            self._page_reports.append({"seq": self._page_seq, "time": time.time(),
                                       "report": report})

    def page_reports(self, since=0):
        now = time.monotonic()
        with self._lock:
            reports = [e for e in self._page_reports if e["seq"] > since]
            seen = {instance: now - at for instance, at in self._page_seen.items()}
        return reports, seen

    def page_command(self, command):
        with self._lock:
            self._page_seq += 1
            self._page_commands.append(dict(command, seq=self._page_seq))
            return self._page_seq

    def page_commands(self, instance, after=0):
        with self._lock:
            if instance:
                self._page_seen[instance] = time.monotonic()
            return [c for c in self._page_commands if c["seq"] > after]
