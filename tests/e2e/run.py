#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs one end-to-end scenario of mev.

    run.py --build-dir BUILD SCENARIO

The scenario runs in a network namespace of its own with only loopback, and with a folder of
X sockets of its own (tests/isolated, entered here unless the caller has entered them already):
the demo server, sshd and mev's forward listen on ports that nothing else on the machine sees,
so scenarios run side by side with each other and with whatever holds 127.0.0.1:8787 on the
machine. It runs in a desktop session of its own (session.py inside dbus-run-session, with a
bus that starts no services) in a fresh work folder. Run as root, the session belongs to the
unprivileged user "mevtest", created when missing, as a desktop user's would; nothing of the
caller's display, bus or home reaches it. The work folder is removed after a pass (unless
--keep) and kept after a failure.

Scenarios that change the network run in a second namespace of their own (with only loopback,
up), so that nothing else, not even run.py, sees the changes; the session asks for each change
through a FIFO in the work folder, and run.py, as root, makes it in that namespace. Without root
they are skipped (exit status 77).
"""

import argparse
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ISOLATED = os.path.join(os.path.dirname(HERE), "isolated")
USER = "mevtest"
# The other user whose program wants the tunnel's port (rival.py), for the scenarios that
# need one.
RIVAL_USER = "mevrival"
RIVAL_SCENARIOS = {"port-squatter", "port-other-user-client", "port-taken-at-launch",
                   "port-squatter-in-outage"}
# Shared with the GUI tests, which create the same user.
USER_LOCK = "/tmp/mev-gui-user.lock"
PATH = "/usr/bin:/bin:/usr/sbin:/sbin"
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={runtime}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
# Scenarios that need network changes made for them.
NETWORK_CHANGES = {"network-change"}
# Scenarios that fill a small file system of their own at mev's config folder.
SMALL_DISK = {"settings-disk-full"}
SKIPPED = 77


def ensure_user(name=USER):
    import fcntl
    with open(USER_LOCK, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            pwd.getpwnam(name)
        except KeyError:
            subprocess.run(["useradd", "--system", "--user-group", "--create-home",
                            "--home-dir", f"/var/lib/{name}", "--shell", "/bin/sh", name],
                           check=True)
    return pwd.getpwnam(name)


class RivalProgram:
    """rival.py as the user RIVAL_USER, steered by the scenario through `control` (see
    rival.py); {"kill": true} there makes this process end it with SIGKILL, by its id."""

    def __init__(self, work):
        self.control = os.path.join(work, "rival-control")
        self.folder = os.path.join(work, "rival")
        self.proc = None
        self.done = threading.Event()
        self.watcher = None

    def prepare(self):
        """Before the work folder is handed to the test user: the control file is theirs, the
        log folder the rival's."""
        with open(self.control, "w") as f:
            f.write("{}")
        os.makedirs(self.folder)

    def start(self):
        user = ensure_user(RIVAL_USER)
        os.chown(self.folder, user.pw_uid, user.pw_gid)
        os.chmod(self.folder, 0o755)
        unreadable = readable_by(RIVAL_USER, [os.path.join(HERE, "rival.py"), self.control])
        if unreadable:
            raise RuntimeError(f"{unreadable} cannot be read by the user {RIVAL_USER}")
        self.proc = subprocess.Popen(
            ["python3", os.path.join(HERE, "rival.py"), "--control", self.control,
             "--log", os.path.join(self.folder, "log")],
            user=user.pw_uid, group=user.pw_gid, extra_groups=[], cwd=self.folder,
            env={"PATH": PATH, "LANG": "C.UTF-8", "PYTHONDONTWRITEBYTECODE": "1"},
            stdin=subprocess.DEVNULL)
        self.watcher = threading.Thread(target=self.watch, daemon=True)
        self.watcher.start()

    def watch(self):
        while not self.done.wait(0.01):
            try:
                with open(self.control, encoding="utf-8") as f:
                    if json.load(f).get("kill"):
                        break
            except (OSError, ValueError):
                pass
        self.stop()

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def end(self):
        self.done.set()
        if self.watcher is not None:
            self.watcher.join()
        self.stop()


def readable_by(user, paths):
    for path in paths:
        if subprocess.run(["runuser", "-u", user, "--", "test", "-r", path]).returncode != 0:
            return path
    return None


class NetworkChanges:
    """Makes the network changes a session asks for, in the namespace of process `pid`. Only
    route changes on loopback, inside 10.213.0.0/16, are made, whatever is asked."""

    def __init__(self, work, uid):
        self.requests = os.path.join(work, "network-requests")
        self.replies = os.path.join(work, "network-replies")
        self.pid = None
        os.mkfifo(self.requests, 0o600)
        os.chown(self.requests, uid, -1)

    def start(self, pid):
        self.pid = pid
        threading.Thread(target=self._serve, daemon=True).start()

    def _ip(self, *args):
        subprocess.run(["nsenter", f"--net=/proc/{self.pid}/ns/net", "ip", *args], check=True,
                       capture_output=True, timeout=10)

    def _burst(self, count, gap):
        """`count` changes: routes 10.213.N.0/24 via loopback added, then removed again."""
        routes = [f"10.213.{n}.0/24" for n in range((count + 1) // 2)]
        changes = [("add", r) for r in routes] + [("del", r) for r in routes]
        times = []
        for verb, route in changes[:count]:
            if times:
                time.sleep(gap)
            self._ip("route", verb, route, "dev", "lo")
            times.append(time.monotonic())
        return {"times": times}

    def _answer(self, request):
        try:
            if request.get("action") != "burst":
                raise ValueError(f"unknown action {request.get('action')!r}")
            count, gap = int(request["count"]), float(request["gap"])
            if not 1 <= count <= 100 or not 0 <= gap <= 5:
                raise ValueError("count from 1 to 100, gap from 0 to 5 s")
            reply = self._burst(count, gap)
        except (ValueError, KeyError, TypeError, OSError, subprocess.SubprocessError) as e:
            reply = {"error": str(e)}
        reply["id"] = request.get("id")
        with open(self.replies, "a") as f:
            f.write(json.dumps(reply) + "\n")

    def _serve(self):
        while True:
            with open(self.requests) as f:
                for line in f:
                    try:
                        request = json.loads(line)
                    except ValueError:
                        continue
                    if isinstance(request, dict):
                        self._answer(request)


def isolated_already():
    """Whether this process runs in the namespaces that tests/isolated made for it."""
    try:
        return os.environ.get("MEV_ISOLATED") == os.readlink("/proc/self/ns/net")
    except OSError:
        return False


def main(argv=None):
    if not isolated_already():
        # tests/isolated says why when it cannot make them (status 77, skipped).
        os.execv(ISOLATED, [ISOLATED, sys.executable, os.path.abspath(__file__)]
                 + (sys.argv[1:] if argv is None else list(argv)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--keep", action="store_true",
                        help="keep the work folder (screenshots, logs) after a pass too")
    parser.add_argument("scenario")
    args = parser.parse_args(argv)
    build_dir = os.path.abspath(args.build_dir)
    mev = os.path.join(build_dir, "program", "mev")
    if not os.access(mev, os.X_OK):
        print(f"{mev} has not been built")
        return 1

    changes_network = args.scenario in NETWORK_CHANGES
    if changes_network and (os.geteuid() != 0 or not shutil.which("unshare")
                            or not shutil.which("nsenter")):
        print(f"skipped: {args.scenario} changes the network, which needs root (CAP_NET_ADMIN) "
              "to make a network namespace of its own; run it as root")
        return SKIPPED
    if args.scenario in SMALL_DISK and (os.geteuid() != 0 or not shutil.which("unshare")):
        print(f"skipped: {args.scenario} fills a file system of its own, which needs root to "
              "mount; run it as root")
        return SKIPPED
    if args.scenario in RIVAL_SCENARIOS and os.geteuid() != 0:
        print(f"skipped: {args.scenario} needs a second user ({RIVAL_USER}) for the program on "
              "the tunnel's port; run it as root")
        return SKIPPED

    work = tempfile.mkdtemp(prefix=f"mev-e2e-{args.scenario}-", dir="/tmp")
    os.chmod(work, 0o755)
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    bus_config = os.path.join(work, "session-bus.conf")
    with open(bus_config, "w") as f:
        f.write(BUS_CONFIG.format(runtime=runtime))

    small_disk = None
    if args.scenario in SMALL_DISK:
        # Made now, so that the walk below gives it to the user.
        small_disk = os.path.join(work, "ssh-box", "home", ".config", "mev")
        os.makedirs(small_disk, mode=0o700)

    runner = []
    network = None
    rival = None
    if args.scenario in RIVAL_SCENARIOS:
        rival = RivalProgram(work)
        rival.prepare()
    if os.geteuid() == 0:
        user = ensure_user()
        for root, dirs, files in os.walk(work):
            for name in dirs + files + [""]:
                os.chown(os.path.join(root, name) if name else root, user.pw_uid, user.pw_gid)
        unreadable = readable_by(USER, [mev, os.path.join(HERE, "session.py")])
        if unreadable:
            print(f"{unreadable} cannot be read by the user {USER}; build and check out where "
                  "other users can read")
            return 1
        runner = ["runuser", "-u", USER, "--"]
        if small_disk:
            # In a mount namespace of the session's own: nothing else sees it, and it goes away
            # with the session.
            options = f"size=256k,mode=0700,uid={user.pw_uid},gid={user.pw_gid}"
            runner = ["unshare", "--mount", "--", "sh", "-c",
                      f'mount -t tmpfs -o {options} tmpfs "$0" && exec "$@"', small_disk] + runner
        if changes_network:
            network = NetworkChanges(work, user.pw_uid)
            runner = ["unshare", "--net", "--", "sh", "-c", 'ip link set lo up && exec "$@"',
                      "sh"] + runner
    env = ["env", "-i", f"PATH={PATH}", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
           "PYTHONDONTWRITEBYTECODE=1", "PYTHONUNBUFFERED=1", f"XDG_RUNTIME_DIR={runtime}",
           f"HOME={work}", f"USER={USER if runner else os.environ.get('USER', '')}"]
    command = runner + env + [
        "dbus-run-session", f"--config-file={bus_config}", "--",
        "python3", os.path.join(HERE, "session.py"), "--work", work, "--build-dir", build_dir,
        args.scenario]
    try:
        if rival is not None:
            rival.start()
        session = subprocess.Popen(command)
        if network is not None:
            network.start(session.pid)
        status = session.wait()
    finally:
        if rival is not None:
            rival.end()
    # What a scenario made for the build (the metainfo's screenshot) outlives its work folder.
    artifacts = os.path.join(work, "artifacts")
    if status == 0 and os.path.isdir(artifacts):
        shutil.copytree(artifacts, os.path.join(build_dir, "artifacts"), dirs_exist_ok=True)
    if status == 0 and not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print(f"work folder kept: {work}")
    return status


if __name__ == "__main__":
    sys.exit(main())
