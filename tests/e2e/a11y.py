"""Reads what mev's windows say through the accessibility bus (AT-SPI).

    a11y.py texts PID     prints, as a JSON list, the names and texts of the labels in the
                          dialogs of the application with process id PID
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def labels(node, found, depth=0):
    if node is None or depth > 30:
        return
    try:
        role = node.get_role()
    except Exception:
        return
    if role == Atspi.Role.LABEL:
        text = node.get_name()
        if not text:
            try:
                text = node.get_text_iface().get_text(0, -1)
            except Exception:
                text = ""
        found.append(text)
    for i in range(node.get_child_count()):
        labels(node.get_child_at_index(i), found, depth + 1)


def main(argv):
    if len(argv) != 3 or argv[1] != "texts":
        print(__doc__, file=sys.stderr)
        return 2
    pid = int(argv[2])
    desktop = Atspi.get_desktop(0)
    found = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is not None and window.get_role() in (Atspi.Role.DIALOG,
                                                            Atspi.Role.ALERT):
                labels(window, found)
    print(json.dumps(found, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
