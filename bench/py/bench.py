# SPDX-License-Identifier: GPL-3.0-or-later
"""The measured comparison of mev with a bare WebKitGTK window and Chromium in app mode, all
showing the demo web client, logged in: memory, idle CPU and wakeups, notification latency and
start-up times. Runs inside bench/py/sandbox.sh (tools/bench does that); writes JSON.

    python3 bench/py/bench.py --build-dir BUILD --out RESULTS.json
"""

import argparse
import json
import os
import platform as host
import random
import signal
import statistics
import subprocess
import sys
import time
import traceback

import desktop
import measure
import procfs
import stack


# How long after a close the engine's one-time clean-up is counted apart.
CLOSING_SECONDS = 30
# The clean-up a minute after a close is over by then.
RELEASED_SECONDS = 75

# mev's dictionaries where the locale names none (tools/bench runs with LANG=C.UTF-8).
SPELLING = ["ru_RU", "en_US"]


def say(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kb = int(f.readline().split()[1])

    def version(args):
        try:
            return subprocess.run(args, capture_output=True, text=True,
                                  timeout=30).stdout.strip().splitlines()[0]
        except (OSError, IndexError, subprocess.TimeoutExpired):
            return "?"
    return {"nproc": os.cpu_count(), "cpu": model, "memory_gib": round(mem_kb / 2**20, 1),
            "kernel": host.release(),
            "webkitgtk": version(["pkg-config", "--modversion", "webkit2gtk-4.1"]),
            "chromium": version([stack.CHROMIUM, "--version"])}


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = args.work
        self.procs = stack.Procs()
        self.results = {"machine": machine(), "settings": {
            "idle_seconds": args.idle_seconds, "settle_seconds": args.settle,
            "latency_messages": args.latency_messages, "starts": args.starts}, "programs": {}}

    def setup(self):
        self.dunst, self.server, self.box, self.x = stack.bring_up(self.procs, self.work)
        self.procs.items.append(("sshd", self.box.proc, lambda _proc: self.box.stop()))

    def make(self, label):
        if label == "mev":
            return stack.Mev(self.procs, self.work, self.args.build_dir, self.box)
        if label in ("bare-webkit", "bare-webkit-mev"):
            return stack.BareWebKit(self.procs, self.work, self.args.build_dir, self.box,
                                    like_mev=(label == "bare-webkit-mev"))
        return stack.Chromium(self.procs, self.work, self.box)

    def logged_in(self, program, since):
        if program.label == "mev":
            stack.wait_for_session(self.server, since)
        else:
            def rooms():
                return any(e["path"] == "/api/rooms" and e["status"] == 200
                           for e in self.server.requests(since))
            desktop.wait_until(rooms, 30, f"the web client in {program.label} to list rooms",
                               0.2)

    def measure_program(self, label):
        say(f"{label}: start, log in, {self.args.settle} s settling, "
            f"{self.args.idle_seconds} s idle")
        program = self.make(label)
        self.footprint = os.path.join(self.args.build_dir, "bench", "footprint")
        # Chromium's page reads the feed itself, as it would have to without mev.
        self.server.page_scripts(probe=False, feed_poll=(label == "chromium"))
        result = {}
        since = self.server.last_seq()
        result["cold_start"] = measure.startup(program, self.x,
                                               expect_connection=(label == "mev"),
                                               server=self.server)
        window = stack.login_by_keyboard(self.x, program, self.server)
        self.logged_in(program, since)
        time.sleep(self.args.settle)
        result["memory"] = measure.settled_memory(program, self.footprint)
        result["idle"] = measure.idle(program, self.args.idle_seconds, self.server)
        say(f"{label}: PSS {result['memory']['total']['pss'] / 1024:.0f} MB, "
            f"CPU {result['idle']['cpu_share'] * 100:.3f} %, "
            f"{result['idle']['wakeups_per_s']:.1f} wakeups/s")
        if label == "mev":
            # Closed window: mev goes on in the background, notifications instead of notices.
            self.x.close(window)
            desktop.wait_until(lambda: not self.x.windows(program.pids()), 10,
                               "mev's window to hide")
            closed_at = time.monotonic()
            time.sleep(2)
            result["memory_just_closed"] = measure.memory(program.pids(), self.footprint)
            # Some 10 to 20 s after its page is hidden the web engine cleans up once (a full
            # garbage collection on its helper threads): counted apart from the steady state.
            result["idle_closing"] = measure.idle(program, CLOSING_SECONDS, self.server)
            # A minute after the close mev lets go of what only the shown window needs (the
            # dictionaries, the X images): once per close, counted apart like the above.
            result["idle_releasing"] = measure.idle(
                program, max(1.0, closed_at + RELEASED_SECONDS - time.monotonic()), self.server)
            result["memory_hidden"] = measure.memory(program.pids(), self.footprint)
            result["idle_hidden"] = measure.idle(program, self.args.idle_seconds, self.server)
            self.keep_mappings(program, "closed-after-show")
            # Shown from the tray after that minute (the dictionaries are read again), then
            # closed and shown once more at once (they are still there).
            result["show_after_a_minute"] = self.show_and_close(program)
            result["show_again"] = self.show_and_close(program)
            # The steady state again, past the clean-up after that last close.
            time.sleep(RELEASED_SECONDS)
            say(f"mev hidden: CPU {result['idle_hidden']['cpu_share'] * 100:.3f} %, "
                f"{result['idle_hidden']['wakeups_per_s']:.1f} wakeups/s")
            result["idle_native"] = self.native_only(program)
            say(f"mev native only: CPU {result['idle_native']['cpu_share'] * 100:.3f} %, "
                f"{result['idle_native']['wakeups_per_s']:.1f} wakeups/s")
            self.results["latency"] = self.latency()
            # After messages: notifications shown and sounds played (GStreamer's plugins are
            # loaded at the first sound).
            time.sleep(self.args.settle / 2)
            result["memory_after_messages"] = measure.memory(program.pids(), self.footprint)
            program.stop()
            self.never_shown(result)
            self.shown_again(result)
        elif label == "bare-webkit":
            program.stop()
            result["memory_spelling"] = self.bare_with_spelling()
            # The same with mev's engine settings (the sandbox above all): like with like.
            result["memory_mev_settings"] = self.bare_with_spelling(spelling=None, like_mev=True)
            result["memory_mev_settings_spelling"] = self.bare_with_spelling(like_mev=True)
        program.stop()
        self.results["programs"][label] = result

    def show_and_close(self, program, seconds=4.0):
        """Shows the closed window as the tray does, and watches mev's main thread for
        `seconds`: its longest stretches without a pause. Closes the window again."""
        stalls = measure.MainThreadStalls(program.pid)
        stalls.start()
        shown_at = time.monotonic()
        program.show()
        window = desktop.wait_until(lambda: (self.x.windows(program.pids()) or [None])[0], 10,
                                    "mev's window to show")
        visible = time.monotonic() - shown_at
        time.sleep(max(0.0, shown_at + seconds - time.monotonic()))
        result = stalls.stop()
        result["window_visible_s"] = visible
        say(f"mev shown from the tray: longest main-thread stretches {result['longest_ms']} ms")
        self.x.close(window)
        desktop.wait_until(lambda: not self.x.windows(program.pids()), 10, "mev's window to hide")
        time.sleep(1)
        return result

    def keep_mappings(self, program, state):
        """Every process's mappings, for a look at what one state holds more than another
        (kept in the work folder with --keep)."""
        folder = os.path.join(self.work, "smaps", state)
        os.makedirs(folder, exist_ok=True)
        for pid in program.pids():
            data = procfs._read(f"/proc/{pid}/smaps")
            if data is not None:
                with open(os.path.join(folder, f"{measure.kind_of(pid)}-{pid}"), "w") as f:
                    f.write(data)

    def never_shown(self, result):
        """mev started hidden (as at login), its window never shown: memory and idle."""
        say(f"mev --hidden: {self.args.settle} s settling, {self.args.idle_seconds} s idle")
        program = self.make("mev")
        program.hidden = True
        since = self.server.last_seq()
        program.start()
        stack.wait_for_session(self.server, since, 60)
        time.sleep(self.args.settle)
        result["memory_never_shown"] = measure.settled_memory(program, self.footprint)
        self.keep_mappings(program, "never-shown")
        result["idle_never_shown"] = measure.idle(program, self.args.idle_seconds, self.server)
        say(f"mev never shown: CPU {result['idle_never_shown']['cpu_share'] * 100:.3f} %, "
            f"{result['idle_never_shown']['wakeups_per_s']:.1f} wakeups/s")
        program.stop()

    def shown_again(self, result):
        """mev started again with its window shown, the web client's session kept from before:
        the state the bare window's runs with dictionaries are measured in (the first start's
        figure also holds what typing the login into a fresh profile left behind, which those
        runs never do)."""
        say(f"mev shown again: {self.args.settle} s settling")
        program = self.make("mev")
        since = self.server.last_seq()
        program.start()
        stack.wait_for_session(self.server, since, 60)
        desktop.wait_until(lambda: self.x.windows(program.pids()), 30, "mev's window")
        time.sleep(self.args.settle)
        result["memory_shown_again"] = measure.settled_memory(program, self.footprint)
        self.keep_mappings(program, "shown-again")
        program.stop()

    def bare_with_spelling(self, spelling=SPELLING, like_mev=False):
        """The bare window checking the page's fields with mev's dictionaries from the start
        (or with `spelling` None not at all), with mev's engine settings or the defaults:
        memory, logged in (the web client keeps its session from the first run)."""
        say(f"bare-webkit{' with mev settings' if like_mev else ''}"
            f"{' with spell checking' if spelling else ''}: memory")
        program = stack.BareWebKit(self.procs, self.work, self.args.build_dir, self.box,
                                   spelling=spelling, like_mev=like_mev)
        since = self.server.last_seq()
        measure.startup(program, self.x, server=self.server)
        try:
            self.logged_in(program, since)
        except TimeoutError:
            stack.login_by_keyboard(self.x, program, self.server)
        time.sleep(self.args.settle)
        memory = measure.settled_memory(program, self.footprint)
        self.keep_mappings(program, program.label + ("-spelling" if spelling else ""))
        program.stop()
        return memory

    def native_only(self, program):
        """Idle with the web client's own work taken away: its web process is stopped
        (SIGSTOP) for the window, so that what remains is mev's (its feed polling, the health
        check, the tunnel) and WebKit's other processes."""
        stopped = [pid for pid in program.pids() if measure.kind_of(pid) == "WebKitWebProcess"]
        since = self.server.last_seq()
        for pid in stopped:
            os.kill(pid, signal.SIGSTOP)
        try:
            time.sleep(2)
            result = measure.idle(program, self.args.idle_seconds, self.server)
        finally:
            for pid in stopped:
                os.kill(pid, signal.SIGCONT)
        result["stopped"] = len(stopped)
        result["page_reloaded"] = any(e["path"] == "/" for e in self.server.requests(since))
        return result

    def latency(self):
        count = self.args.latency_messages
        say(f"notification latency over {count} messages")
        rng = random.Random(20261218)
        tag = f"{int(time.time())}"
        posted = {}
        for i in range(count):
            # Spread over the 3-second poll period: the wait for the next poll is part of it.
            time.sleep(rng.uniform(1.0, 4.0))
            text = f"Задержка {tag} {i}"
            posted[text] = time.time()
            self.server.post(text)

        def all_shown():
            seen = {body for _t, _s, body in self.dunst.shown()}
            return all(text in seen for text in posted)
        try:
            desktop.wait_until(all_shown, 15, "every notification to appear", 0.2)
        except TimeoutError:
            pass
        shown = {}
        for t, _summary, body in self.dunst.shown():
            if body in posted and body not in shown:
                shown[body] = t
        delays = sorted(shown[text] - posted[text] for text in posted if text in shown)
        time.sleep(2)  # dunst moves them to its history after their 1-second timeout
        history = {body for _s, body in self.dunst.history()}
        result = {"messages": count, "shown": len(delays),
                  "in_dunst_history": sum(1 for text in posted if text in history)}
        if delays:
            result.update({"median_s": statistics.median(delays), "max_s": max(delays),
                           "min_s": min(delays),
                           "p90_s": delays[min(len(delays) - 1, int(len(delays) * 0.9))]})
        return result

    def warm_starts(self, labels):
        """Rounds of one start of each program, in a turning order, so that whatever else the
        machine does meanwhile falls on all of them alike."""
        runs = self.results.setdefault("warm_starts", {})
        for i in range(self.args.starts):
            order = labels[i % len(labels):] + labels[:i % len(labels)]
            for label in order:
                say(f"{label}: warm start {i + 1} of {self.args.starts}")
                program = self.make(label)
                self.server.page_scripts(probe=False, feed_poll=(label == "chromium"))
                runs.setdefault(label, []).append(
                    measure.startup(program, self.x, expect_connection=(label == "mev"),
                                    server=self.server))
                time.sleep(1)
                program.stop()
                time.sleep(1)
            self.save()

    def run(self):
        only = self.args.only.split(",") if self.args.only else ["mev", "bare-webkit", "chromium"]
        try:
            self.setup()
            for label in ([] if self.args.starts_only else only):
                if label != "bare-webkit-mev":  # measured with the plain bare window
                    self.measure_program(label)
                    self.save()
            # The bare window starts with mev's engine settings too, beside the plain one.
            starts = list(only)
            if "bare-webkit" in starts and "bare-webkit-mev" not in starts:
                starts.insert(starts.index("bare-webkit") + 1, "bare-webkit-mev")
            self.warm_starts(starts)
        finally:
            self.save()
            self.x_close()
            self.procs.stop_all()
        return 0

    def x_close(self):
        x = getattr(self, "x", None)
        if x:
            x.close_display()

    def save(self):
        tmp = self.args.out + ".tmp"
        with open(tmp, "w") as f:
            json.dump(self.results, f, indent=2, ensure_ascii=False)
        os.replace(tmp, self.args.out)


def main():
    parser = argparse.ArgumentParser(prog="bench.py")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--work", default=os.path.dirname(os.environ["HOME"]))
    parser.add_argument("--idle-seconds", type=float, default=120)
    parser.add_argument("--settle", type=float, default=30)
    parser.add_argument("--latency-messages", type=int, default=50)
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--starts-only", action="store_true",
                        help="only the rounds of warm starts")
    parser.add_argument("--only", help="comma-separated: mev,bare-webkit,bare-webkit-mev,"
                        "chromium (the bare window's starts come with mev's engine settings "
                        "too)")
    args = parser.parse_args()
    stack.become_subreaper()
    try:
        return Bench(args).run()
    except Exception:
        traceback.print_exc()
        return 1


if __name__ == "__main__":
    sys.exit(main())
