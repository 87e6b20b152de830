#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop test: status item, dialogs and window frame of the GTK platform in a session.
# usage: desktop.sh DESKTOP_EXECUTABLE SNI_TOOL
set -euo pipefail
source "$(dirname "$0")/common.sh"
gui_stage
cp "$1" "$GUI_WORK/bin/mev_gui_desktop"
cp "$2" "$GUI_WORK/bin/sni_tool"
set +e
gui_run "$gui_here/desktop-scenario.sh"
status=$?
set -e
gui_finish "$status"
