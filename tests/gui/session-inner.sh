#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One desktop session around one scenario, as the test user: Xvfb, a private session bus, a
# fresh HOME with its own XDG folders (the web engine writes caches there).
# usage: session-inner.sh WORK SCENARIO [ARGS...]
set -euo pipefail
work=$1
scenario=$2
shift 2

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export XDG_DATA_HOME=$HOME/.local/share XDG_STATE_HOME=$HOME/.local/state
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Software rendering without DMA-BUF starts faster on Xvfb and needs less memory; no
# accessibility bus is started for nothing.
export WEBKIT_DISABLE_DMABUF_RENDERER=1 GDK_BACKEND=x11 NO_AT_BRIDGE=1
export GUI_WORK=$work

rm -f "$work/display"
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
if ! [ -s "$work/display" ]; then
    echo "Xvfb did not start"
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"

set +e
dbus-run-session -- bash "$scenario" "$@"
status=$?
set -e
kill "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
exit "$status"
