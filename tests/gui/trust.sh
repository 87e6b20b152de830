#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The trust test: mev's web view and web process extension against pages with frames of
# several origins. usage: trust.sh TRUST_EXECUTABLE EXTENSION_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
gui_stage
cp "$1" "$GUI_WORK/bin/mev_gui_trust"
cp -r "$2" "$GUI_WORK/web-extensions"
mkdir -p "$GUI_WORK/pages"
cp "$gui_here"/trust/*.html "$gui_here"/trust/*.js "$GUI_WORK/pages/"
cp "$gui_here/trust/server.py" "$GUI_WORK/bin/"
set +e
gui_run "$gui_here/trust-scenario.sh"
status=$?
set -e
gui_finish "$status"
