# SPDX-License-Identifier: GPL-3.0-or-later
"""Serves the trust pages on 127.0.0.1:18787 and, as another origin, on 127.0.0.1:18788 (strict.html
with a policy that forbids inline style and script); and holds a port (18790) that takes
connections and never answers. Prints "ready" once all three listen; ends on SIGTERM."""
import functools
import http.server
import signal
import socket
import sys
import threading


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def end_headers(self):
        # As the web client's server does: no inline style or script.
        if self.path.startswith('/strict.html'):
            self.send_header('Content-Security-Policy', "default-src 'self'")
        super().end_headers()


def main():
    root = sys.argv[1]
    handler = functools.partial(Quiet, directory=root)
    servers = [http.server.ThreadingHTTPServer(('127.0.0.1', port), handler)
               for port in (18787, 18788)]
    silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    silent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    silent.bind(('127.0.0.1', 18790))
    silent.listen(64)  # never accepted: connections wait in the backlog
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print('ready', flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    for server in servers:
        server.shutdown()


if __name__ == '__main__':
    main()
