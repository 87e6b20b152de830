# SPDX-License-Identifier: GPL-3.0-or-later
"""What /proc says about the processes of one program: which they are, their memory (RSS and
PSS from smaps_rollup), CPU time, context switches of every thread, open file descriptors."""

import ctypes
import os
import subprocess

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


def children(pid):
    """The ids of the children of every thread of `pid`."""
    found = []
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for tid in tids:
        found += [int(c) for c in (_read(f"/proc/{pid}/task/{tid}/children") or "").split()]
    return found


def cpu_ticks(pid):
    s = stat(pid)
    return s[3] if s else None


def thread_switches(pid):
    """{tid: voluntary + nonvoluntary context switches} of every live thread of `pid`."""
    result = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return result
    for tid in tids:
        data = _read(f"/proc/{pid}/task/{tid}/status")
        if data is None:
            continue
        total = 0
        for line in data.splitlines():
            if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                total += int(line.split()[1])
        result[int(tid)] = total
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
    """CPU ticks and per-thread switches of a set of processes at one moment."""

    def __init__(self, pids):
        self.ticks = {}
        self.switches = {}
        for pid in pids:
            t = cpu_ticks(pid)
            if t is None:
                continue
            self.ticks[pid] = t
            self.switches[pid] = thread_switches(pid)


def activity(before, after, seconds):
    """Per process: CPU seconds and context switches between two snapshots (threads and
    processes that appeared in between count from zero). Returns {pid: (cpu_s, switches)} and
    the totals; the rate of each is per second of `seconds`."""
    per = {}
    for pid, ticks in after.ticks.items():
        cpu = (ticks - before.ticks.get(pid, 0)) / CLOCK_TICKS
        switches = 0
        threads = {}
        old = before.switches.get(pid, {})
        for tid, count in after.switches[pid].items():
            delta = count - old.get(tid, 0)
            switches += delta
            if delta:
                name = thread_name(pid, tid)
                threads[name] = threads.get(name, 0) + delta
        per[pid] = (cpu, switches, threads)
    total_cpu = sum(v[0] for v in per.values())
    total_switches = sum(v[1] for v in per.values())
    return per, total_cpu / seconds, total_switches / seconds


PR_CAP_AMBIENT = 47
PR_CAP_AMBIENT_RAISE = 2
PR_CAP_AMBIENT_CLEAR_ALL = 4
CAP_SYS_PTRACE = 19
CAP_SYS_ADMIN = 21


def _prctl(*args):
    libc = ctypes.CDLL(None, use_errno=True)
    return libc.prctl(*args, *([0] * (5 - len(args))))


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
