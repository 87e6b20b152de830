# SPDX-License-Identifier: GPL-3.0-or-later
"""Command line of the demo server: `serve --data DIR [--port N] [--test-hooks]`."""

import argparse
import http.server
import os
import signal
import sys
import threading
import time

from . import api, hooks as hooks_module, store as store_module

WEB_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "web")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def build(data_dir, port, test_hooks=False, quiet=False):
    """The server, bound to 127.0.0.1:port (0 picks a free port), not yet serving."""
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    hooks = hooks_module.TestHooks() if test_hooks else None
    store = store_module.Store(data_dir, clock=hooks.clock if hooks else time.time)
    handler = type("BoundHandler", (api.Handler,),
                   {"app": api.App(store, hooks, WEB_DIR, quiet)})
    server = Server(("127.0.0.1", port), handler)
    server.store = store
    return server


def main(argv=None):
    parser = argparse.ArgumentParser(prog="serve", description="mev demo messenger server")
    parser.add_argument("--data", required=True, help="folder for the database and files")
    parser.add_argument("--port", type=int, default=8787, help="port on 127.0.0.1 (0: any free)")
    parser.add_argument("--test-hooks", action="store_true",
                        help="enable the /api/test/ endpoints used by the end-to-end tests")
    parser.add_argument("--quiet", action="store_true", help="no request log on stderr")
    args = parser.parse_args(argv)

    try:
        server = build(args.data, args.port, args.test_hooks, args.quiet)
    except OSError as e:
        print(f"serve: cannot listen on 127.0.0.1:{args.port}: {e.strerror}", file=sys.stderr)
        return 1

    def stop(_signum, _frame):
        # shutdown() waits for serve_forever, so it must run on another thread.
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    port = server.server_address[1]
    print(f"mev demo server on http://127.0.0.1:{port}/ (data in {os.path.abspath(args.data)})",
          flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
        server.store.close()
    return 0
