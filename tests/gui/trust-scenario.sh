# SPDX-License-Identifier: GPL-3.0-or-later
# Inside the session: serve the pages, run the trust test against them.
set -uo pipefail
work=$GUI_WORK
python3 "$work/bin/server.py" "$work/pages" >"$work/server.out" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null' EXIT
for _ in $(seq 100); do
    grep -q ready "$work/server.out" && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q ready "$work/server.out"; then
    echo "the page server did not start:"
    cat "$work/server.out"
    exit 1
fi
mkdir -p "$work/scratch"
"$work/bin/mev_gui_trust" "$work/web-extensions" http://127.0.0.1:18787 "$work/scratch"
