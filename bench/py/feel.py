#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What users feel of mev's weight: the UI process's CPU time per message over a burst of
1,000 messages with the window closed, and its peak resident memory while a 20 MiB file is
downloaded through the save dialog.

    feel.py --build-dir BUILD [--out RESULT.json] [--perf]

Runs in a desktop session of the end-to-end tests (their user, bus, Xvfb, dunst, tray host,
page probe, demo server and sshd; see tests/e2e/README.md), as tests/e2e/run.py starts one,
inside a private network namespace (needs root).
With --perf, `perf record` samples the UI process during the burst; its report is kept in the
work folder.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "e2e")
sys.path.insert(0, E2E)

BURST_MESSAGES = 1000
BURST_SECONDS = 10.0
BURST_STEPS = 100
ROOMS = ("general", "work", "coffee")
DOWNLOADS = 3


def say(text):
    print(f"feel: {text}", file=sys.stderr, flush=True)


def cpu_seconds(pid):
    """User and system time of the whole process (its ended threads included)."""
    with open(f"/proc/{pid}/stat", "rb") as f:
        data = f.read().decode(errors="replace")
    rest = data[data.rindex(")") + 2:].split()
    return (int(rest[11]) + int(rest[12])) / os.sysconf("SC_CLK_TCK")


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    # Writing 5 sets VmHWM back to the present VmRSS.
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def feed_after(entry):
    query = entry.get("query") or ""
    for part in query.split("&"):
        if part.startswith("after="):
            return int(part[len("after="):])
    return -1


def measure_downloads(s, scenarios, instance, wait_until):
    pid = s.mev.pid
    folder = os.path.join(s.work, "downloads")
    os.makedirs(folder, exist_ok=True)
    posted = s.server.hook("special-file", {"kind": "exact-limit", "user": "boris",
                                            "room": "general", "name": "limit.bin"})
    file_id = posted["message"]["file"]["id"]
    runs = []
    for i in range(DOWNLOADS):
        time.sleep(3)
        rest = status_kb(pid, "VmRSS")
        target = os.path.join(folder, f"limit-{i}.bin")
        reset_peak(pid)
        mark, _since = scenarios.download(s, instance, file_id, target)
        s.page.wait_event("kalvo-download-result", lambda d: d == {}, since=mark, seconds=60)
        peak = status_kb(pid, "VmHWM")
        time.sleep(3)
        after = status_kb(pid, "VmRSS")
        size = os.path.getsize(target)
        runs.append({"rest_kb": rest, "peak_kb": peak, "after_kb": after, "bytes": size})
        say(f"download {i + 1}: rest {rest / 1024:.1f} MB, peak {peak / 1024:.1f} MB "
            f"(+{(peak - rest) / 1024:.1f}), 3 s after {after / 1024:.1f} MB, {size} bytes")
        os.unlink(target)
    return runs


def measure_burst(s, wait_until, perf):
    pid = s.mev.pid
    s.x.close(s.window)
    wait_until(lambda: not s.x.windows(pid=pid), 10, "mev's window to hide")
    time.sleep(5)
    idle_start, idle_cpu = time.monotonic(), cpu_seconds(pid)
    time.sleep(10)
    idle_rate = (cpu_seconds(pid) - idle_cpu) / (time.monotonic() - idle_start)

    recorder = None
    if perf:
        recorder = subprocess.Popen(
            ["perf", "record", "-q", "-e", "cpu-clock", "-F", "999", "--call-graph", "dwarf,16384",
             "-p", str(pid), "-o", os.path.join(s.work, "perf.data")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
    since = s.server.last_seq()
    history_before = len(s.dunst.history())
    start, start_cpu = time.monotonic(), cpu_seconds(pid)
    per_step = BURST_MESSAGES // BURST_STEPS
    last_id = 0
    for step in range(BURST_STEPS):
        due = start + step * BURST_SECONDS / BURST_STEPS
        time.sleep(max(0.0, due - time.monotonic()))
        messages = s.server.hook("post", {"user": "boris", "room": ROOMS[step % len(ROOMS)],
                                          "text": f"Пачка {step}", "count": per_step})["messages"]
        last_id = max([last_id] + [m["id"] for m in messages])

    def drained():
        return any(e["path"] == "/api/activity" and e["status"] == 200
                   and feed_after(e) > last_id for e in s.server.requests(since))
    wait_until(drained, 60, "mev to read the whole burst", 0.2)
    # The notifications, sounds and the status item of the last page.
    time.sleep(3)
    elapsed = time.monotonic() - start
    used = cpu_seconds(pid) - start_cpu
    if recorder:
        recorder.send_signal(2)
        recorder.wait(timeout=60)
    polls = sum(1 for e in s.server.requests(since) if e["path"] == "/api/activity")
    result = {"messages": BURST_MESSAGES, "seconds": elapsed, "cpu_s": used,
              "idle_cpu_per_s": idle_rate, "feed_requests": polls,
              "per_message_ms": (used - idle_rate * elapsed) / BURST_MESSAGES * 1000}
    say(f"burst: {used:.2f} s CPU in {elapsed:.1f} s (idle {idle_rate * 1000:.1f} ms/s), "
        f"{result['per_message_ms']:.3f} ms per message, {polls} feed requests")
    # A notification daemon flooded with one notification per message may take a while.
    try:
        def answer():
            try:
                return [s.dunst.displayed()]
            except subprocess.TimeoutExpired:
                return None
        result["dunst_displayed"] = wait_until(answer, 120, "dunst to answer", 1)[0]
        result["dunst_history_added"] = len(s.dunst.history()) - history_before
        say(f"dunst shows {result['dunst_displayed']}, "
            f"{result['dunst_history_added']} more in its history")
    except Exception as e:  # noqa: BLE001 (the CPU figures stand without it)
        say(f"dunst did not answer: {e}")
    return result


def inner(args):
    from procs import become_subreaper, wait_until
    import scenarios
    from session import Session

    become_subreaper()
    s = Session(args.work, args.build_dir)
    result = {}
    status = 1
    try:
        s.start_desktop()
        # The save dialog is driven through the accessibility bus, which has to be there
        # before mev starts.
        scenarios.accessible(s)
        instance = scenarios.logged_in(s)
        result["downloads"] = measure_downloads(s, scenarios, instance, wait_until)
        result["burst"] = measure_burst(s, wait_until, args.perf)
        status = 0
    except Exception as e:
        import traceback
        traceback.print_exc()
        s.report_failure(e)
    finally:
        s.stop()
        with open(os.path.join(args.work, "feel.json"), "w") as f:
            json.dump(result, f, indent=2)
    return status


def outer(args):
    import run
    build_dir = os.path.abspath(args.build_dir)
    work = tempfile.mkdtemp(prefix="mev-feel-", dir="/tmp")
    os.chmod(work, 0o755)
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    bus_config = os.path.join(work, "session-bus.conf")
    with open(bus_config, "w") as f:
        f.write(run.BUS_CONFIG.format(runtime=runtime))
    runner = []
    user = os.environ.get("USER", "")
    if os.geteuid() == 0:
        account = run.ensure_user()
        for root, dirs, files in os.walk(work):
            for name in dirs + files + [""]:
                os.chown(os.path.join(root, name) if name else root, account.pw_uid,
                         account.pw_gid)
        runner = ["runuser", "-u", run.USER, "--"]
        user = run.USER
    env = ["env", "-i", f"PATH={run.PATH}", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
           "PYTHONDONTWRITEBYTECODE=1", "PYTHONUNBUFFERED=1", f"XDG_RUNTIME_DIR={runtime}",
           f"HOME={work}", f"USER={user}"]
    # A private network namespace keeps the demo's fixed ports ours, and a private
    # /tmp/.X11-unix our X server's (as bench/py/sandbox.sh does).
    isolate = []
    if os.geteuid() == 0:
        isolate = ["unshare", "--net", "--mount", "--propagation", "private", "--", "bash", "-c",
                   "set -e; ip link set lo up; mkdir -p /tmp/.X11-unix; "
                   "mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix; exec \"$@\"", "isolate"]
    command = isolate + runner + env + [
        "dbus-run-session", f"--config-file={bus_config}", "--",
        "python3", os.path.abspath(__file__), "--inner", "--work", work,
        "--build-dir", build_dir] + (["--perf"] if args.perf else [])
    status = subprocess.run(command).returncode
    try:
        with open(os.path.join(work, "feel.json")) as f:
            result = json.load(f)
    except (OSError, ValueError):
        result = {}
    if args.out and result:
        with open(args.out, "w") as f:
            json.dump(result, f, indent=2)
    print(json.dumps(result, indent=2))
    print(f"feel: work folder {work}", file=sys.stderr)
    return status


def main():
    parser = argparse.ArgumentParser(prog="feel.py")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--out")
    parser.add_argument("--perf", action="store_true")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    args = parser.parse_args()
    return inner(args) if args.inner else outer(args)


if __name__ == "__main__":
    sys.exit(main())
