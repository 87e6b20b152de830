# SPDX-License-Identifier: GPL-3.0-or-later
"""The end-to-end tests' harness (tests/e2e), whose process, desktop and server plumbing the
benchmarks share: `procs`, and `e2e.desktop` and `e2e.stack`, which stand beside our own
desktop and stack modules."""

import os
import sys

TESTS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(
    __file__)))), "tests")
# Appended, so that our own desktop and stack keep their plain names.
for _path in (TESTS, os.path.join(TESTS, "e2e")):
    if _path not in sys.path:
        sys.path.append(_path)

import procs  # noqa: E402
from e2e import desktop, stack  # noqa: E402

__all__ = ["desktop", "procs", "stack"]
