# SPDX-License-Identifier: GPL-3.0-or-later
"""How tools/run decides between the demo and a real server, and the demo's defaults file."""

import json
import os
import shutil
import stat
import tempfile
import unittest
from unittest import mock

import support  # noqa: F401  (puts the server folder on the import path)
from mevdemo import launch


class DestinationTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mev-launch-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.config = os.path.join(self.dir, "config")
        self.build = os.path.join(self.dir, "build")
        os.makedirs(os.path.join(self.config, "mev"))
        os.makedirs(self.build)
        patcher = mock.patch.dict(os.environ, {"XDG_CONFIG_HOME": self.config})
        patcher.start()
        self.addCleanup(patcher.stop)

    def given(self, defaults, built_in):
        path = os.path.join(self.config, "mev", "defaults.json")
        if defaults is None:
            if os.path.exists(path):
                os.unlink(path)
        else:
            with open(path, "w") as f:
                f.write(defaults if isinstance(defaults, str) else json.dumps(defaults))
        with open(os.path.join(self.build, "CMakeCache.txt"), "w") as f:
            f.write(f"OTHER:BOOL=ON\nMEV_SSH_DESTINATION:STRING={built_in}\n")

    def test_the_destination_mev_would_use(self):
        key = "mev.ssh.destination"
        cases = [
            # (defaults file, built-in, destination or None for the demo)
            (None, "", None),
            ({}, "", None),
            ({key: "me@chat.example"}, "", "me@chat.example"),
            (None, "built@in.example", "built@in.example"),
            ({key: "me@chat.example"}, "built@in.example", "me@chat.example"),
            ({key: 5}, "built@in.example", "built@in.example"),
            ({"mev.settings.v1": {}}, "built@in.example", "built@in.example"),
            ("not json", "built@in.example", "built@in.example"),
            ("[1, 2]", "", None),
            # A stored string replaces the built-in one even when mev refuses it.
            ({key: ""}, "built@in.example", None),
            ({key: "-oProxyCommand=sh"}, "built@in.example", None),
            ({key: "me@host extra"}, "", None),
            ({key: "me@host\n"}, "", None),
            (None, "-bad", None),
        ]
        for defaults, built_in, expected in cases:
            with self.subTest(defaults=defaults, built_in=built_in):
                self.given(defaults, built_in)
                with mock.patch.object(launch, "say"):
                    self.assertEqual(launch.real_destination(self.build), expected)


class DefaultsFileTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mev-launch-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.path = os.path.join(self.dir, "mev", "defaults.json")

    def read(self):
        with open(self.path) as f:
            return json.load(f)

    def test_the_destination_is_set_and_everything_else_kept(self):
        launch.write_defaults(self.dir, "mev-demo")
        self.assertEqual(self.read(), {"mev.ssh.destination": "mev-demo"})
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o600)
        settings = {"soundsEnabled": False, "volume": 0.3}
        with open(self.path, "w") as f:
            json.dump({"mev.settings.v1": settings, "KalvoMainWindow": "0 0 800 600",
                       "mev.ssh.destination": "old"}, f)
        launch.write_defaults(self.dir, "mev-demo")
        self.assertEqual(self.read(), {"mev.settings.v1": settings,
                                       "KalvoMainWindow": "0 0 800 600",
                                       "mev.ssh.destination": "mev-demo"})
        self.assertEqual(os.listdir(os.path.dirname(self.path)), ["defaults.json"])

    def test_a_broken_file_is_replaced(self):
        os.makedirs(os.path.dirname(self.path))
        for broken in ("{", "[]", '"text"'):
            with self.subTest(broken=broken):
                with open(self.path, "w") as f:
                    f.write(broken)
                launch.write_defaults(self.dir, "mev-demo")
                self.assertEqual(self.read(), {"mev.ssh.destination": "mev-demo"})


if __name__ == "__main__":
    unittest.main()
