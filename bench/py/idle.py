# SPDX-License-Identifier: GPL-3.0-or-later
"""mev idle with its window closed, for one or more builds in interleaved rounds, so that what
else the machine does meanwhile falls on each alike: per round and build, the window closed
after a show (windows from 75 s after the close on) and never shown (--hidden). Runs inside
bench/py/sandbox.sh; writes JSON (every window, and per build and state the medians of each
process's CPU share and wakeups).

    python3 bench/py/idle.py --build-dir BUILD [--build-dir OTHER ...] --out RESULTS.json
"""

import argparse
import json
import os
import statistics
import sys
import time
import traceback

import bench
import desktop
import measure
import stack


def say(text):
    print(f"idle: {text}", file=sys.stderr, flush=True)


class Idle:
    def __init__(self, args):
        self.args = args
        self.procs = stack.Procs()
        self.logged_in = False
        self.results = {"machine": bench.machine(), "builds": args.build_dir,
                        "settings": {"windows": args.windows, "seconds": args.seconds,
                                     "rounds": args.rounds}, "runs": []}

    def windows(self, program, label):
        found = []
        for i in range(self.args.windows):
            w = measure.idle(program, self.args.seconds, self.server)
            w["load"] = os.getloadavg()[0]
            found.append(w)
            say(f"{label} window {i + 1}: CPU {w['cpu_share'] * 100:.3f} %, "
                f"{w['wakeups_per_s']:.2f} wakeups/s (load {w['load']:.1f})")
        return found

    def closed_after_show(self, build):
        program = stack.Mev(self.procs, self.args.work, build, self.box)
        since = self.server.last_seq()
        measure.startup(program, self.x, expect_connection=True, server=self.server)
        if not self.logged_in:
            window = stack.login_by_keyboard(self.x, program, self.server)
            self.logged_in = True
        else:
            window = desktop.wait_until(lambda: (self.x.windows(program.pids()) or [None])[0],
                                        30, "mev's window")
        stack.wait_for_session(self.server, since, 60)
        time.sleep(self.args.settle)
        self.x.close(window)
        desktop.wait_until(lambda: not self.x.windows(program.pids()), 10, "mev's window to hide")
        time.sleep(bench.RELEASED_SECONDS)
        try:
            return self.windows(program, f"{build} closed")
        finally:
            program.stop()

    def never_shown(self, build):
        program = stack.Mev(self.procs, self.args.work, build, self.box)
        program.hidden = True
        since = self.server.last_seq()
        program.start()
        stack.wait_for_session(self.server, since, 60)
        time.sleep(self.args.settle)
        try:
            return self.windows(program, f"{build} never shown")
        finally:
            program.stop()

    def run(self):
        try:
            self.dunst, self.server, self.box, self.x = stack.bring_up(self.procs, self.args.work)
            self.procs.items.append(("sshd", self.box.proc, lambda _proc: self.box.stop()))
            self.server.page_scripts(probe=False, feed_poll=False)
            builds = self.args.build_dir
            for r in range(self.args.rounds):
                order = builds[r % len(builds):] + builds[:r % len(builds)]
                for build in order:
                    for state, step in (("closed", self.closed_after_show),
                                        ("never_shown", self.never_shown)):
                        self.results["runs"].append({"round": r, "build": build, "state": state,
                                                     "windows": step(build)})
                        self.summarise()
                        self.save()
        finally:
            self.summarise()
            self.save()
            self.x.close_display()
            self.procs.stop_all()
        return 0

    def summarise(self):
        """Medians over every window of a build and state: the tree's and each process's."""
        groups = {}
        for run in self.results["runs"]:
            groups.setdefault((run["build"], run["state"]), []).extend(run["windows"])
        summary = []
        for (build, state), windows in groups.items():
            kinds = sorted({k for w in windows for k in w["processes"]})
            per = {}
            for kind in kinds:
                cpu = [w["processes"].get(kind, {}).get("cpu_s", 0) / w["seconds"]
                       for w in windows]
                wake = [w["processes"].get(kind, {}).get("wakeups", 0) / w["seconds"]
                        for w in windows]
                per[kind] = {"cpu_percent": statistics.median(cpu) * 100,
                             "wakeups_per_s": statistics.median(wake)}
            summary.append({
                "build": build, "state": state, "windows": len(windows),
                "cpu_percent": statistics.median(w["cpu_share"] for w in windows) * 100,
                "wakeups_per_s": statistics.median(w["wakeups_per_s"] for w in windows),
                "load": statistics.median(w["load"] for w in windows), "processes": per})
        self.results["summary"] = summary

    def save(self):
        tmp = self.args.out + ".tmp"
        with open(tmp, "w") as f:
            json.dump(self.results, f, indent=2, ensure_ascii=False)
        os.replace(tmp, self.args.out)


def main():
    parser = argparse.ArgumentParser(prog="idle.py")
    parser.add_argument("--build-dir", action="append", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--work", default=os.path.dirname(os.environ["HOME"]))
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--windows", type=int, default=2, help="idle windows per state")
    parser.add_argument("--seconds", type=float, default=40, help="length of one window")
    parser.add_argument("--settle", type=float, default=20)
    args = parser.parse_args()
    stack.become_subreaper()
    try:
        return Idle(args).run()
    except Exception:
        traceback.print_exc()
        return 1


if __name__ == "__main__":
    sys.exit(main())
