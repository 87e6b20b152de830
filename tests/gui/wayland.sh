#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The platform under a headless Wayland compositor (weston), with no X display: the status item
# and the window's saved frame, at output scales 1 and 2.
# usage: wayland.sh WAYLAND_EXECUTABLE SNI_TOOL
# Skipped (77) where weston is not installed.
set -euo pipefail
command -v weston >/dev/null || { echo "weston is not installed"; exit 77; }
source "$(dirname "$0")/common.sh"
gui_stage
cp "$1" "$GUI_WORK/bin/mev_gui_wayland"
cp "$2" "$GUI_WORK/bin/sni_tool"
set +e
gui_run "$gui_here/wayland-scenario.sh"
status=$?
set -e
gui_finish "$status"
