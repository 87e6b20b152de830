#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Inside the session: one xfce4-panel along the top with its notification area, then the test.
set -uo pipefail
work=$GUI_WORK
config=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
mkdir -p "$config"
cat >"$config/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
XML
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
