# SPDX-License-Identifier: GPL-3.0-or-later
# Inside the session, for each output scale: a headless weston on a socket of its own in the
# session's runtime folder, and the test on that compositor with X out of its reach (it starts
# its stand-in tray host itself, once it has seen the item without one).
set -uo pipefail
work=$GUI_WORK
compositor=
stop() {
    [ -z "$compositor" ] || { kill "$compositor" 2>/dev/null; wait "$compositor" 2>/dev/null; }
    compositor=
}
trap stop EXIT

# weston's headless output is given in logical pixels: at scale 2 it has 1920×1200 pixels.
status=0
for output in 1600x1000@1 960x600@2; do
    size=${output%@*}
    scale=${output#*@}
    width=${size%x*}
    height=${size#*x}
    echo "--- output ${width}×${height} at scale $scale"
    socket=mev-wayland-$scale
    weston --backend=headless-backend.so --socket="$socket" --width="$width" --height="$height" \
        --scale="$scale" --idle-time=0 --log="$work/weston-$scale.log" &
    compositor=$!
    items=$work/items-$scale
    for _ in $(seq 100); do
        [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
        sleep 0.1
    done
    if ! [ -S "$XDG_RUNTIME_DIR/$socket" ]; then
        echo "FAIL: weston did not start at scale $scale"
        cat "$work/weston-$scale.log"
        status=1
        break
    fi
    mkdir -p "$work/scratch-$scale"
    env -u DISPLAY GDK_BACKEND=wayland WAYLAND_DISPLAY="$socket" \
        "$work/bin/mev_gui_wayland" "$work/bin/sni_tool" "$items" "$work/scratch-$scale" \
        "$width" "$height" "$scale" || status=1
    stop
done
exit "$status"
