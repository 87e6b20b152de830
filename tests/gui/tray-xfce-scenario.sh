#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Inside the session: one xfce4-panel along the top with its notification area, then the test.
set -uo pipefail
work=$GUI_WORK
config=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
mkdir -p "$config"
cp "$work/bin/xfce4-panel.xml" "$config/"
xfce4-panel >"$work/panel.log" 2>&1 &
panel=$!
trap 'kill "$panel" 2>/dev/null; wait "$panel" 2>/dev/null' EXIT
for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null |
        grep -q true && break
    sleep 0.2
done
"$work/bin/mev_gui_tray"
status=$?
[ "$status" -eq 0 ] || { echo "--- panel log"; cat "$work/panel.log"; import -window root "$work/screen.png" 2>/dev/null; }
exit "$status"
