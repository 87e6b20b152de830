# SPDX-License-Identifier: GPL-3.0-or-later
"""What tools/run does after installing and building: runs mev, with the demo server behind a
private sshd when no real SSH destination is configured.

The demo keeps its state in $XDG_STATE_HOME/mev-demo (server data, keys, mev's own config,
data, cache and log folders), so the user's own mev settings, web storage and ~/.ssh are never
touched. mev is told the destination through its defaults file in that separate config folder.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

from .sshbox import SshBox, port_is_free

SERVER_PORT = 8787
TUNNEL_PORT = 18787  # the local end of mev's forward
DEFAULT_SSH_PORT = 2222
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVE = os.path.join(HERE, "serve")
DESTINATION_KEY = "mev.ssh.destination"


def say(text):
    print(f"run: {text}", flush=True)


def acceptable_destination(value):
    # The rule mev itself applies: not empty, no leading "-", no blank or control character.
    return (isinstance(value, str) and value != "" and not value.startswith("-")
            and all(ord(c) > 0x20 and ord(c) != 0x7f for c in value))


def stored_destination():
    """The user's own defaults entry: (present, value)."""
    config = os.environ.get("XDG_CONFIG_HOME") or os.path.expanduser("~/.config")
    path = os.path.join(config, "mev", "defaults.json")
    try:
        with open(path, encoding="utf-8") as f:
            values = json.load(f)
    except (OSError, ValueError):
        return False, None
    if isinstance(values, dict) and isinstance(values.get(DESTINATION_KEY), str):
        return True, values[DESTINATION_KEY]
    return False, None


def built_in_destination(build_dir):
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("MEV_SSH_DESTINATION:"):
                    return line.split("=", 1)[1].rstrip("\n")
    except OSError:
        pass
    return ""


def real_destination(build_dir):
    """The destination mev would use by itself, or None when it has none."""
    present, stored = stored_destination()
    chosen = stored if present else built_in_destination(build_dir)
    if present and not acceptable_destination(stored):
        say(f"ignoring the refused {DESTINATION_KEY} {stored!r} in your defaults; using the demo")
        return None
    return chosen if acceptable_destination(chosen) else None


def state_root():
    base = os.environ.get("XDG_STATE_HOME") or os.path.expanduser("~/.local/state")
    return os.path.join(base, "mev-demo")


def private(path):
    os.makedirs(path, mode=0o700, exist_ok=True)
    return path


def write_defaults(config_home, destination):
    """Sets the destination in the demo's defaults file, keeping every other entry (the demo's
    own settings and window frame)."""
    folder = private(os.path.join(config_home, "mev"))
    path = os.path.join(folder, "defaults.json")
    try:
        with open(path, encoding="utf-8") as f:
            values = json.load(f)
        if not isinstance(values, dict):
            values = {}
    except (OSError, ValueError):
        values = {}
    values[DESTINATION_KEY] = destination
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(values, f, ensure_ascii=False, indent=2)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def wait_healthy(proc, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{SERVER_PORT}/api/health",
                                        timeout=1) as r:
                if json.load(r).get("ok") is True:
                    return True
        except (OSError, ValueError):
            pass
        time.sleep(0.1)
    return False


class Children:
    """Processes this run started, ended by their own ids in reverse order."""

    def __init__(self):
        self.items = []

    def add(self, name, stop):
        self.items.append((name, stop))

    def stop_all(self):
        while self.items:
            _name, stop = self.items.pop()
            try:
                stop()
            except Exception as e:  # keep stopping the others
                say(f"could not stop {_name}: {e}")


def terminate(proc, timeout=10):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def run_mev(mev, env):
    """Runs mev in the foreground until it quits; Ctrl-C and SIGTERM are passed on to it."""
    started = time.monotonic()
    proc = subprocess.Popen([mev], env=env)

    def forward(signum, _frame):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM if signum == signal.SIGTERM else signal.SIGINT)

    old_int = signal.signal(signal.SIGINT, forward)
    old_term = signal.signal(signal.SIGTERM, forward)
    try:
        code = proc.wait()
    finally:
        signal.signal(signal.SIGINT, old_int)
        signal.signal(signal.SIGTERM, old_term)
        terminate(proc)
    if code == 0 and time.monotonic() - started < 3:
        say("mev ended at once; if another mev is already running, it took over this start")
    return code


def _interrupt(_signum, _frame):
    raise KeyboardInterrupt


def main(argv=None):
    parser = argparse.ArgumentParser(prog="tools/run")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--ssh-port", type=int,
                        default=int(os.environ.get("MEV_DEMO_SSH_PORT", DEFAULT_SSH_PORT)),
                        help="port of the private sshd (default 2222, or $MEV_DEMO_SSH_PORT)")
    parser.add_argument("--no-mev", action="store_true",
                        help="start the demo server and sshd only, until Ctrl-C")
    parser.add_argument("--demo", action="store_true",
                        help="use the demo even when a real destination is configured")
    parser.add_argument("--reset", action="store_true",
                        help="start the demo with fresh server data and fresh mev state")
    args = parser.parse_args(argv)
    # SIGTERM ends this run like Ctrl-C, so that what it started is stopped too.
    signal.signal(signal.SIGTERM, _interrupt)

    mev = os.path.join(args.build_dir, "program", "mev")
    if not args.no_mev and not os.access(mev, os.X_OK):
        say(f"{mev} has not been built")
        return 1

    if not args.demo and not args.no_mev:
        destination = real_destination(args.build_dir)
        if destination is not None:
            say(f"connecting to {destination}")
            os.execv(mev, [mev])

    root = private(state_root())
    if args.reset:
        for sub in ("server", "config", "data", "cache", "state"):
            shutil.rmtree(os.path.join(root, sub), ignore_errors=True)
    if not port_is_free(SERVER_PORT):
        say(f"port {SERVER_PORT} on 127.0.0.1 is in use; stop what listens there first")
        return 1
    if not args.no_mev and not port_is_free(TUNNEL_PORT):
        say(f"port {TUNNEL_PORT} on 127.0.0.1 is in use; is another mev running? Quit it first")
        return 1

    children = Children()
    try:
        server_log = os.fdopen(os.open(os.path.join(root, "server.log"),
                                       os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600), "ab")
        server = subprocess.Popen(
            [sys.executable, SERVE, "--data", private(os.path.join(root, "server")),
             "--port", str(SERVER_PORT)],
            stdin=subprocess.DEVNULL, stdout=server_log, stderr=server_log,
            start_new_session=True)
        server_log.close()
        children.add("demo server", lambda: terminate(server))
        if not wait_healthy(server):
            say(f"the demo server did not start; see {root}/server.log")
            return 1
        say(f"demo server on http://127.0.0.1:{SERVER_PORT}/ "
            "(users anna, boris, vera; password: name + \"-demo\")")

        box = SshBox(root, args.ssh_port)
        box.start()
        children.add("sshd", box.stop)
        say(f"private sshd on 127.0.0.1:{args.ssh_port}, destination \"{box.destination}\"")

        if args.no_mev:
            say("try: tools/demo-server/post --as boris --room general \"Привет\"")
            say("press Ctrl-C to stop")
            while True:
                signal.pause()

        config_home = private(os.path.join(root, "config"))
        write_defaults(config_home, box.destination)
        env = box.client_env()
        env["XDG_CONFIG_HOME"] = config_home
        env["XDG_DATA_HOME"] = private(os.path.join(root, "data"))
        env["XDG_CACHE_HOME"] = private(os.path.join(root, "cache"))
        env["XDG_STATE_HOME"] = private(os.path.join(root, "state"))
        say(f"starting mev; its SSH log is {root}/state/Kalvo/connection.log")
        say("post as someone else: tools/demo-server/post --as boris --room general \"Привет\"")
        return run_mev(mev, env)
    except RuntimeError as e:
        say(str(e))
        return 1
    except KeyboardInterrupt:
        return 130
    finally:
        children.stop_all()
