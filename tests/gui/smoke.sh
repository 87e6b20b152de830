#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The smoke test: the installed mev in a desktop session of its own. Installs the build into a
# fresh prefix first, or unpacks the Debian package into a scratch root (the machine's own
# packages are not touched), so that the installed layout (program, web process extension,
# sounds, desktop file) is what runs.
# usage: smoke.sh BUILD_DIR SNI_TOOL, or smoke.sh PACKAGE.deb SNI_TOOL
set -euo pipefail
source "$(dirname "$0")/common.sh"
gui_stage
if [[ $1 == *.deb ]]; then
    prefix=$GUI_WORK/root/usr
    dpkg-deb -x "$1" "$GUI_WORK/root"
elif ! cmake --install "$1" --prefix "$GUI_WORK/prefix" >"$GUI_WORK/install.log" 2>&1; then
    cat "$GUI_WORK/install.log"
    exit 1
else
    prefix=$GUI_WORK/prefix
fi
cp "$2" "$GUI_WORK/bin/sni_tool"
set +e
gui_run "$gui_here/smoke-scenario.sh" "$prefix"
status=$?
set -e
gui_finish "$status"
