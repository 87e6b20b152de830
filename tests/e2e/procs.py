# SPDX-License-Identifier: GPL-3.0-or-later
"""Processes of one test: started, watched through /proc, ended by their own ids and reaped.

The session process is made a child subreaper, so that what mev or sshd leave behind when they
are killed comes back to it instead of to PID 1 (which here reaps nothing); `stop_all` ends and
reaps those too.
"""

import ctypes
import os
import signal
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


class Deadline:
    def __init__(self, seconds, what):
        self.end = time.monotonic() + seconds
        self.seconds = seconds
        self.what = what

    def left(self):
        return self.end - time.monotonic()

    def check(self):
        if time.monotonic() > self.end:
            raise TimeoutError(f"waited {self.seconds:g} s for {self.what}")


def wait_until(condition, seconds, what, interval=0.1):
    """Polls `condition` until it returns a true value, which is returned; raises TimeoutError
    naming `what` when `seconds` pass first."""
    deadline = Deadline(seconds, what)
    while True:
        value = condition()
        if value:
            return value
        deadline.check()
        time.sleep(interval)


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def end(proc, timeout=10):
    """SIGTERM, and SIGKILL when the process has not ended after `timeout` seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Child:
    """A program started through Procs; `proc` holds its Popen once it has been started."""

    proc = None

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc is not None and self.proc.poll() is None


class Procs:
    """The children this session started, by name. `tag` starts what it prints; `stop_timeout`
    is how long each one has to end on SIGTERM in `stop_all`."""

    tag = "e2e"
    stop_timeout = 10

    def __init__(self):
        self.items = []

    def start(self, name, args, stop=None, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(args, **kwargs)
        self.items.append((name, proc, stop))
        return proc

    def forget(self, proc):
        self.items = [item for item in self.items if item[1] is not proc]

    def started(self):
        """The ids of the children started here that are still on the list."""
        return {proc.pid for _name, proc, _stop in self.items}

    def stop_all(self):
        while self.items:
            name, proc, stop = self.items.pop()
            try:
                if stop is None:
                    end(proc, self.stop_timeout)
                else:
                    stop(proc)
            except Exception as e:  # keep stopping the others
                print(f"{self.tag}: could not stop {name}: {e}", flush=True)
        self.reap_orphans()

    def reap_orphans(self, timeout=10):
        reap_orphans(timeout, tag=self.tag)


def reap_orphans(timeout=10, candidates=None, tag="e2e"):
    """Ends and reaps processes that were handed to this subreaper (grandchildren whose
    parent died), by their ids: SIGTERM, then SIGKILL once `timeout` has passed.
    `candidates()` lists them; by default every child left, which is right once all that was
    started has been stopped. Gives up, naming what is left, when one of them may not be
    signalled or twice `timeout` has passed."""
    if candidates is None:
        me = os.getpid()

        def candidates():
            return children_of(me)
    deadline = time.monotonic() + timeout
    signalled = set()
    while True:
        try:
            while True:
                pid, _status = os.waitpid(-1, os.WNOHANG)
                if pid == 0:
                    break
        except ChildProcessError:
            return
        left = candidates()
        if not left:
            return
        late = time.monotonic() > deadline + timeout
        for pid in left:
            sig = signal.SIGKILL if time.monotonic() > deadline else signal.SIGTERM
            if pid not in signalled or sig == signal.SIGKILL:
                signalled.add(pid)
                try:
                    _signal(pid, sig)
                except PermissionError:
                    late = True
        if late:
            for pid in left:
                print(f"{tag}: left behind: {pid} {command_name(pid)}", file=sys.stderr,
                      flush=True)
            return
        time.sleep(0.1)


def _signal(pid, sig):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


def _stat(pid):
    """(command name, state, parent id) from /proc/PID/stat, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            data = f.read().decode(errors="replace")
    except OSError:
        return None
    open_paren, close_paren = data.index("("), data.rindex(")")
    rest = data[close_paren + 2:].split()
    return data[open_paren + 1:close_paren], rest[0], int(rest[1])


def children_of(parent):
    result = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = _stat(int(entry))
            if stat and stat[2] == parent:
                result.append(int(entry))
    return result


def descendants_of(parent):
    found = []
    todo = [parent]
    while todo:
        pid = todo.pop()
        for child in children_of(pid):
            found.append(child)
            todo.append(child)
    return found


def is_alive(pid):
    stat = _stat(pid)
    return stat is not None and stat[1] != "Z"


def command_name(pid):
    stat = _stat(pid)
    return stat[0] if stat else None


def argv_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            data = f.read()
    except OSError:
        return None
    return [part.decode(errors="replace") for part in data.split(b"\0")[:-1]]


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None
