# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the GUI test drivers: stages what a scenario needs into a fresh work folder and runs
# the scenario in a desktop session of its own (session-inner.sh). Run as root, the session
# belongs to the unprivileged user "mevtest", created when missing, as a desktop user would be;
# everything it needs is therefore copied into the work folder, which that user owns.
set -euo pipefail

gui_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
gui_user=mevtest

# The scenarios listen on loopback (the trust pages and the smoke test's SSH destination on
# fixed ports, mev's forward on 18787): the driver runs in a network namespace and with X
# sockets of its own (tests/isolated), entered here unless the caller (ctest) has entered them
# already. tests/isolated says why when it cannot make them (status 77, skipped).
if [ "${MEV_ISOLATED:-}" != "$(readlink /proc/self/ns/net)" ]; then
    exec "$gui_here/../isolated" bash "$0" "$@"
fi

gui_stage() {
    GUI_WORK=$(mktemp -d /tmp/mev-gui.XXXXXX)
    # Gone however the driver ends, unless gui_finish keeps it after a failed scenario.
    GUI_KEEP=0
    trap '[ "$GUI_KEEP" -eq 1 ] || rm -rf "$GUI_WORK"' EXIT
    chmod 755 "$GUI_WORK"
    mkdir -p "$GUI_WORK/bin"
    cp "$gui_here/session-inner.sh" "$GUI_WORK/bin/"
}

# gui_run SCENARIO [ARGS...]: the scenario's exit status.
gui_run() {
    local scenario=$1
    shift
    cp "$scenario" "$GUI_WORK/bin/"
    local runner=()
    if [ "$(id -u)" -eq 0 ]; then
        (
            flock 9
            id -u "$gui_user" >/dev/null 2>&1 ||
                useradd --system --user-group --create-home --home-dir "/var/lib/$gui_user" \
                    --shell /bin/sh "$gui_user"
        ) 9>/tmp/mev-gui-user.lock
        chown -R "$gui_user:" "$GUI_WORK"
        runner=(runuser -u "$gui_user" --)
    fi
    # Nothing of the caller's desktop (display, bus, home) may leak into the session.
    "${runner[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 LC_ALL=C.UTF-8 \
        bash "$GUI_WORK/bin/session-inner.sh" "$GUI_WORK" "$GUI_WORK/bin/$(basename "$scenario")" \
        "$@"
}

# gui_finish STATUS: removes the work folder after a pass, keeps it for a look after a failure.
gui_finish() {
    if [ "$1" -ne 0 ]; then
        GUI_KEEP=1
        echo "work folder kept: $GUI_WORK"
    fi
    return "$1"
}
