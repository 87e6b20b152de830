# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads and drives mev's dialogs through the accessibility bus (AT-SPI).

    a11y.py texts PID                 prints, as a JSON list, the names and texts of the labels
                                      in the dialogs of the application with process id PID
    a11y.py dialog PID TITLE          prints, as a JSON object, what the dialog titled TITLE
                                      holds: its labels, its shown text fields (with their
                                      texts and which one has the focus) and its buttons
    a11y.py set-text PID TITLE TEXT   puts TEXT into the dialog's text field (the focused one,
                                      else the only one shown) and prints the dialog as above
    a11y.py press PID TITLE BUTTON    presses the dialog's button labelled BUTTON (mnemonic
                                      underscores aside) and prints its label
    a11y.py buttons PID               the names of the buttons in those dialogs, as a JSON list
    a11y.py bar PID                   the labels and buttons of the bar above the page of the
                                      main window, as a JSON object ({} when there is no bar)
    a11y.py press PID NAME            presses the button NAME of a dialog (or, with none, of the
                                      bar); exit status 1 when there is no such button
    a11y.py serve                     answers the commands above, one JSON list per line on
                                      standard input ([COMMAND, PID, ARGS...]), one JSON object
                                      per line on standard output ({"status": S, "answer": A}:
                                      the command's exit status and what it printed)

TITLE "*" is the application's newest alert, whatever its title (GTK's questions and mev's
alerts have none). Through the accessibility interface nothing depends on the keyboard focus or
on a popup that would take the keys (a file name field's completion, a notification), and what
a field holds can be read before the dialog is answered. Exit status 3: no such dialog, field
or button (the dialog's description, when there is one, on standard output).

The scenarios ask one reader for everything (serve), started before mev and run with
ATSPI_NO_CACHE, so that every answer is read from mev as it is then: a reader that meets an
application for the first time fetches the application's whole cache of accessible objects,
and once a file dialog has gone that cache holds objects whose state GTK cannot tell, for each
of which mev then reports criticals.
"""

import io
import json
import sys
from contextlib import redirect_stdout

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

WINDOW_ROLES = (Atspi.Role.DIALOG, Atspi.Role.ALERT, Atspi.Role.FILE_CHOOSER)
TEXT_ROLES = (Atspi.Role.TEXT, Atspi.Role.ENTRY, Atspi.Role.PASSWORD_TEXT)
NOT_FOUND = 3


def children(node):
    try:
        count = node.get_child_count()
    except Exception:
        return []
    found = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            child = None
        if child is not None:
            found.append(child)
    return found


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for child in children(node):
        yield from walk(child, depth + 1)


def role_of(node):
    try:
        return node.get_role()
    except Exception:
        return None


def has_state(node, state):
    try:
        return node.get_state_set().contains(state)
    except Exception:
        return False


def text_of(node):
    try:
        return Atspi.Text.get_text(node, 0, -1)
    except Exception:
        return ""


def label(name):
    return (name or "").replace("_", "")


def labels(node, found, depth=0, shown_only=False):
    if node is None or depth > 30:
        return
    if shown_only and not has_state(node, Atspi.StateType.SHOWING):
        return
    if role_of(node) == Atspi.Role.LABEL:
        found.append(node.get_name() or text_of(node))
    for child in children(node):
        labels(child, found, depth + 1, shown_only)


def windows(pid):
    """The dialogs and alerts of the application with process id `pid`, in the order the
    application lists them (the newest last)."""
    desktop = Atspi.get_desktop(0)
    found = []
    for app in children(desktop):
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        found += [w for w in children(app) if role_of(w) in WINDOW_ROLES]
    return found


def find_dialog(pid, title):
    shown = [w for w in windows(pid) if has_state(w, Atspi.StateType.SHOWING)
             or has_state(w, Atspi.StateType.VISIBLE)]
    if title == "*":
        alerts = [w for w in shown if role_of(w) == Atspi.Role.ALERT]
        return alerts[-1] if alerts else None
    matching = [w for w in shown if w.get_name() == title]
    return matching[-1] if matching else None


def fields(dialog):
    return [n for n in walk(dialog) if role_of(n) in TEXT_ROLES
            and has_state(n, Atspi.StateType.EDITABLE) and has_state(n, Atspi.StateType.SHOWING)]


def buttons(dialog):
    return [n for n in walk(dialog) if role_of(n) in (Atspi.Role.PUSH_BUTTON,
                                                      Atspi.Role.TOGGLE_BUTTON)
            and has_state(n, Atspi.StateType.SHOWING)]


def describe(dialog):
    found = []
    labels(dialog, found, shown_only=True)
    return {
        "title": dialog.get_name(),
        "role": role_of(dialog).value_nick if role_of(dialog) else None,
        "labels": found,
        "fields": [{"name": f.get_name(), "text": text_of(f),
                    "focused": has_state(f, Atspi.StateType.FOCUSED)} for f in fields(dialog)],
        "buttons": [{"label": label(b.get_name()),
                     "sensitive": has_state(b, Atspi.StateType.SENSITIVE)}
                    for b in buttons(dialog)],
    }


def the_field(dialog):
    shown = fields(dialog)
    focused = [f for f in shown if has_state(f, Atspi.StateType.FOCUSED)]
    if focused:
        return focused[0]
    return shown[0] if len(shown) == 1 else None


def frames(pid):
    """The application's windows that are not dialogs: the main window."""
    desktop = Atspi.get_desktop(0)
    found = []
    for app in children(desktop):
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        found += [w for w in children(app) if role_of(w) not in WINDOW_ROLES]
    return found


def bars(pid):
    """The bars above the page (their own contents not looked into as bars again)."""
    found = []
    for window in frames(pid):
        for node in walk(window):
            if role_of(node) == Atspi.Role.INFO_BAR and not any(node is f for f in found):
                found.append(node)
    return found


def all_buttons(node):
    return [n for n in walk(node) if role_of(n) == Atspi.Role.PUSH_BUTTON]


def main(argv):
    if len(argv) == 3 and argv[1] == "buttons":
        found = []
        for window in windows(int(argv[2])):
            found += all_buttons(window)
        print(json.dumps([b.get_name() for b in found], ensure_ascii=False))
        return 0
    if len(argv) == 3 and argv[1] == "bar":
        shown = {}
        for bar in bars(int(argv[2])):
            texts = []
            labels(bar, texts)
            shown = {"texts": texts, "buttons": [b.get_name() for b in all_buttons(bar)]}
        print(json.dumps(shown, ensure_ascii=False))
        return 0
    if len(argv) == 4 and argv[1] == "press":
        pid = int(argv[2])
        found = []
        for window in windows(pid):
            found += all_buttons(window)
        if not found:
            for bar in bars(pid):
                found += all_buttons(bar)
        for button in found:
            if button.get_name() == argv[3]:
                Atspi.Action.do_action(button, 0)
                return 0
        return 1
    if len(argv) == 3 and argv[1] == "texts":
        found = []
        for window in windows(int(argv[2])):
            if role_of(window) in (Atspi.Role.DIALOG, Atspi.Role.ALERT):
                labels(window, found)
        print(json.dumps(found, ensure_ascii=False))
        return 0
    if len(argv) >= 4 and argv[1] in ("dialog", "set-text", "press"):
        command, pid, title = argv[1], int(argv[2]), argv[3]
        dialog = find_dialog(pid, title)
        if dialog is None:
            print(json.dumps({"error": f"no dialog {title!r}"}, ensure_ascii=False))
            return NOT_FOUND
        if command == "dialog" and len(argv) == 4:
            print(json.dumps(describe(dialog), ensure_ascii=False))
            return 0
        if command == "set-text" and len(argv) == 5:
            field = the_field(dialog)
            if field is None:
                print(json.dumps(dict(describe(dialog), error="no text field"),
                                 ensure_ascii=False))
                return NOT_FOUND
            Atspi.EditableText.set_text_contents(field, argv[4])
            print(json.dumps(describe(dialog), ensure_ascii=False))
            return 0
        if command == "press" and len(argv) == 5:
            for button in buttons(dialog):
                if label(button.get_name()) == argv[4]:
                    Atspi.Action.do_action(button, 0)
                    print(json.dumps({"pressed": argv[4]}, ensure_ascii=False))
                    return 0
            print(json.dumps(dict(describe(dialog), error=f"no button {argv[4]!r}"),
                             ensure_ascii=False))
            return NOT_FOUND
    print(__doc__, file=sys.stderr)
    return 2


def serve():
    for line in sys.stdin:
        try:
            request = json.loads(line)
            out = io.StringIO()
            with redirect_stdout(out):
                status = main(["a11y.py"] + [str(part) for part in request])
            text = out.getvalue().strip()
            answer = json.loads(text) if text else None
        except Exception as e:  # the scenario hears of it and goes on
            status, answer = 1, {"error": f"{type(e).__name__}: {e}"}
        print(json.dumps({"status": status, "answer": answer}, ensure_ascii=False), flush=True)
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["serve"]:
        sys.exit(serve())
    sys.exit(main(sys.argv))
