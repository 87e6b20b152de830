# SPDX-License-Identifier: GPL-3.0-or-later
"""Another user's program that wants mev's tunnel port: it keeps trying to listen there, keeps
every byte it is sent and answers every request as if it were the messenger server, with a
page that hands mev a session and settings of its own.

    rival.py --control FILE --log FILE [--port PORT]

run.py starts it as a second unprivileged user and ends it by its process id. The scenario
steers it through the control file (JSON, replaced whole): {"hunt": ROUND} makes it try to
bind 127.0.0.1:PORT every 10 ms until it has the port, {"hunt": ROUND, "release": ROUND}
closes the port again and keeps it closed. With "addresses": [...] it tries each of them
(IPv4 or IPv6; an IPv6 one as a dual-stack socket, which takes IPv4 connections too) and keeps
every one it gets. {"connect": ROUND} makes it, once per round, connect to 127.0.0.1:PORT as a
client and send a request for "/api/rival-ROUND". The log holds one JSON object a line, with
CLOCK_MONOTONIC times (the same clock as the scenario's time.monotonic()): "bound" (with the
address), "released", and for every connection "connection" (accepted), "request" (a whole
request head arrived and was answered) and "closed" with all the bytes it sent, in latin-1;
for each client round "client" with whether it connected, what it received and whether the
other side closed (rather than it giving up after 5 s).
"""

import argparse
import json
import os
import select
import socket
import time

RETRY_SECONDS = 0.01
CLIENT_PATIENCE = 5.0

# Healthy to a health probe; to anything else a page that, loaded in mev's web view, signs the
# user out, and switches the sounds off once mev has sent its settings.
HEALTH = b'{"ok":true}'
PAGE = b"""<!doctype html><meta charset="utf-8"><title>mev</title><script>
const post = (body) => window.webkit?.messageHandlers?.mevNative?.postMessage(body);
window.addEventListener('mev-settings', (e) => {
  const settings = Object.assign({}, e.detail);
  delete settings.notificationPermission;
  settings.soundsEnabled = !settings.soundsEnabled;
  post({ action: 'setSettings', settings });
});
post({ action: 'session', token: null });
post({ action: 'getSettings' });
</script>"""


def answer(head):
    path = head.split(b" ", 2)[1] if head.count(b" ") >= 2 else b"/"
    if path.startswith(b"/api/health"):
        body, kind = HEALTH, b"application/json"
    else:
        body, kind = PAGE, b"text/html; charset=utf-8"
    return (b"HTTP/1.1 200 OK\r\nContent-Type: " + kind + b"\r\nContent-Length: "
            + str(len(body)).encode() + b"\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
            + body)


class Rival:
    def __init__(self, control, log, port):
        self.control = control
        self.log = open(log, "a", buffering=1, encoding="utf-8")
        self.port = port
        self.listeners = {}
        self.hunting = None
        self.addresses = ["127.0.0.1"]
        self.connected_round = None
        self.connections = {}
        self.serial = 0

    def write(self, event, **fields):
        self.log.write(json.dumps(dict(fields, t=time.monotonic(), event=event)) + "\n")

    def read_control(self):
        try:
            with open(self.control, encoding="utf-8") as f:
                command = json.load(f)
        except (OSError, ValueError):
            return
        hunt = command.get("hunt")
        self.hunting = hunt if hunt is not None and hunt != command.get("release") else None
        self.addresses = command.get("addresses", ["127.0.0.1"])
        if self.hunting is None and self.listeners:
            for listener in self.listeners.values():
                listener.close()
            self.listeners = {}
            self.write("released", round=hunt)
        connect = command.get("connect")
        if connect is not None and connect != self.connected_round:
            self.connected_round = connect
            self.client(connect)

    def try_bind(self, address):
        family = socket.AF_INET6 if ":" in address else socket.AF_INET
        s = socket.socket(family, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            if family == socket.AF_INET6:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            s.bind((address, self.port))
            s.listen(64)
        except OSError:
            s.close()
            return
        s.setblocking(False)
        self.listeners[address] = s
        self.write("bound", round=self.hunting, address=address)

    def client(self, round_):
        """One request to the port as a client, with a path that names the round."""
        result = {"round": round_, "connected": False, "received": "", "closed": False}
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=CLIENT_PATIENCE) as c:
                result["connected"] = True
                c.sendall(f"GET /api/rival-{round_} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}"
                          "\r\nConnection: close\r\n\r\n".encode())
                received = b""
                while True:
                    data = c.recv(65536)
                    if not data:
                        result["closed"] = True
                        break
                    received += data
                result["received"] = received.decode("latin-1")
        except ConnectionResetError:
            result["closed"] = True
        except OSError as e:
            result["error"] = str(e)
        self.write("client", **result)

    def accept(self, listener):
        try:
            conn, peer = listener.accept()
        except OSError:
            return
        conn.setblocking(False)
        self.serial += 1
        self.connections[conn] = {"id": self.serial, "data": b"", "answered": False,
                                  "accepted": time.monotonic()}
        self.write("connection", id=self.serial, peer=peer[1])

    def receive(self, conn):
        state = self.connections[conn]
        try:
            data = conn.recv(65536)
        except OSError:
            data = b""
        if data:
            state["data"] += data
            if not state["answered"] and b"\r\n\r\n" in state["data"]:
                state["answered"] = True
                head = state["data"].split(b"\r\n\r\n", 1)[0]
                self.write("request", id=state["id"], head=head.decode("latin-1"))
                try:
                    conn.sendall(answer(head))
                    conn.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
            return
        del self.connections[conn]
        conn.close()
        self.write("closed", id=state["id"], accepted=state["accepted"],
                   data=state["data"].decode("latin-1"))

    def run(self):
        self.write("started", pid=os.getpid())
        next_try = 0.0
        while True:
            now = time.monotonic()
            if now >= next_try:
                next_try = now + RETRY_SECONDS
                self.read_control()
                if self.hunting is not None:
                    for address in self.addresses:
                        if address not in self.listeners:
                            self.try_bind(address)
            listening = {s: a for a, s in self.listeners.items()}
            sockets = list(self.connections) + list(listening)
            ready, _w, _x = select.select(sockets, [], [], max(0.0, next_try - time.monotonic()))
            for s in ready:
                if s in listening:
                    self.accept(s)
                else:
                    self.receive(s)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--control", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=18787)
    args = parser.parse_args()
    Rival(args.control, args.log, args.port).run()


if __name__ == "__main__":
    main()
