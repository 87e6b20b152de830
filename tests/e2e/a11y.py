"""Reads what mev's windows say through the accessibility bus (AT-SPI).

    a11y.py texts PID     prints, as a JSON list, the names and texts of the labels in the
                          dialogs of the application with process id PID
    a11y.py buttons PID   the names of the buttons in those dialogs, as a JSON list
    a11y.py bar PID       the labels and buttons of the bar above the page of the main window,
                          as a JSON object ({} when there is no bar)
    a11y.py press PID NAME
                          presses the button NAME of a dialog (or, with none, of the bar);
                          exit status 1 when there is no such button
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


def nodes(node, role, found, depth=0):
    """Every node of `role` below `node`, the bars' own not looked into further."""
    if node is None or depth > 30:
        return
    try:
        if node.get_role() == role:
            found.append(node)
            return
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        nodes(node.get_child_at_index(i), role, found, depth + 1)


def buttons(node, found, depth=0):
    if node is None or depth > 30:
        return
    try:
        role = node.get_role()
    except Exception:
        return
    if role == Atspi.Role.PUSH_BUTTON:
        found.append(node)
    for i in range(node.get_child_count()):
        buttons(node.get_child_at_index(i), found, depth + 1)


def windows(pid, dialogs):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is None:
                continue
            is_dialog = window.get_role() in (Atspi.Role.DIALOG, Atspi.Role.ALERT)
            if is_dialog == dialogs:
                yield window


def bars(pid):
    found = []
    for window in windows(pid, dialogs=False):
        nodes(window, Atspi.Role.INFO_BAR, found)
    return found


def main(argv):
    if len(argv) < 3 or argv[1] not in ("texts", "buttons", "bar", "press"):
        print(__doc__, file=sys.stderr)
        return 2
    pid = int(argv[2])
    if argv[1] == "texts":
        found = []
        for window in windows(pid, dialogs=True):
            labels(window, found)
        print(json.dumps(found, ensure_ascii=False))
        return 0
    if argv[1] == "buttons":
        found = []
        for window in windows(pid, dialogs=True):
            buttons(window, found)
        print(json.dumps([b.get_name() for b in found], ensure_ascii=False))
        return 0
    if argv[1] == "bar":
        shown = {}
        for bar in bars(pid):
            texts, pushes = [], []
            labels(bar, texts)
            buttons(bar, pushes)
            shown = {"texts": texts, "buttons": [b.get_name() for b in pushes]}
        print(json.dumps(shown, ensure_ascii=False))
        return 0
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    found = []
    for window in windows(pid, dialogs=True):
        buttons(window, found)
    if not found:
        for bar in bars(pid):
            buttons(bar, found)
    for button in found:
        if button.get_name() == argv[3]:
            button.get_action_iface().do_action(0)
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
