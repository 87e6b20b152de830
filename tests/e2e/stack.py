# SPDX-License-Identifier: GPL-3.0-or-later
"""The messenger side of a test: the demo server with its test hooks, the private sshd in front
of it, the page probe of the web client, and mev itself with its own home and XDG folders."""

import json
import os
import signal
import socket
import subprocess
import sys
import urllib.error
import urllib.request

from procs import Child, argv_of, children_of, command_name, descendants_of, exe_of, \
    is_alive, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
DEMO = os.path.join(SOURCE, "tools", "demo-server")
sys.path.insert(0, DEMO)

from mevdemo import launch  # noqa: E402
from mevdemo.sshbox import SshBox  # noqa: E402

SERVER_PORT = launch.SERVER_PORT
TUNNEL_PORT = launch.TUNNEL_PORT
SSH = "/usr/bin/ssh"
DESTINATION = "mev-demo"
# Where mev's ssh client listens (mev itself holds 127.0.0.1:TUNNEL_PORT and joins it there).
TUNNEL_SOCKET = os.path.join(os.environ.get("XDG_RUNTIME_DIR", ""), "mev", "tunnel", "forward")
# What mev runs, exactly.
TUNNEL_ARGUMENTS = [
    "-N", "-T", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o", "ForwardAgent=no",
    "-o", "ExitOnForwardFailure=yes", "-o", "ConnectTimeout=10", "-o", "ServerAliveInterval=15",
    "-o", "ServerAliveCountMax=3", "-o", "StreamLocalBindUnlink=yes",
    "-L", f"{TUNNEL_SOCKET}:127.0.0.1:{SERVER_PORT}", DESTINATION,
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class HttpError(Exception):
    def __init__(self, status, body):
        super().__init__(f"HTTP {status}: {body[:200]!r}")
        self.status = status
        self.body = body


def http(method, url, body=None, headers=None, timeout=10):
    data = None
    headers = dict(headers or {})
    if isinstance(body, (dict, list)):
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    elif body is not None:
        data = body
    request = urllib.request.Request(url, data=data, method=method, headers=headers)
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return json.loads(response.read() or b"null")
    except urllib.error.HTTPError as e:
        raise HttpError(e.code, e.read()) from None


class Server:
    """The demo server on 127.0.0.1:8787 with --test-hooks; its data folder outlives restarts."""

    def __init__(self, procs, work):
        self.procs = procs
        self.data = os.path.join(work, "server-data")
        self.log_path = os.path.join(work, "server.log")
        self.proc = None
        self.base = f"http://127.0.0.1:{SERVER_PORT}"

    def start(self):
        log = open(self.log_path, "ab")
        self.proc = self.procs.start(
            "demo server", [sys.executable, os.path.join(DEMO, "serve"), "--data", self.data,
                            "--port", str(SERVER_PORT), "--test-hooks"],
            stdout=log, stderr=log)
        log.close()
        if not launch.wait_healthy(self.proc, timeout=20):
            raise RuntimeError(f"the demo server did not start; see {self.log_path}")

    def kill(self):
        """Ends the server at once, as a crash would."""
        self.proc.kill()
        self.proc.wait()
        self.procs.forget(self.proc)
        self.proc = None

    def pause(self):
        self.proc.send_signal(signal.SIGSTOP)

    def resume(self):
        self.proc.send_signal(signal.SIGCONT)

    def call(self, method, path, body=None, headers=None):
        return http(method, self.base + path, body, headers)

    def hook(self, path, body=None):
        return self.call("POST", "/api/test/" + path, {} if body is None else body)

    def requests(self, since=0):
        """The server's request log (never a token): method, path, query, auth, status, seq,
        time."""
        return self.call("GET", f"/api/test/requests?since={since}")["requests"]

    def last_seq(self):
        entries = self.requests()
        return entries[-1]["seq"] if entries else 0

    def login(self, user):
        answer = self.call("POST", "/api/login", {"user": user, "password": f"{user}-demo"})
        return answer["token"]

    def upload(self, user, room, name, data):
        token = self.login(user)
        try:
            query = urllib.request.quote(name)
            return self.call("POST", f"/api/rooms/{room}/files?name={query}", data,
                             {"Authorization": f"Bearer {token}",
                              "Content-Type": "application/octet-stream"})["message"]
        finally:
            self.call("POST", "/api/logout", None, {"Authorization": f"Bearer {token}"})


class Page:
    """The web client as the page probe (web/test-probe.js) tells it, through the server."""

    def __init__(self, server):
        self.server = server

    def reports(self, since=0):
        answer = self.server.call("GET", f"/api/test/page-reports?since={since}")
        return answer["reports"], answer["seen"]

    def loads(self, since=0):
        reports, _seen = self.reports(since)
        return [r for r in reports if r["report"]["kind"] == "load"]

    def live_instance(self, since=0, fresh=1.0):
        """The newest page instance loaded after `since` that is still asking for commands."""
        reports, seen = self.reports(since)
        for entry in reversed(reports):
            report = entry["report"]
            if report["kind"] == "load" and seen.get(report["instance"], 1e9) < fresh:
                return report["instance"]
        return None

    def wait_loaded(self, since=0, seconds=30):
        return wait_until(lambda: self.live_instance(since), seconds,
                          "the web client to load in mev")

    def alive(self, instance, fresh=1.0):
        _reports, seen = self.reports()
        return seen.get(instance, 1e9) < fresh

    def events(self, name=None, since=0):
        reports, _seen = self.reports(since)
        return [dict(r["report"], seq=r["seq"]) for r in reports
                if r["report"]["kind"] == "event" and (name is None or r["report"]["name"] == name)]

    def wait_event(self, name, match=lambda detail: True, since=0, seconds=20):
        def found():
            for event in self.events(name, since):
                if match(event["detail"]):
                    return event
            return None
        return wait_until(found, seconds, f"the page event {name}")

    def last_seq(self):
        reports, _seen = self.reports()
        return reports[-1]["seq"] if reports else 0

    def ask(self, instance, do, seconds=10, **fields):
        seq = self.server.call("POST", "/api/test/page-command",
                               {"command": dict(fields, do=do, instance=instance)})["seq"]

        def reply():
            reports, _seen = self.reports(seq)
            for entry in reports:
                report = entry["report"]
                if report["kind"] == "reply" and report.get("command") == seq:
                    return {"result": report["result"]}
            return None
        result = wait_until(reply, seconds, f"the page to answer {do!r}")["result"]
        if isinstance(result, dict) and "error" in result:
            raise RuntimeError(f"the page could not {do}: {result['error']}")
        return result

    def state(self, instance):
        return self.ask(instance, "state")

    def wait_state(self, instance, condition, seconds, what):
        last = {}

        def check():
            last["state"] = self.state(instance)
            return condition(last["state"])
        try:
            wait_until(check, seconds, what, interval=0.2)
        except TimeoutError as e:
            raise TimeoutError(f"{e}; the page's last state: "
                               f"{json.dumps(last.get('state'), ensure_ascii=False)}") from None
        return last["state"]


class SshHost:
    """The private sshd of tools/run, for the test user, on a free port."""

    def __init__(self, procs, work):
        self.box = SshBox(os.path.join(work, "ssh-box"), free_port())

    def start(self):
        self.box.start()

    def stop(self):
        self.box.stop()

    def client_env(self, base):
        return self.box.client_env(base)

    def add_host(self, alias, **options):
        """Adds a Host alias to the client's configuration (after start, which writes it)."""
        lines = [f"Host {alias}"] + [f"  {key} {value}" for key, value in options.items()]
        with open(os.path.join(self.box.client_dir, "config"), "a") as f:
            f.write("\n".join(lines) + "\n")

    def add_host_with_other_key(self, alias):
        """An alias of the demo's sshd whose key the server does not know."""
        key = os.path.join(self.box.client_dir, "id_other")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True,
                       stdin=subprocess.DEVNULL)
        self.add_host(alias, HostName="127.0.0.1", Port=self.box.port,
                      User=self.box.user.pw_name, IdentityFile=key, IdentitiesOnly="yes",
                      IdentityAgent="none",
                      UserKnownHostsFile=os.path.join(self.box.client_dir, "known_hosts"),
                      GlobalKnownHostsFile="/dev/null", CheckHostIP="no")

    def connections(self):
        """How many SSH clients have connected to sshd so far (its log at LogLevel VERBOSE);
        a bare probe of the port, which closes before the protocol starts, is not one."""
        try:
            with open(self.box.log_path, errors="replace") as f:
                lines = f.readlines()
        except OSError:
            return 0
        return (sum(1 for line in lines if line.startswith("Connection from "))
                - sum(1 for line in lines if line.startswith("kex_exchange_identification:")))


class Mev(Child):
    """mev as a user runs it: its own home (through nss_wrapper, also for ssh), XDG folders and
    defaults file naming the demo's SSH destination (`destination`; None: none at all)."""

    def __init__(self, procs, work, build_dir, ssh):
        self.procs = procs
        self.work = work
        self.executable = os.path.join(build_dir, "program", "mev")
        self.ssh = ssh
        self.home = ssh.box.home
        self.config = os.path.join(self.home, ".config")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.defaults_path = os.path.join(self.config, "mev", "defaults.json")
        self.state_dir = os.path.join(self.home, ".local", "state")
        self.proc = None
        self.runs = 0
        self.stderr_path = None
        self.destination = DESTINATION
        self.accessibility = False
        # The address of a bus that mev is to take for the system bus.
        self.system_bus = None

    def environment(self):
        env = {key: os.environ[key] for key in ("PATH", "LANG", "LC_ALL", "DISPLAY",
                                                  "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")
               if key in os.environ}
        env.update({
            "HOME": self.home,
            "USER": os.environ.get("USER", ""),
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": self.state_dir,
            # Software rendering without DMA-BUF starts faster on Xvfb and needs less memory.
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "GDK_BACKEND": "x11",
            "GSETTINGS_BACKEND": "memory",
            "GIO_USE_VFS": "local",
        })
        if not self.accessibility:
            env["NO_AT_BRIDGE"] = "1"
        if self.system_bus:
            env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            os.makedirs(env[key], mode=0o700, exist_ok=True)
        return self.ssh.client_env(env)

    def start(self):
        if not os.path.exists(self.defaults_path) and self.destination is not None:
            launch.write_defaults(self.config, self.destination)
        self.runs += 1
        self.stderr_path = os.path.join(self.work, f"mev-{self.runs}.log")
        log = open(self.stderr_path, "wb")
        # Started from the home folder, as a desktop's launcher does.
        self.proc = self.procs.start("mev", [self.executable], env=self.environment(),
                                     stdout=log, stderr=log, cwd=self.home)
        log.close()
        return self.proc

    def quit(self, seconds=15):
        """SIGTERM, which mev answers like its quit command; waits for it to end."""
        if self.proc is None:
            return None
        self.proc.terminate()
        try:
            code = self.proc.wait(timeout=seconds)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
        self.procs.forget(self.proc)
        return code

    def wait_exit(self, seconds):
        code = self.proc.wait(timeout=seconds)
        self.procs.forget(self.proc)
        return code

    def ssh_children(self):
        """The ssh clients mev runs now: [(pid, argv)]."""
        result = []
        for pid in children_of(self.pid):
            if exe_of(pid) == SSH and is_alive(pid):
                result.append((pid, argv_of(pid)[1:]))
        return result

    def wait_ssh(self, seconds, other_than=None):
        def found():
            for pid, argv in self.ssh_children():
                if pid != other_than:
                    return pid, argv
            return None
        return wait_until(found, seconds, "mev's ssh client", interval=0.05)

    def web_processes(self):
        return [pid for pid in descendants_of(self.pid)
                if command_name(pid) == "WebKitWebProces" and is_alive(pid)]

    def main_window(self, x, seconds=30):
        """The id of mev's visible main window (the one with the web view, the largest)."""
        def found():
            windows = x.windows(pid=self.pid)
            if not windows:
                return None
            return max(windows, key=lambda w: x.geometry(w)[2] * x.geometry(w)[3])
        return wait_until(found, seconds, "mev's main window")

    def defaults(self):
        try:
            with open(self.defaults_path, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def stderr(self):
        """What every run of mev wrote to its standard error, the last run's last."""
        text = ""
        for run in range(1, self.runs + 1):
            try:
                with open(os.path.join(self.work, f"mev-{run}.log"), errors="replace") as f:
                    text += f"[run {run}]\n" + f.read()
            except OSError:
                pass
        return text

    def criticals(self):
        """GLib's criticals and failed assertions in mev's standard error: programming
        errors, whatever the scenario saw."""
        return [line for line in self.stderr().splitlines()
                if "-CRITICAL **" in line or "assertion" in line.lower()
                or "ERROR **" in line]

    def tunnel_log(self):
        try:
            with open(os.path.join(self.state_dir, "Kalvo", "connection.log"),
                      errors="replace") as f:
                return f.read()
        except OSError:
            return ""
