# SPDX-License-Identifier: GPL-3.0-or-later
"""The private sshd and client setup of tools/run, with mev's exact SSH command line."""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

from support import DemoServer
from mevdemo.sshbox import SshBox, nss_wrapper_library, port_is_free

# mev's argument vector; only the forward and the destination vary below.
ARGS = ["-N", "-T", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
        "-o", "ForwardAgent=no", "-o", "ExitOnForwardFailure=yes", "-o", "ConnectTimeout=10",
        "-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=3"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url):
    with urllib.request.urlopen(url, timeout=2) as r:
        return r.read()


@unittest.skipUnless(nss_wrapper_library() and os.path.exists("/usr/sbin/sshd"),
                     "needs libnss-wrapper and openssh-server")
@unittest.skipUnless(port_is_free(8787) and port_is_free(18787),
                     "ports 8787 and 18787 are in use")
class SshBoxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = DemoServer(port=8787)
        cls.root = tempfile.mkdtemp(prefix="mev-sshbox-")
        cls.box = SshBox(cls.root, free_port())
        cls.box.start()
        # ssh must not need $HOME: an empty one shows that nothing is read or written there.
        cls.fake_home = tempfile.mkdtemp(prefix="mev-home-")
        cls.env = cls.box.client_env(dict(os.environ, HOME=cls.fake_home))

    @classmethod
    def tearDownClass(cls):
        cls.box.stop()
        cls.server.stop()
        shutil.rmtree(cls.root, ignore_errors=True)
        shutil.rmtree(cls.fake_home, ignore_errors=True)

    def ssh(self, forward, destination=None):
        args = ["/usr/bin/ssh", *ARGS, "-L", forward, destination or self.box.destination]
        proc = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self._end, proc)
        return proc

    @staticmethod
    def _end(proc):
        """SIGTERM until ssh has ended. Its client loop checks for a signal before it waits in
        poll() without the signal masked, so a SIGTERM that comes just before the wait is
        noticed only when the wait ends, at the next keepalive (ServerAliveInterval, 15 s);
        one that comes during the wait ends it at once."""
        for _ in range(20):
            if proc.poll() is not None:
                break
            proc.terminate()
            try:
                proc.wait(timeout=0.5)
            except subprocess.TimeoutExpired:
                pass
        proc.communicate(timeout=10)

    def wait_forward(self, proc, url):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                self.fail(f"ssh ended: {proc.stderr.read().decode()}")
            try:
                return get(url)
            except OSError:
                time.sleep(0.1)
        self.fail("the forward did not come up")

    def test_mevs_command_line_reaches_the_server(self):
        proc = self.ssh("127.0.0.1:18787:127.0.0.1:8787")
        self.assertEqual(len(proc.args) - 1, 19)
        body = self.wait_forward(proc, "http://127.0.0.1:18787/api/health")
        self.assertEqual(body, b'{"ok": true}')
        self.assertEqual(os.listdir(self.fake_home), [])

    def test_the_key_opens_no_other_forward_and_no_shell(self):
        port = free_port()
        proc = self.ssh(f"127.0.0.1:{port}:127.0.0.1:{self.box.port}")
        time.sleep(1)
        with self.assertRaises(OSError):
            # The local end accepts, but the server refuses the channel: the read fails or ends.
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.settimeout(5)
                if s.recv(64) == b"":
                    raise ConnectionResetError("channel refused")
        shell = subprocess.run(["/usr/bin/ssh", "-o", "BatchMode=yes", self.box.destination,
                                "echo", "reached"], env=self.env, capture_output=True,
                               timeout=30)
        self.assertNotIn(b"reached", shell.stdout)
        self.assertNotEqual(shell.returncode, 0)

    def test_an_unknown_host_key_is_refused(self):
        known = os.path.join(self.box.client_dir, "known_hosts")
        with open(known) as f:
            saved = f.read()

        def restore():
            with open(known, "w") as f:
                f.write(saved)

        self.addCleanup(restore)
        with open(known, "w"):
            pass  # emptied
        proc = self.ssh("127.0.0.1:18787:127.0.0.1:8787")
        _, err = proc.communicate(timeout=30)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn(b"Host key verification failed", err)


if __name__ == "__main__":
    unittest.main()
