# Inside the session: a stand-in tray host, then the desktop test.
set -uo pipefail
work=$GUI_WORK
"$work/bin/sni_tool" watch "$work/items" >"$work/watcher.out" 2>&1 &
watcher=$!
trap 'kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null' EXIT
for _ in $(seq 100); do
    grep -q watching "$work/watcher.out" && break
    sleep 0.1
done
mkdir -p "$work/scratch"
"$work/bin/mev_gui_desktop" "$work/bin/sni_tool" "$work/items" "$work/scratch"
