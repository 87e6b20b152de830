#!/usr/bin/env bash
# The smoke test: the installed mev in a desktop session of its own. Installs the build into a
# fresh prefix first, so that the installed layout (program, web process extension, sounds,
# desktop file) is what runs. usage: smoke.sh BUILD_DIR SNI_TOOL
set -euo pipefail
source "$(dirname "$0")/common.sh"
gui_stage
if ! cmake --install "$1" --prefix "$GUI_WORK/prefix" >"$GUI_WORK/install.log" 2>&1; then
    cat "$GUI_WORK/install.log"
    exit 1
fi
cp "$2" "$GUI_WORK/bin/sni_tool"
set +e
gui_run "$gui_here/smoke-scenario.sh"
status=$?
set -e
gui_finish "$status"
