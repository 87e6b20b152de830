#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The status item in a real xfce4-panel. usage: tray-xfce.sh TRAY_EXECUTABLE
# Skipped (77) where xfce4-panel is not installed.
set -euo pipefail
command -v xfce4-panel >/dev/null || { echo "xfce4-panel is not installed"; exit 77; }
source "$(dirname "$0")/common.sh"
gui_stage
cp "$1" "$GUI_WORK/bin/mev_gui_tray"
cp "$gui_here/../fixtures/xfce4-panel.xml" "$GUI_WORK/bin/"
set +e
gui_run "$gui_here/tray-xfce-scenario.sh"
status=$?
set -e
gui_finish "$status"
