# SPDX-License-Identifier: GPL-3.0-or-later
"""Measurements of one running program: memory summed over its processes, CPU and wakeups over
a quiet window, and how long it takes to show a page."""

import os
import re
import threading
import time

import procfs

# Colours on screen: mev's connection page, and the web client (its login screen's background
# with the blue button, or the chat screen's dark room list).
CONNECTION_BACKGROUND = (0xFA, 0xFB, 0xF7)
CLIENT_BACKGROUND = (0xF4, 0xF5, 0xF8)
CLIENT_ACCENT = (0x3A, 0x6F, 0xF0)
CLIENT_SIDEBAR = (0x1F, 0x24, 0x30)


def kind_of(pid):
    """A short name for a process, by its command name."""
    name = procfs.name(pid) or "?"
    exe = procfs.exe(pid) or ""
    if name.startswith("WebKitWebProces"):
        return "WebKitWebProcess"
    if name.startswith("WebKitNetworkPr"):
        return "WebKitNetworkProcess"
    if exe.startswith("/usr/lib/chromium/"):
        cmdline = (procfs._read(f"/proc/{pid}/cmdline", "rb") or b"").replace(b"\0", b" ")
        match = re.search(rb"--type=(\S+)", cmdline)
        if match:
            kind = match.group(1).decode(errors="replace")
            extra = re.search(rb"--utility-sub-type=(\S+)", cmdline)
            if extra:
                kind += " " + extra.group(1).decode(errors="replace").rsplit(".", 1)[-1]
            return "chromium " + kind
        return "chromium browser" if name == "chromium" else "chromium " + name
    return name


def memory(pids, footprint_tool=None):
    """{"rss", "pss"} in kB summed over `pids`, with each process's own figures; with
    `footprint_tool`, also "footprint": their resident pages counted once (what their PSS would
    sum to if no other program on the machine shared a page with them)."""
    total = {"rss": 0, "pss": 0}
    per = []
    unreadable = 0
    for pid in pids:
        m = procfs.memory(pid)
        if m is None:
            unreadable += 1
            continue
        total["rss"] += m["rss"]
        total["pss"] += m["pss"]
        per.append({"pid": pid, "kind": kind_of(pid), **m})
    kinds = {}
    for p in per:
        k = kinds.setdefault(p["kind"], {"count": 0, "rss": 0, "pss": 0, "pids": []})
        k["count"] += 1
        k["rss"] += p["rss"]
        k["pss"] += p["pss"]
        k["pids"].append(p["pid"])
    for k in kinds.values():
        pids = k.pop("pids")
        if footprint_tool:
            k["footprint"] = procfs.footprint(footprint_tool, pids)
    if footprint_tool:
        total["footprint"] = procfs.footprint(footprint_tool, [p["pid"] for p in per])
    return {"total": total, "processes": per, "kinds": kinds, "unreadable": unreadable,
            "count": len(per)}


def settled_memory(program, footprint_tool=None, samples=3, gap=5.0):
    """The last of a few samples `gap` seconds apart, once the program has been left alone."""
    result = None
    for i in range(samples):
        if i:
            time.sleep(gap)
        result = memory(program.pids(), footprint_tool)
    return result


def idle(program, seconds, server=None):
    """CPU (share of one core, from the scheduler's run time in nanoseconds) and wakeups (every
    thread of every process going to sleep and woken again, per second) over `seconds` of
    leaving the program alone, with the times a thread was taken off its core apart; with
    `server`, also which requests it made meanwhile."""
    pids = program.pids()
    since = server.last_seq() if server else 0
    before = procfs.Snapshot(pids)
    start = time.monotonic()
    time.sleep(seconds)
    # Processes that started meanwhile count too.
    after = procfs.Snapshot(sorted(set(pids) | set(program.pids())))
    elapsed = time.monotonic() - start
    per, cpu, wakeups = procfs.activity(before, after, elapsed)
    processes = {}
    sources = set()
    for pid, p in per.items():
        kind = kind_of(pid)
        sources.add(p["source"])
        entry = processes.setdefault(kind, {"cpu_s": 0.0, "wakeups": 0, "preemptions": 0,
                                            "count": 0, "threads": {}, "thread_cpu_s": {}})
        entry["cpu_s"] += p["cpu_s"]
        entry["wakeups"] += p["wakeups"]
        entry["preemptions"] += p["preemptions"]
        entry["count"] += 1
        for key in ("threads", "thread_cpu_s"):
            for name, value in p[key].items():
                entry[key][name] = entry[key].get(name, 0) + value
    result = {"seconds": elapsed, "cpu_share": cpu, "wakeups_per_s": wakeups,
              "preemptions_per_s": sum(p["preemptions"] for p in per.values()) / elapsed,
              "cpu_source": ",".join(sorted(sources)), "processes": processes}
    if server:
        counts = {}
        for e in server.requests(since):
            counts[e["path"]] = counts.get(e["path"], 0) + 1
        result["requests"] = counts
    return result


def screen_state(x):
    pixels = x.screen()
    if x.share(pixels, CONNECTION_BACKGROUND) > 0.3:
        return "connection"
    if ((x.share(pixels, CLIENT_BACKGROUND) > 0.2 and x.share(pixels, CLIENT_ACCENT) > 0.001)
            or x.share(pixels, CLIENT_SIDEBAR) > 0.05):
        return "client"
    return None


class _MevSteps(threading.Thread):
    """Watches a starting mev closely (every millisecond): when its SSH client appears, when mev
    holds the tunnel's port, and when the client's forward listens on its Unix socket."""

    def __init__(self, program):
        super().__init__(daemon=True)
        self.program = program
        self.ssh = None
        self.port = None
        self.listening = None
        self.done = False
        self.socket = os.path.join(os.environ.get("XDG_RUNTIME_DIR", ""), "mev", "tunnel",
                                   "forward")

    def run(self):
        while not self.done and None in (self.ssh, self.port, self.listening):
            now = time.monotonic()
            if self.ssh is None and self.program.proc is not None:
                if any(procfs.name(c) == "ssh" for c in procfs.children(self.program.pid)):
                    self.ssh = now
            if self.port is None and procfs.listening(TUNNEL_PORT):
                self.port = now
            if self.listening is None and procfs.unix_listening(self.socket):
                self.listening = now
            time.sleep(0.001)


TUNNEL_PORT = 18787


class MainThreadStalls(threading.Thread):
    """Samples the state of a process's main thread every millisecond: its longest stretches
    of running (or waiting for a core) without a pause, when it cannot draw or take input."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.path = f"/proc/{pid}/task/{pid}/stat"
        self.done = False
        self.stretches = []

    def run(self):
        busy_since = None
        last = time.monotonic()
        while not self.done:
            data = procfs._read(self.path, "rb")
            now = time.monotonic()
            if data is None:
                break
            state = data[data.rindex(b")") + 2:data.rindex(b")") + 3]
            if state == b"R":
                if busy_since is None:
                    busy_since = last
            elif busy_since is not None:
                self.stretches.append(now - busy_since)
                busy_since = None
            last = now
            time.sleep(0.001)

    def stop(self):
        self.done = True
        self.join()
        longest = sorted(self.stretches, reverse=True)
        return {"longest_ms": [round(s * 1000, 1) for s in longest[:5]],
                "over_50ms": sum(1 for s in longest if s > 0.05)}


def _server_steps(server, since, start, wall_offset):
    """From the demo server's log: the first healthy probe's answer and the web client's
    request, in seconds after `start` (monotonic)."""
    steps = {}
    for e in server.requests(since):
        at = e["time"] - wall_offset - start
        if e["path"] == "/api/health" and e["status"] == 200:
            steps.setdefault("first_healthy_probe_s", at)
        if e["path"] == "/" and e["status"] == 200:
            steps.setdefault("client_requested_s", at)
    return steps


def startup(program, x, seconds=60, expect_connection=False, server=None):
    """Starts `program` and watches the screen: seconds until mev's connection page first
    appears (when expected) and until the web client is shown; with `steps`, the moments in
    between (the SSH client started, the forward listening, the first healthy probe, the web
    client asked for)."""
    watcher = _MevSteps(program) if program.label == "mev" else None
    since = server.last_seq() if server else 0
    wall_offset = time.time() - time.monotonic()
    if watcher:
        watcher.start()
    program.start()
    start = program.started_at
    connection = client = None
    deadline = start + seconds
    try:
        while time.monotonic() < deadline:
            state = screen_state(x)
            now = time.monotonic()
            if state == "connection" and connection is None:
                connection = now - start
            if state == "client":
                client = now - start
                break
            if not program.running():
                raise RuntimeError(f"{program.label} ended during start")
    finally:
        if watcher:
            watcher.done = True
            watcher.join()
    if client is None:
        raise TimeoutError(f"{program.label} did not show the web client in {seconds} s")
    if expect_connection and connection is None:
        connection = float("nan")
    steps = dict(getattr(program, "steps", {}) or {})
    if watcher:
        if watcher.ssh is not None:
            steps["ssh_started_s"] = watcher.ssh - start
        if watcher.port is not None:
            steps["port_held_s"] = watcher.port - start
        if watcher.listening is not None:
            steps["forward_listening_s"] = watcher.listening - start
    if server:
        steps.update(_server_steps(server, since, start, wall_offset))
    steps["client_on_screen_s"] = client
    return {"connection_page_s": connection, "web_client_s": client, "steps": steps}
