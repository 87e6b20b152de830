# SPDX-License-Identifier: GPL-3.0-or-later
"""What /proc says about the processes of one program: which they are, their memory (RSS and
PSS from smaps_rollup), CPU time, context switches of every thread, open file descriptors."""

import ctypes
import os
import subprocess
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024


def _read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


def stat(pid):
    """(name, state, ppid, utime+stime in ticks) from /proc/PID/stat, or None when gone."""
    data = _read(f"/proc/{pid}/stat", "rb")
    if data is None:
        return None
    data = data.decode(errors="replace")
    open_paren, close_paren = data.index("("), data.rindex(")")
    rest = data[close_paren + 2:].split()
    # Fields from state (3rd) on: state ppid ... utime(14th) stime(15th).
    return data[open_paren + 1:close_paren], rest[0], int(rest[1]), int(rest[11]) + int(rest[12])


def all_pids():
    return [int(e) for e in os.listdir("/proc") if e.isdigit()]


def children_map():
    result = {}
    for pid in all_pids():
        s = stat(pid)
        if s is not None:
            result.setdefault(s[2], []).append(pid)
    return result


def tree(root):
    """`root` and every live descendant of it."""
    kids = children_map()
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        s = stat(pid)
        if s is None or s[1] == "Z":
            continue
        found.append(pid)
        todo.extend(kids.get(pid, []))
    return found


def name(pid):
    s = stat(pid)
    return s[0] if s else None


def exe(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def memory(pid):
    """{"rss": kB, "pss": kB} from /proc/PID/smaps_rollup, or None when unreadable."""
    data = _read(f"/proc/{pid}/smaps_rollup")
    if data is None:
        return None
    values = {}
    for line in data.splitlines():
        key, _, rest = line.partition(":")
        if key in ("Rss", "Pss"):
            values[key.lower()] = int(rest.split()[0])
    return values if len(values) == 2 else None


def listening(port):
    """Whether something listens on 127.0.0.1:`port` (TCP, this network namespace)."""
    data = _read("/proc/net/tcp") or ""
    local = f"0100007F:{port:04X}"
    return any(len(f) > 3 and f[1] == local and f[3] == "0A"
               for f in (line.split() for line in data.splitlines()[1:]))


def unix_listening(path):
    """Whether something listens on the Unix socket at `path` (this network namespace)."""
    data = _read("/proc/net/unix") or ""
    # Num RefCount Protocol Flags Type St Inode Path; __SO_ACCEPTCON (0x10000) marks a listener.
    return any(len(f) > 7 and f[7] == path and int(f[3], 16) & 0x10000
               for f in (line.split() for line in data.splitlines()[1:]))


def _tids(pid):
    """The ids of the live threads of `pid`; none when it is gone."""
    try:
        return os.listdir(f"/proc/{pid}/task")
    except OSError:
        return []


def children(pid):
    """The ids of the children of every thread of `pid`."""
    found = []
    for tid in _tids(pid):
        found += [int(c) for c in (_read(f"/proc/{pid}/task/{tid}/children") or "").split()]
    return found


def cpu_ticks(pid):
    s = stat(pid)
    return s[3] if s else None


_libc = ctypes.CDLL(None, use_errno=True)


def _process_clock(pid):
    """The id of `pid`'s CPU-time clock, or None where the system offers none."""
    clock = ctypes.c_int()
    if _libc.clock_getcpuclockid(pid, ctypes.byref(clock)) != 0:
        return None
    return clock.value


def cpu_ns(pid):
    """(nanoseconds of CPU time of every thread of `pid`, how it was read), or None when gone.

    The ticks of /proc/PID/stat come in 10 ms steps, as much as a whole idle window's share of
    0.1 % takes in ten seconds; the scheduler's own run time is exact. The process's CPU clock
    is that run time summed over its threads, those that ended since included; where it cannot
    be read, the threads' schedstat, and the ticks as the last resort."""
    clock = _process_clock(pid)
    if clock is not None:
        try:
            return time.clock_gettime_ns(clock), "clock"
        except OSError:
            pass
    threads = thread_schedstat(pid)
    if threads:
        return sum(threads.values()), "schedstat"
    ticks = cpu_ticks(pid)
    if ticks is None:
        return None
    return ticks * 1_000_000_000 // CLOCK_TICKS, "ticks"


def thread_schedstat(pid):
    """{tid: nanoseconds run} of every live thread of `pid` (first field of schedstat)."""
    result = {}
    for tid in _tids(pid):
        data = _read(f"/proc/{pid}/task/{tid}/schedstat")
        if data:
            result[int(tid)] = int(data.split()[0])
    return result


def thread_switches(pid):
    """{tid: (voluntary, nonvoluntary) context switches} of every live thread of `pid`.

    A voluntary switch is a thread going to sleep, so each is one wakeup when it ends; a
    nonvoluntary one is a thread taken off its core while it runs (what else the machine does
    decides how many), counted apart."""
    result = {}
    for tid in _tids(pid):
        data = _read(f"/proc/{pid}/task/{tid}/status")
        if data is None:
            continue
        voluntary = nonvoluntary = 0
        for line in data.splitlines():
            if line.startswith("voluntary_ctxt_switches:"):
                voluntary = int(line.split()[1])
            elif line.startswith("nonvoluntary_ctxt_switches:"):
                nonvoluntary = int(line.split()[1])
        result[int(tid)] = (voluntary, nonvoluntary)
    return result


def thread_name(pid, tid):
    data = _read(f"/proc/{pid}/task/{tid}/comm")
    return data.strip() if data else "?"


def fd_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None


def thread_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return None


class Snapshot:
    """CPU time and per-thread switches and run time of a set of processes at one moment."""

    def __init__(self, pids):
        self.cpu = {}
        self.source = {}
        self.switches = {}
        self.thread_cpu = {}
        self.ticks = {}
        for pid in pids:
            c = cpu_ns(pid)
            if c is None:
                continue
            self.ticks[pid] = cpu_ticks(pid) or 0
            self.cpu[pid], self.source[pid] = c
            self.switches[pid] = thread_switches(pid)
            self.thread_cpu[pid] = thread_schedstat(pid)


def activity(before, after, seconds):
    """Per process between two snapshots (threads and processes that appeared in between count
    from zero): {pid: {"cpu_s", "wakeups", "preemptions", "threads": {name: wakeups},
    "thread_cpu_s": {name: s}, "source"}}, and the tree's CPU share of one core and wakeups per
    second of `seconds`."""
    per = {}
    for pid, cpu in after.cpu.items():
        source = after.source[pid]
        if pid in before.cpu and before.source[pid] != source:
            # Read two ways (the clock gone meanwhile): only the ticks compare.
            source = "ticks"
            cpu_s = (after.ticks[pid] - before.ticks[pid]) / CLOCK_TICKS
        else:
            cpu_s = max(0, cpu - before.cpu.get(pid, 0)) / 1e9
        entry = {"cpu_s": cpu_s, "wakeups": 0, "preemptions": 0,
                 "threads": {}, "thread_cpu_s": {}, "source": source}
        old = before.switches.get(pid, {})
        for tid, (voluntary, nonvoluntary) in after.switches[pid].items():
            was = old.get(tid, (0, 0))
            woke, preempted = voluntary - was[0], nonvoluntary - was[1]
            entry["wakeups"] += woke
            entry["preemptions"] += preempted
            if woke:
                name = thread_name(pid, tid)
                entry["threads"][name] = entry["threads"].get(name, 0) + woke
        old_cpu = before.thread_cpu.get(pid, {})
        for tid, ns in after.thread_cpu[pid].items():
            ran = ns - old_cpu.get(tid, 0)
            if ran > 0:
                name = thread_name(pid, tid)
                entry["thread_cpu_s"][name] = entry["thread_cpu_s"].get(name, 0) + ran / 1e9
        per[pid] = entry
    total_cpu = sum(v["cpu_s"] for v in per.values())
    total_wakeups = sum(v["wakeups"] for v in per.values())
    return per, total_cpu / seconds, total_wakeups / seconds


PR_CAP_AMBIENT = 47
PR_CAP_AMBIENT_RAISE = 2
PR_CAP_AMBIENT_CLEAR_ALL = 4
CAP_SYS_PTRACE = 19
CAP_SYS_ADMIN = 21


def _prctl(*args):
    return _libc.prctl(*args, *([0] * (5 - len(args))))


def forget_ambient_capabilities():
    """The harness may run with ambient CAP_SYS_ADMIN and CAP_SYS_PTRACE (bench/py/sandbox.sh
    gives them) only to read physical page numbers: cleared at its start, so that nothing it
    starts has any capability; only the footprint tool gets them back."""
    _prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL)


def _raise_for_footprint():
    for cap in (CAP_SYS_ADMIN, CAP_SYS_PTRACE):
        _prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap)


def run(args, **kwargs):
    """subprocess.run for the X and dunst tools (xdotool, dunstctl), output as text."""
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    kwargs.setdefault("timeout", 30)
    return subprocess.run(args, **kwargs)


def footprint(tool, pids):
    """kB of the resident pages of `pids` counted once (`tool` is bench/footprint), or None
    when it cannot read them."""
    if not pids:
        return None
    r = subprocess.run([tool, *map(str, pids)], capture_output=True, text=True, timeout=120,
                       preexec_fn=_raise_for_footprint)
    if r.returncode != 0:
        return None
    return int(r.stdout.split()[1])
