# SPDX-License-Identifier: GPL-3.0-or-later
# Inside the session: a stand-in default browser, then the features test in five runs: the page
# features, a restart that must find the zoom again, and the window under a dark theme, a light
# one, and a light theme with the desktop's settings portal asking for dark.
set -uo pipefail
work=$GUI_WORK
mkdir -p "$work/scratch"

cat >"$work/bin/fake-browser" <<EOS
#!/bin/sh
printf '%s\n' "\$1" >>"$work/scratch/opened"
EOS
chmod +x "$work/bin/fake-browser"
mkdir -p "$XDG_DATA_HOME/applications"
cat >"$XDG_DATA_HOME/applications/fake-browser.desktop" <<EOS
[Desktop Entry]
Type=Application
Name=Fake browser
Exec=$work/bin/fake-browser %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
EOS
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<EOS
[Default Applications]
x-scheme-handler/http=fake-browser.desktop
x-scheme-handler/https=fake-browser.desktop
EOS

status=0
"$work/bin/mev_gui_features" page "$work/scratch" || status=1
"$work/bin/mev_gui_features" again "$work/scratch" || status=1
GTK_THEME=Adwaita:dark "$work/bin/mev_gui_features" dark "$work/scratch" || status=1
"$work/bin/mev_gui_features" light "$work/scratch" || status=1

python3 "$work/bin/portal.py" 1 >"$work/portal.out" 2>&1 &
portal=$!
for _ in $(seq 100); do
    grep -q ready "$work/portal.out" && break
    sleep 0.1
done
"$work/bin/mev_gui_features" dark "$work/scratch" || status=1
kill "$portal" 2>/dev/null
wait "$portal" 2>/dev/null
exit "$status"
