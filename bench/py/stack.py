# SPDX-License-Identifier: GPL-3.0-or-later
"""The programs under measurement and what they talk to: the demo server with its test hooks,
the private sshd of tools/run in front of it, mev, a bare WebKitGTK window and Chromium in app
mode, all started and ended by their own process ids."""

import json
import os
import shutil
import subprocess
import sys
import time

import desktop
import procfs
from desktop import wait_until
from harness import procs
from harness import stack as e2e_stack

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
DEMO = os.path.join(SOURCE, "tools", "demo-server")
sys.path.insert(0, DEMO)

from mevdemo import launch  # noqa: E402
from mevdemo.sshbox import SshBox  # noqa: E402

SERVER_PORT = launch.SERVER_PORT
SERVER = f"http://127.0.0.1:{SERVER_PORT}"
TUNNEL_PORT = launch.TUNNEL_PORT
# The local end of a forward: what mev shows, and what the other programs are given to show.
TUNNEL = f"http://127.0.0.1:{TUNNEL_PORT}"
SSH = "/usr/bin/ssh"
CHROMIUM = "/usr/bin/chromium"
CHROMIUM_DIR = "/usr/lib/chromium/"
USER = "anna"
OTHER = "boris"


# Children this process had before it started anything (the output filter of the script that
# ran it, for one): not ours to end.
_INHERITED = set()


def become_subreaper():
    """Orphans of what we start (the children of a program that was killed) come back to us
    to be reaped.
    Also the moment to forget the ambient capabilities, before anything is started."""
    procfs.forget_ambient_capabilities()
    me = os.getpid()
    _INHERITED.update(pid for pid in procfs.all_pids()
                      if (st := procfs.stat(pid)) is not None and st[2] == me)
    procs.become_subreaper()


def orphans(started=()):
    """Processes handed to us because their parent ended: our children that we did not start
    (`started` holds the ids of those we did)."""
    me = os.getpid()
    return [pid for pid in procfs.all_pids()
            if pid not in started and pid not in _INHERITED
            and (s := procfs.stat(pid)) is not None and s[2] == me and s[1] != "Z"]


end = procs.end


class Procs(procs.Procs):
    """What this run started; ends them by their ids in reverse order, then the orphans."""

    tag = "bench"
    stop_timeout = 15

    def reap_orphans(self, timeout=10):
        """Ends (by their ids) and reaps the orphans handed to us; what we started and still
        hold goes on."""
        started = self.started()
        procs.reap_orphans(timeout, lambda: orphans(started), tag=self.tag)


HttpError = e2e_stack.HttpError


def http(method, path, body=None, headers=None, timeout=30):
    """A JSON request to the demo server; its JSON answer."""
    return e2e_stack.http(method, SERVER + path, body, headers, timeout)


class DemoServer:
    """serve --test-hooks on 127.0.0.1:8787 (a private network namespace keeps it ours)."""

    def __init__(self, procs, work):
        self.procs = procs
        self.data = os.path.join(work, "server-data")
        self.log_path = os.path.join(work, "server.log")
        self.proc = None

    def start(self):
        log = open(self.log_path, "ab")
        self.proc = self.procs.start(
            "demo server", [sys.executable, os.path.join(DEMO, "serve"), "--data", self.data,
                            "--port", str(SERVER_PORT), "--test-hooks", "--quiet"],
            stdout=log, stderr=log, start_new_session=True)
        log.close()
        if not launch.wait_healthy(self.proc, timeout=20):
            raise RuntimeError(f"the demo server did not start; see {self.log_path}")
        # The plain web client: no page probe of the end-to-end tests.
        self.page_scripts(probe=False, feed_poll=False)

    def hook(self, name, body=None):
        return http("POST", "/api/test/" + name, {} if body is None else body)

    def page_scripts(self, probe, feed_poll):
        self.hook("page-scripts", {"probe": probe, "feed_poll": feed_poll})

    def requests(self, since=0):
        return http("GET", f"/api/test/requests?since={since}")["requests"]

    def last_seq(self):
        entries = self.requests()
        return entries[-1]["seq"] if entries else 0

    def post(self, text, user=OTHER, room="work", count=1):
        return self.hook("post", {"user": user, "room": room, "text": text,
                                  "count": count})["messages"]

    def revoke_user(self, user=USER):
        return self.hook("revoke-user", {"user": user})["revoked"]


def base_environment(home):
    """What every measured program gets: its own home and XDG folders, X11, the private bus,
    software rendering without DMA-BUF."""
    env = {key: os.environ[key] for key in ("PATH", "LANG", "DISPLAY",
                                              "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")
           if key in os.environ}
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
        "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",
        "GSETTINGS_BACKEND": "memory",
        "GIO_USE_VFS": "local",
    })
    env.setdefault("LANG", "C.UTF-8")
    for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        os.makedirs(env[key], mode=0o700, exist_ok=True)
    return env


class Program(procs.Child):
    """One measured program: started, its processes, ended."""

    label = "?"

    def __init__(self, procs, work):
        self.procs = procs
        self.work = work
        self.proc = None
        self.started_at = None

    def command(self):
        raise NotImplementedError

    def environment(self):
        raise NotImplementedError

    def start(self):
        log = open(os.path.join(self.work, f"{self.label}.log"), "ab")
        env = self.environment()
        self.started_at = time.monotonic()
        self.proc = self.procs.start(self.label, self.command(), env=env, stdout=log, stderr=log)
        log.close()
        return self.proc

    def pids(self):
        return procfs.tree(self.pid) if self.running() else []

    def stop(self, timeout=20):
        if self.proc is None:
            return
        end(self.proc, timeout)
        self.procs.forget(self.proc)
        self.proc = None
        self.procs.reap_orphans()


class Mev(Program):
    """mev as tools/run starts it: its own home for ssh through nss_wrapper, and a defaults
    file naming the demo's SSH destination."""

    label = "mev"

    def __init__(self, procs, work, build_dir, box, settings=None):
        super().__init__(procs, work)
        self.executable = os.path.join(build_dir, "program", "mev")
        self.box = box
        self.home = box.home
        # Changes to mev's settings record (its six keys), stored before mev starts.
        self.settings = settings

    hidden = False

    def command(self):
        return [self.executable, "--hidden"] if self.hidden else [self.executable]

    def show(self):
        """A second start of mev: the running one shows its window (as from the tray)."""
        subprocess.run([self.executable], env=self.environment(), timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def environment(self):
        env = base_environment(self.home)
        launch.write_defaults(env["XDG_CONFIG_HOME"], self.box.destination)
        if self.settings:
            self.store_settings(os.path.join(env["XDG_CONFIG_HOME"], "mev", "defaults.json"))
        return self.box.client_env(env)

    def store_settings(self, path):
        with open(path, encoding="utf-8") as f:
            values = json.load(f)
        record = {"soundsEnabled": True, "volume": 0.6, "notificationsEnabled": True,
                  "showMessagePreview": True, "backgroundEnabled": True,
                  "sounds": {"message": "pebble", "sent": "lift", "file": "parcel",
                             "error": "ember", "reconnected": "harbor"}}
        record.update(values.get("mev.settings.v1") or {})
        record.update(self.settings)
        values["mev.settings.v1"] = record
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(values, f, ensure_ascii=False, indent=2)
        os.chmod(tmp, 0o600)
        os.replace(tmp, path)

    def process_names(self):
        return {pid: procfs.name(pid) for pid in self.pids()}


def ssh_arguments(destination):
    """The SSH client's arguments exactly as mev passes them (link/Tunnel.cpp)."""
    return ["-N", "-T", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
            "-o", "ForwardAgent=no", "-o", "ExitOnForwardFailure=yes", "-o", "ConnectTimeout=10",
            "-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=3",
            "-L", f"127.0.0.1:{TUNNEL_PORT}:127.0.0.1:{SERVER_PORT}", destination]


class Tunnelled(Program):
    """A program that shows the web client through an SSH forward of its own, as mev does:
    `start` runs the SSH client with mev's arguments and starts the program the moment the
    forward listens, so that both pay the same handshake; `started_at` is the client's start.
    The SSH client is one of the program's processes."""

    def __init__(self, procs, work, box):
        super().__init__(procs, work)
        self.box = box
        self.tunnel = None
        self.steps = {}

    def start(self):
        log = open(os.path.join(self.work, f"{self.label}-ssh.log"), "ab")
        env = self.box.client_env(base_environment(self.box.home))
        t0 = time.monotonic()
        self.tunnel = self.procs.start(f"{self.label} ssh",
                                       [SSH, *ssh_arguments(self.box.destination)],
                                       env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        while not procfs.listening(TUNNEL_PORT):
            if self.tunnel.poll() is not None:
                raise RuntimeError(f"the SSH client of {self.label} ended; see its log")
            if time.monotonic() - t0 > 30:
                raise TimeoutError(f"the forward of {self.label} did not listen")
            time.sleep(0.001)
        listening = time.monotonic()
        super().start()
        self.steps = {"ssh_started_s": 0.0, "forward_listening_s": listening - t0,
                      "program_started_s": self.started_at - t0}
        self.started_at = t0
        return self.proc

    def pids(self):
        found = super().pids()
        if self.tunnel is not None and self.tunnel.poll() is None:
            found = sorted(set(found) | {self.tunnel.pid})
        return found

    def stop(self, timeout=20):
        if self.proc is not None:
            super().stop(timeout)
        if self.tunnel is not None:
            end(self.tunnel, timeout)
            self.procs.forget(self.tunnel)
            self.tunnel = None
            self.procs.reap_orphans()


class BareWebKit(Tunnelled):
    """bench/bare_webkit on the web client through its own forward; with `spelling`, checking
    the page's fields with those dictionaries from the start."""

    label = "bare-webkit"

    def __init__(self, procs, work, build_dir, box, spelling=None, like_mev=False):
        super().__init__(procs, work, box)
        self.executable = os.path.join(build_dir, "bench", "bare_webkit")
        self.home = os.path.join(work, "home-bare-webkit")
        self.spelling = spelling
        # mev's engine settings: the web process sandbox, its caches and memory limit.
        self.like_mev = like_mev
        if like_mev:
            self.label = "bare-webkit-mev"

    def command(self):
        args = [self.executable, TUNNEL + "/"]
        if self.spelling:
            args += ["--spelling", ",".join(self.spelling)]
        if self.like_mev:
            args.append("--mev-settings")
        return args

    def environment(self):
        return base_environment(self.home)


class Chromium(Tunnelled):
    """chromium --app=URL under Xvfb, with its own profile folder and its own forward."""

    label = "chromium"

    def __init__(self, procs, work, box):
        super().__init__(procs, work, box)
        self.home = os.path.join(work, "home-chromium")
        self.profile = os.path.join(work, "chromium-profile")

    def command(self):
        args = [CHROMIUM, f"--app={TUNNEL}/", "--no-first-run", "--no-default-browser-check",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", f"--user-data-dir={self.profile}",
                "--window-size=1180,790", "--window-position=0,0", "--password-store=basic"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        return args

    def environment(self):
        return base_environment(self.home)

    def pids(self):
        if not self.running():
            return []
        found = super().pids()
        # Processes that detach from the browser process (the crash handler) are still its.
        for pid in orphans(self.procs.started()):
            if (procfs.exe(pid) or "").startswith(CHROMIUM_DIR):
                found += procfs.tree(pid)
        return sorted(set(found))


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path, mode=0o700)
    return path


def login_by_keyboard(x, program, server, user=USER, seconds=60):
    """Types the user's name and password into the web client's login form, which has the
    keyboard focus when the page shows it, as a person would; returns once the server saw the
    login succeed."""
    since = server.last_seq()
    window = wait_until(lambda: (x.windows(program.pids()) or [None])[0], 30,
                        f"the window of {program.label}")
    x.focus(window)
    time.sleep(0.3)
    # A click on the page's empty background (left of the centred form, below any menu bar),
    # then Tab: the name field is the page's first field, whatever had the focus before.
    left, top, _width, height = x.geometry(window)
    x.click(left + 12, top + height // 2)
    x.key("Tab")
    x.type(user)
    x.key("Tab")
    x.type(f"{user}-demo")
    x.key("Return")

    def logged_in():
        return any(e["path"] == "/api/login" and e["status"] == 200
                   for e in server.requests(since))
    try:
        wait_until(logged_in, seconds, f"{user} to log in through {program.label}", 0.2)
    except TimeoutError:
        x.run("import", "-window", "root", os.path.join(program.work, "login-failed.png"),
              check=False)
        raise
    return window


def wait_for_session(server, since, seconds=30):
    """mev's first feed request of a new session (from position 0); returns its log entry."""
    def found():
        for e in server.requests(since):
            if e["path"] == "/api/activity" and e["query"] == "after=0" and e["status"] == 200:
                return e
        return None
    return wait_until(found, seconds, "mev to poll with the new session", 0.2)


def wait_for_page(server, since, seconds=60):
    """The web client's start: its script fetched after `since`."""
    def found():
        return any(e["path"] == "/app.js" and e["status"] == 200 for e in server.requests(since))
    return wait_until(found, seconds, "the web client to load", 0.2)


def ssh_box(work):
    return SshBox(os.path.join(work, "ssh-box"), 2222)


def bring_up(procs, work):
    """What every run measures against: a private session bus, Xvfb, dunst, the demo server and
    the sshd in front of it, and a connection to the display. Returns (dunst, server, sshd's
    box, x)."""
    desktop.SessionBus(procs, work).start()
    desktop.Xvfb(procs, work).start()
    dunst = desktop.Dunst(procs, work)
    dunst.start()
    server = DemoServer(procs, work)
    server.start()
    box = ssh_box(work)
    box.start()
    return dunst, server, box, desktop.X()
