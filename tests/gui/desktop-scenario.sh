# SPDX-License-Identifier: GPL-3.0-or-later
# Inside the session: a stand-in tray host and a stand-in default browser, then the desktop test.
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

# The default web browser only notes the address it was given.
cat >"$work/bin/fake-browser" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$work/scratch/opened"
EOF
chmod +x "$work/bin/fake-browser"
mkdir -p "$XDG_DATA_HOME/applications"
cat >"$XDG_DATA_HOME/applications/fake-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Fake browser
Exec=$work/bin/fake-browser %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
EOF
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/http=fake-browser.desktop
x-scheme-handler/https=fake-browser.desktop
EOF

"$work/bin/mev_gui_desktop" "$work/bin/sni_tool" "$work/items" "$work/scratch"
