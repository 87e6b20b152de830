# SPDX-License-Identifier: GPL-3.0-or-later
"""The soak: mev against the demo server for many polls, with failed feed answers, recoveries
and expired sessions (with a new login through the web client after each). The server pages
the feed one event at a time, so that mev drains a backlog with a poll every 100 ms instead of
one every 3 s; nothing in mev is changed or shortened.

It samples the memory of mev's processes and mev's open file descriptors every few hundred
polls, and checks from the server's request log that every event was covered exactly once and
in order, and from the notification daemon that each became one notification.

Runs inside bench/py/sandbox.sh (tools/soak does that); writes JSON.
"""

import argparse
import json
import os
import random
import sys
import time
import traceback

import desktop
import measure
import procfs
import stack

FEED = "/api/activity"


def say(text):
    print(f"soak: {text}", file=sys.stderr, flush=True)


def slope(points):
    """Least-squares slope of [(x, y)]."""
    n = len(points)
    if n < 2:
        return None
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    sxx = sum((p[0] - mx) ** 2 for p in points)
    if sxx == 0:
        return None
    return sum((p[0] - mx) * (p[1] - my) for p in points) / sxx


class Soak:
    def __init__(self, args):
        self.args = args
        self.work = args.work
        self.procs = stack.Procs()
        self.rng = random.Random(args.seed)
        self.seq = 0
        self.feed = []          # mev's feed requests: (seq, after, status, auth, time)
        self.other_requests = {}
        self.samples = []
        self.next_sample = 0
        self.posted = []        # (id, text) of every message posted, in order
        self.rounds = []
        self.expiries = 0
        self.injected_failures = 0
        self.footprint = os.path.join(args.build_dir, "bench", "footprint")
        self.started = time.monotonic()

    # Plumbing

    def setup(self):
        self.dunst, self.server, self.box, self.x = stack.bring_up(self.procs, self.work)
        settings = json.loads(self.args.settings) if self.args.settings else None
        self.mev = stack.Mev(self.procs, self.work, self.args.build_dir, self.box, settings)

    def teardown(self):
        try:
            self.server.hook("feed-page-size", {"size": None})
        except Exception:
            pass
        if getattr(self, "x", None):
            self.x.close_display()
        self.procs.stop_all()
        if getattr(self, "box", None):
            self.box.stop()

    @property
    def polls(self):
        return len(self.feed)

    def pump(self):
        """Reads the server's new log entries; samples when due. Called from every wait."""
        entries = self.server.requests(self.seq)
        for e in entries:
            self.seq = max(self.seq, e["seq"])
            if e["path"] == FEED:
                query = e["query"]
                after = int(query.split("=", 1)[1]) if query.startswith("after=") else None
                self.feed.append((e["seq"], after, e["status"], e["auth"], e["time"]))
            else:
                self.other_requests[e["path"]] = self.other_requests.get(e["path"], 0) + 1
        if self.polls >= self.next_sample:
            self.sample()
            self.next_sample += self.args.sample_every

    def wait(self, condition, seconds, what):
        def check():
            self.pump()
            return condition()
        return desktop.wait_until(check, seconds, what, 0.25)

    def sample(self):
        pids = self.mev.pids()
        mem = measure.memory(pids, self.footprint)
        kinds = {}
        for p in mem["processes"]:
            k = kinds.setdefault(p["kind"], {"rss": 0, "pss": 0, "pids": []})
            k["rss"] += p["rss"]
            k["pss"] += p["pss"]
            k["pids"].append(p["pid"])
        for k in kinds.values():
            k["footprint"] = procfs.footprint(self.footprint, k.pop("pids"))
        self.samples.append({
            "polls": self.polls, "seconds": time.monotonic() - self.started,
            "total": mem["total"], "kinds": kinds, "processes": len(pids),
            "mev_fds": procfs.fd_count(self.mev.pid),
            "mev_threads": procfs.thread_count(self.mev.pid),
            "notifications_shown": len(self.dunst.shown()),
        })
        s = self.samples[-1]
        say(f"{s['polls']:6d} polls: PSS {s['total']['pss'] / 1024:.1f} MB, "
            f"footprint {(s['total'].get('footprint') or 0) / 1024:.1f} MB, "
            f"mev {kinds.get('mev', {}).get('pss', 0) / 1024:.1f} MB, fds {s['mev_fds']}, "
            f"threads {s['mev_threads']}")

    # Steps

    def session_since(self, seq):
        return any(s > seq and a == 0 and st == 200 for s, a, st, _au, _t in self.feed)

    def sign_in(self):
        """Logs in through the web client with the keyboard; returns once mev polls with the
        handed-over session."""
        seq = self.seq
        window = stack.login_by_keyboard(self.x, self.mev, self.server)
        self.wait(lambda: self.session_since(seq), 30, "mev to poll with the new session")
        return window

    def hide(self, window):
        self.x.close(window)
        self.wait(lambda: not self.x.windows(self.mev.pids()), 10, "mev's window to hide")

    def reopen(self):
        """A second start of mev brings the running one's window back, as a desktop would."""
        proc = self.procs.start("mev (second start)", self.mev.command(),
                                env=self.mev.environment(), stdout=open(os.devnull, "wb"),
                                stderr=open(os.devnull, "wb"))
        proc.wait(timeout=30)
        self.procs.forget(proc)
        return self.wait(lambda: (self.x.windows(self.mev.pids()) or [None])[0], 20,
                         "mev's window to come back")

    def drained_to(self, cursor):
        for _s, a, st, _au, _t in reversed(self.feed):
            if st == 200 and a is not None and a >= cursor:
                return True
        return False

    def round(self, number):
        size = self.args.batch
        text = f"soak {number}"
        failures_at = sorted(self.rng.sample(range(5, size - 5), self.args.outages))
        start_polls = self.polls
        messages = self.server.post(text, count=size)
        self.posted += [(m["id"], m["text"]) for m in messages]
        last = messages[-1]["id"]
        injected = 0
        for at in failures_at:
            self.wait(lambda: self.polls >= start_polls + at or self.drained_to(last + 1), 300,
                      "the drain to go on")
            count = self.rng.choice((1, 1, 2, 3))
            self.server.hook("feed-failures", {"count": count})
            injected += count
        self.injected_failures += injected
        self.wait(lambda: self.drained_to(last + 1), 600, f"mev to drain round {number}")
        self.rounds.append({"round": number, "messages": size, "failures": injected,
                            "polls": self.polls - start_polls})
        say(f"round {number}: {size} messages, {injected} failed answers, "
            f"{self.polls - start_polls} polls, {self.polls} in all")

    def expire(self):
        """Ends the session on the server; mev's next poll gets 401. The page learns it too
        (its own requests fail) and shows its login form, where the user logs in again."""
        seq = self.seq
        self.server.revoke_user(stack.USER)
        self.wait(lambda: any(s > seq and st == 401 for s, _a, st, _au, _t in self.feed), 30,
                  "mev to see the expired session")
        self.expiries += 1
        window = self.reopen()
        time.sleep(1)
        self.sign_in()
        self.hide(window)
        say(f"session expired and renewed ({self.expiries})")

    def run(self):
        self.setup()
        self.server.page_scripts(probe=False, feed_poll=False)
        self.mev.start()
        stack.wait_for_page(self.server, 0)
        window = self.sign_in()
        self.hide(window)
        self.server.hook("feed-page-size", {"size": 1})
        number = 0
        while self.polls < self.args.polls:
            number += 1
            self.round(number)
            if number % self.args.expire_every == 0 and self.polls < self.args.polls:
                self.expire()
        time.sleep(5)
        self.pump()
        self.sample()
        time.sleep(3)  # the last notifications' recorder runs

    # Results

    def coverage(self):
        """From mev's feed requests alone: which event ids each session covered, checked to be
        contiguous, in order and each once; compared with what was posted."""
        problems = []
        sessions = []
        current = None
        for i, (_seq, after, status, _auth, _t) in enumerate(self.feed):
            if after == 0:
                current = {"requests": [], "start": None}
                sessions.append(current)
            if current is None:
                problems.append(f"request {i} before any session")
                continue
            current["requests"].append((after, status))
        covered = []
        for n, session in enumerate(sessions):
            requests = session["requests"]
            position = None
            for k, (after, status) in enumerate(requests):
                if after == 0:
                    if status == 200 and k + 1 < len(requests):
                        position = requests[k + 1][0]
                    continue
                if position is None:
                    position = after
                if after != position:
                    problems.append(f"session {n}: asked from {after}, expected {position}")
                    position = after
                if status != 200:
                    continue
                nxt = requests[k + 1][0] if k + 1 < len(requests) else None
                if nxt is None:
                    continue
                if nxt not in (after, after + 1):
                    problems.append(f"session {n}: moved from {after} to {nxt} (page size 1)")
                if nxt == after + 1:
                    covered.append(after)
                position = nxt
        posted_ids = [i for i, _t in self.posted]
        duplicates = len(covered) - len(set(covered))
        missing = sorted(set(posted_ids) - set(covered))
        unexpected = sorted(set(covered) - set(posted_ids))
        in_order = covered == sorted(covered)
        return {"sessions": len(sessions), "posted": len(posted_ids), "covered": len(covered),
                "duplicates": duplicates, "missing": missing[:20], "missing_count": len(missing),
                "unexpected": unexpected[:20], "in_order": in_order, "problems": problems[:20],
                "problem_count": len(problems)}

    def notifications(self):
        if self.mev.settings and self.mev.settings.get("notificationsEnabled") is False:
            return {"posted": len(self.posted), "shown_once": 0, "shown_twice_or_more": 0,
                    "not_shown": len(self.posted), "disabled": True}
        # A message is shown when it is the newest of a notification: alone, or after its
        # sender's name where the room's senders differ.
        by_text = {}
        for _t, _summary, body in self.dunst.shown():
            newest = newest_line(body)
            readings = {newest}
            at = newest.find(": ")
            while at >= 0:
                readings.add(newest[at + 2:])
                at = newest.find(": ", at + 2)
            for text in readings:
                by_text[text] = by_text.get(text, 0) + 1
        texts = [t for _i, t in self.posted]
        counts = [by_text.get(t, 0) for t in texts]
        return {"posted": len(texts),
                "shown_once": sum(1 for n in counts if n == 1),
                "shown_twice_or_more": sum(1 for n in counts if n > 1),
                "not_shown": sum(1 for n in counts if n == 0)}

    def growth(self):
        warm = [s for s in self.samples if s["polls"] >= self.args.warmup]
        result = {}
        for key in ("rss", "pss", "footprint"):
            pts = [(s["polls"], s["total"].get(key)) for s in warm if s["total"].get(key)]
            k = slope(pts)
            result[f"{key}_kb_per_1000_polls"] = None if k is None else k * 1000
        for key in ("rss", "pss", "footprint"):
            kinds = {}
            for kind in sorted({k for s in warm for k in s["kinds"]}):
                pts = [(s["polls"], s["kinds"][kind][key]) for s in warm
                       if kind in s["kinds"] and s["kinds"][kind].get(key) is not None]
                k = slope(pts)
                kinds[kind] = None if k is None else k * 1000
            result[f"{key}_kb_per_1000_polls_by_process"] = kinds
        for key in ("mev_fds", "mev_threads"):
            series = [s[key] for s in self.samples if s[key] is not None]
            if series:
                result[key] = {"first": series[0], "last": series[-1], "min": min(series),
                               "max": max(series),
                               "after_warmup": sorted({s[key] for s in warm
                                                       if s[key] is not None})}
        return result

    def report(self):
        statuses = {}
        for _s, _a, st, _au, _t in self.feed:
            statuses[str(st)] = statuses.get(str(st), 0) + 1
        duration = (self.feed[-1][4] - self.feed[0][4]) if self.feed else 0
        return {"polls": self.polls, "feed_statuses": statuses, "duration_s": duration,
                "rounds": len(self.rounds), "expiries": self.expiries,
                "injected_failures": self.injected_failures,
                "other_requests": self.other_requests, "coverage": self.coverage(),
                "notifications": self.notifications(), "growth": self.growth(),
                "samples": self.samples, "round_log": self.rounds,
                "machine_nproc": os.cpu_count()}


def newest_line(body):
    """The newest message of a room's notification: its bodies come newest last, followed by
    "и ещё N" when more came than are shown."""
    lines = body.split("\n")
    if len(lines) > 1 and lines[-1].startswith("и ещё "):
        lines.pop()
    return lines[-1]


def main():
    parser = argparse.ArgumentParser(prog="soak.py")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--work", default=os.path.dirname(os.environ["HOME"]))
    parser.add_argument("--polls", type=int, default=10000)
    parser.add_argument("--batch", type=int, default=400, help="messages per round")
    parser.add_argument("--outages", type=int, default=3, help="failure bursts per round")
    parser.add_argument("--expire-every", type=int, default=4, help="rounds between 401s")
    parser.add_argument("--sample-every", type=int, default=500, help="polls between samples")
    parser.add_argument("--warmup", type=int, default=1000, help="polls before growth counts")
    parser.add_argument("--seed", type=int, default=20261218)
    parser.add_argument("--settings", help='mev settings to store first, as JSON, e.g. '
                        '\'{"soundsEnabled": false}\' (to tell apart where growth comes from)')
    args = parser.parse_args()
    stack.become_subreaper()
    soak = Soak(args)
    code = 0
    try:
        soak.run()
    except Exception:
        traceback.print_exc()
        code = 1
    finally:
        try:
            result = soak.report()
            result["completed"] = code == 0
            with open(args.out, "w") as f:
                json.dump(result, f, indent=2, ensure_ascii=False)
        except Exception:
            traceback.print_exc()
            code = 1
        soak.teardown()
    return code


if __name__ == "__main__":
    sys.exit(main())
