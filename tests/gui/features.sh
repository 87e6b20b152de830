#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The features test: zoom, find, spelling, context menu and theme of mev's window with the real
# web view in a session. usage: features.sh FEATURES_EXECUTABLE
set -euo pipefail
source "$(dirname "$0")/common.sh"
gui_stage
cp "$1" "$GUI_WORK/bin/mev_gui_features"
cp "$gui_here/features/portal.py" "$GUI_WORK/bin/"
set +e
gui_run "$gui_here/features-scenario.sh"
status=$?
set -e
gui_finish "$status"
