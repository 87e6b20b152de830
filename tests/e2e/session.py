# SPDX-License-Identifier: GPL-3.0-or-later
"""One scenario in a desktop session of its own, as the test user, inside dbus-run-session.

    session.py --work DIR --build-dir DIR SCENARIO

Brings up Xvfb, dunst and the tray watcher, then runs the scenario, which starts the demo
server, sshd and mev as it needs them. On failure it prints what it saw: the error, the last
screenshot, dunst's history, the status menu, the server's request log and mev's standard error.
"""

import argparse
import json
import os
import sys
import time
import traceback

from desktop import Dunst, Panel, Tray, X, Xvfb
from procs import Procs, become_subreaper, reap_orphans
from stack import SERVER_PORT, TUNNEL_PORT, Mev, Page, Server, SshHost

from mevdemo.sshbox import port_is_free  # noqa: E402 (stack puts the demo on the path)


class Session:
    def __init__(self, work, build_dir):
        self.work = work
        self.build_dir = build_dir
        self.procs = Procs()
        self.x = X(work)
        self.dunst = Dunst(self.procs, work)
        self.tray = Tray(self.procs, work)
        self.server = Server(self.procs, work)
        self.page = Page(self.server)
        self.ssh = SshHost(self.procs, work)
        self.mev = Mev(self.procs, work, build_dir, self.ssh)
        self.window = None
        self.started = time.monotonic()
        self.notes = []

    def note(self, text):
        line = f"[{time.monotonic() - self.started:6.2f}s] {text}"
        self.notes.append(line)
        print(line, flush=True)

    def start_desktop(self, panel=False):
        """The desktop, with tray.py as the tray host, or with a real desktop's panel."""
        Xvfb(self.procs, self.work).start()
        self.dunst.start()
        if panel:
            Panel(self.procs, self.work).start()
            self.tray.use_desktop_watcher()
        else:
            self.tray.start()

    def start_ssh(self):
        self.ssh.start()
        self.procs.items.append(("sshd", self.ssh.box.proc, lambda _p: self.ssh.stop()))

    def start_mev(self):
        self.mev.start()
        self.window = self.mev.main_window(self.x)
        self.note(f"mev {self.mev.pid} started, main window {self.window}")
        return self.window

    def stop(self):
        self.procs.stop_all()

    def report_failure(self, error):
        print("=" * 72, flush=True)
        print(f"FAILED: {error}", flush=True)
        try:
            path = self.x.screenshot("failure")
            print(f"screenshot of the screen: {path}")
        except Exception as e:
            print(f"no screenshot: {e}")
        shots = sorted(os.listdir(os.path.join(self.work, "shots"))) \
            if os.path.isdir(os.path.join(self.work, "shots")) else []
        print("screenshots taken: " + ", ".join(shots))
        for title, action in (
                ("dunst history", lambda: json.dumps(self.dunst.history(), ensure_ascii=False,
                                                     indent=1)),
                ("dunst displayed", lambda: self.dunst.displayed()),
                ("status menu", lambda: json.dumps(self.tray.menu(), ensure_ascii=False)),
                ("server request log (last 60)", lambda: "\n".join(
                    f"{e['seq']:5} {e['method']} {e['path']}?{e['query']} {e['auth']} "
                    f"{e['status']}" for e in self.server.requests()[-60:])),
                ("page reports (last 30)", lambda: "\n".join(
                    json.dumps(e, ensure_ascii=False)[:400]
                    for e in self.page.reports()[0][-30:])),
                ("mev's standard error", lambda: self.mev.stderr()[-6000:]),
                ("ssh log", lambda: self.mev.tunnel_log()[-3000:]),
                ("server's standard error (tail, without the test hooks)",
                 lambda: _tail(self.server.log_path, 3000)),
        ):
            print(f"--- {title}:")
            try:
                print(action())
            except Exception as e:
                print(f"(not available: {e})")
        print("=" * 72, flush=True)


def _tail(path, size):
    try:
        with open(path, errors="replace") as f:
            lines = [line for line in f if "/api/test/" not in line]
        return "".join(lines)[-size:]
    except OSError as e:
        return str(e)


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("scenario")
    args = parser.parse_args(argv)

    import scenarios
    scenario = scenarios.SCENARIOS.get(args.scenario)
    if scenario is None:
        print(f"unknown scenario {args.scenario}; known: {', '.join(scenarios.SCENARIOS)}")
        return 2

    for port in (SERVER_PORT, TUNNEL_PORT):
        if not port_is_free(port):
            print(f"port {port} on 127.0.0.1 is in use in the scenario's own network namespace; "
                  "the e2e tests need it (did run.py enter tests/isolated?)")
            return 1
    become_subreaper()
    session = Session(args.work, args.build_dir)
    status = 1
    try:
        session.start_desktop(panel=getattr(scenario, "in_panel", False))
        scenario(session)
        criticals = session.mev.criticals()
        if criticals:
            raise AssertionError("mev reported errors:\n" + "\n".join(criticals))
        status = 0
        session.note("passed")
    except Exception as e:
        traceback.print_exc()
        session.report_failure(e)
    finally:
        session.stop()
        reap_orphans()
    return status


if __name__ == "__main__":
    sys.exit(main())
