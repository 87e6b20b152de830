# SPDX-License-Identifier: GPL-3.0-or-later
# Inside the session: start mev as a user would and look at what the user and the desktop get.
# usage: smoke-scenario.sh PREFIX (where mev is installed)
set -uo pipefail
work=$GUI_WORK
prefix=$1
mev=$prefix/bin/mev
sni=$work/bin/sni_tool
passes=0
failures=0
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
        passes=$((passes + 1))
    else
        echo "FAIL: $what"
        failures=$((failures + 1))
    fi
}
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
wait_for() { # wait_for SECONDS COMMAND...: until the command succeeds
    local deadline=$(($(now_ms) + $1 * 1000))
    shift
    until "$@"; do
        [ "$(now_ms)" -ge "$deadline" ] && return 1
        sleep 0.1
    done
}

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT

# The window's size from an earlier run, and an SSH destination whose port takes connections
# and never answers: the client then waits there for the server's greeting, long enough to be
# seen. The 19 arguments stay as mev builds them. A value nested 200,000 levels deep in the
# file is left out; mev starts with the rest, keeps a copy of the file and says so once.
mkdir -p "$XDG_CONFIG_HOME/mev"
python3 -c '
import sys
deep = "[" * 200000 + "]" * 200000
sys.stdout.write("{\"KalvoMainWindow\": {\"width\": 1000, \"height\": 700},\n"
                 " \"deep\": " + deep + ",\n"
                 " \"mev.ssh.destination\": \"ssh://mevtest@127.0.0.1:18722\"}\n")
' >"$XDG_CONFIG_HOME/mev/defaults.json"
python3 -c '
import signal, socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 18722)); s.listen(16)
signal.sigwait([signal.SIGTERM, signal.SIGINT])' &
pids+=($!)

# The command line is answered without a display.
no_display() { env -u DISPLAY -u WAYLAND_DISPLAY "$@"; }
version_out=$(no_display "$mev" --version 2>&1)
check "--version answers without a display ($version_out)" \
    test "$?" -eq 0 -a "${version_out%% *}" = mev -a -n "${version_out#mev }"
help_out=$(no_display "$mev" --help 2>&1)
help_ok() { [ "$1" -eq 0 ] && grep -q -- --hidden <<<"$help_out" && grep -q -- --version <<<"$help_out"; }
check "--help answers without a display" help_ok $?
no_display "$mev" --no-such-option >/dev/null 2>"$work/bad-option.err"
check "an unknown option is refused with status 2" test "$?" -eq 2 -a -s "$work/bad-option.err"

"$sni" watch "$work/items" >"$work/watcher.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q watching "$work/watcher.out" || echo "the tray watcher did not start"

"$mev" >"$work/mev.out" 2>&1 &
mev_pid=$!
pids+=("$mev_pid")

# The window.
window() { xdotool search --onlyvisible --name '^mev$' 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window)" ]; }
check "the window appears" wait_for 30 has_window
wid=$(window)

# The note about the damaged settings file is modal: until it is answered, the main window's
# own keys go to it, as they would for the user.
alert() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$mev_pid" 2>/dev/null); do
        [ "$id" != "$wid" ] && xprop -id "$id" _NET_WM_STATE | grep -q _NET_WM_STATE_MODAL &&
            echo "$id" && return
    done
}
has_alert() { [ -n "$(alert)" ]; }
damaged_copies() { ls "$XDG_CONFIG_HOME"/mev/defaults.json.damaged-* 2>/dev/null | wc -l; }
deep_left_out() { ! grep -q '"deep"' "$XDG_CONFIG_HOME/mev/defaults.json"; }
answer_alert() {
    local id
    id=$(alert)
    xdotool windowfocus --sync "$id" 2>/dev/null
    xdotool key --clearmodifiers Return
    wait_for 10 eval '! has_alert'
}
check "the damaged settings file is told about" wait_for 20 has_alert
check "a copy of the damaged file is kept" test "$(damaged_copies)" -eq 1
check "the deep value is left out of the rewritten file" deep_left_out
check "Return answers the note" answer_alert
geometry() { xwininfo -id "$wid" | awk -v key="$1" -F: '$1 ~ key {gsub(/ /, "", $2); print $2}'; }
if [ -n "$wid" ]; then
    width=$(geometry 'Width')
    height=$(geometry 'Height')
    x=$(geometry 'Absolute upper-left X')
    y=$(geometry 'Absolute upper-left Y')
    check "the window has the saved size (${width}x${height})" test "$width" = 1000 -a "$height" = 700
    check "the window is centred (${x},${y})" test "$x" = 200 -a "$y" = 100
fi

# The desktop knows mev by one id: the desktop file's name, which its icon, the metainfo's
# launchable and the window's class (X11's counterpart of the Wayland application id) repeat.
desktop_files=("$prefix"/share/applications/*.desktop)
desktop=${desktop_files[0]}
app_id=$(basename "$desktop" .desktop)
check "one desktop file is installed ($app_id)" test "${#desktop_files[@]}" -eq 1 -a -f "$desktop"
entry() { sed -n "s/^$1=//p" "$desktop"; }
check "the desktop file's icon is the id" test "$(entry Icon)" = "$app_id"
check "the icon is installed" test -s "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg"
check "the desktop file's StartupWMClass is the id" test "$(entry StartupWMClass)" = "$app_id"
check "the metainfo launches the desktop file" grep -q \
    "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" \
    "$prefix/share/metainfo/$app_id.metainfo.xml"
if [ -n "$wid" ]; then
    wm_class=$(xprop -id "$wid" WM_CLASS)
    check "the window's class is the id ($wm_class)" test "$wm_class" = "WM_CLASS(STRING) = \"mev\", \"$app_id\""
fi

# The connection page: its button's green, and the page's off-white inside the window.
green_pixels() {
    import -window root "$work/screen.png" 2>/dev/null &&
        convert "$work/screen.png" -fill black +opaque '#146957' -fill white -opaque '#146957' \
            -format '%[fx:int(mean*w*h)]' info:
}
page_shown() { [ "$(green_pixels)" -gt 2000 ]; }
check "the connection page is shown" wait_for 30 page_shown
pixel() { convert "$work/screen.png" -format "%[hex:p{$1,$2}]" info:; }
if [ -n "$wid" ]; then
    background=$(pixel $((x + 40)) $((y + 200)))
    check "the page's background is #fafbf7 (${background})" test "${background:0:6}" = FAFBF7
fi

# The installed web process extension is loaded by the page's process.
descendants() {
    local child
    for child in $(pgrep -P "$1"); do
        echo "$child"
        descendants "$child"
    done
}
extension_loaded() {
    local pid
    for pid in $(descendants "$mev_pid"); do
        if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = WebKitWebProces ] &&
            grep -q "$prefix/.*/libmev-webext.so" "/proc/$pid/maps" 2>/dev/null; then
            return 0
        fi
    done
    return 1
}
check "the web process has loaded the installed extension" wait_for 10 extension_loaded

# The SSH client, started by mev with its fixed arguments; its forward listens on a socket in
# the runtime folder, and mev holds 127.0.0.1:18787 itself.
expected_arguments="/usr/bin/ssh -N -T -o BatchMode=yes -o StrictHostKeyChecking=yes \
-o ForwardAgent=no -o ExitOnForwardFailure=yes -o ConnectTimeout=10 -o ServerAliveInterval=15 \
-o ServerAliveCountMax=3 -o StreamLocalBindUnlink=yes \
-L $XDG_RUNTIME_DIR/mev/tunnel/forward:127.0.0.1:8787 ssh://mevtest@127.0.0.1:18722"
ssh_child() {
    local child
    for child in $(pgrep -P "$mev_pid"); do
        if [ "$(readlink "/proc/$child/exe")" = /usr/bin/ssh ]; then
            ssh_pid=$child
            ssh_arguments=$(tr '\0' ' ' <"/proc/$child/cmdline")
            ssh_count=$(tr -cd '\0' <"/proc/$child/cmdline" | wc -c)
            return 0
        fi
    done
    return 1
}
ssh_pid=
check "an ssh child runs" wait_for 20 ssh_child
if [ -n "$ssh_pid" ]; then
    check "the ssh child has 21 arguments ($((ssh_count - 1)))" test "$ssh_count" -eq 22
    check "the ssh child's arguments" test "${ssh_arguments% }" = "$expected_arguments"
fi

# The status item, as a tray host sees it.
item=
registered() { item=$(head -n 1 "$work/items" 2>/dev/null); [ -n "$item" ]; }
check "the status item registers with the tray" wait_for 20 registered
if [ -n "$item" ]; then
    read -r item_name item_path <<<"$item"
    "$sni" props "$item_name" "$item_path" >"$work/props.txt"
    "$sni" menu "$item_name" "$item_path" >"$work/menu.txt"
    cut -d'|' -f2- "$work/menu.txt" >"$work/menu-lines.txt"
    prop() { sed -n "s/^$1=//p" "$work/props.txt"; }
    check "the item's label is the button title" test "$(prop XAyatanaLabel)" = "m"
    check "the item's description is the accessibility label" \
        test "$(prop IconAccessibleDesc)" = "mev — открыть меню мессенджера"
    check "the item's title is the tooltip" test "$(prop Title)" = "mev · Войдите в аккаунт"
    check "the item is active" test "$(prop Status)" = "Active"
    check "the item's icon is drawn" test -s "$(prop IconThemePath)/$(prop IconName).png"
    cp "$(prop IconThemePath)/$(prop IconName).png" "$work/status-icon.png" 2>/dev/null
    line() { sed -n "${1}p" "$work/menu-lines.txt"; }
    check "menu line 1: $(line 1)" test "$(line 1)" = "standard|disabled|mev · Войдите в аккаунт"
    notification_line() {
        case "$(line 2)" in
        "standard|disabled|Уведомления: "*) return 0 ;;
        *) return 1 ;;
        esac
    }
    check "menu line 2: $(line 2)" notification_line
    check "menu line 3 is a separator" test "$(line 3)" = "separator|enabled|"
    check "menu line 4: $(line 4)" test "$(line 4)" = "standard|enabled|Открыть mev"
    check "menu line 5: $(line 5)" test "$(line 5)" = "standard|enabled|Настройки…"
    check "menu line 6 is a separator" test "$(line 6)" = "separator|enabled|"
    check "menu line 7: $(line 7)" test "$(line 7)" = "standard|enabled|Завершить mev"
    # mev's own after the specified entries.
    check "menu line 8 is a separator" test "$(line 8)" = "separator|enabled|"
    check "menu line 9: $(line 9)" test "$(line 9)" = "standard|enabled|Не беспокоить"
    check "the menu has nine lines" test "$(wc -l <"$work/menu-lines.txt")" -eq 9
    # The picture also goes as pixels, the same as the icon file.
    pixmap_matches() {
        test "$("$sni" pixmap "$item_name" "$item_path" "$work/pixmap.pam")" = "64x64" &&
            test "$(compare -metric AE -fuzz 2% "$work/pixmap.pam" \
                "$(prop IconThemePath)/$(prop IconName).png" null: 2>&1)" = "0"
    }
    check "the item's pixels are its drawn icon" pixmap_matches
fi

# Hidden with the main menu's Ctrl+H, back with a second launch (a reopen) and with the
# status menu's "Открыть mev".
hidden() { ! has_window; }
second_launch() { timeout 20 "$mev" >"$work/second.out" 2>&1; }
hide_with_keys() {
    xdotool windowfocus --sync "$wid" 2>/dev/null
    xdotool key --clearmodifiers ctrl+h
    wait_for 10 hidden
}
if [ -n "$wid" ]; then
    check "Ctrl+H hides the window" hide_with_keys
    check "a second launch ends at once" second_launch
    check "a second launch shows the hidden window" wait_for 10 has_window
    check "there is still one window" test "$(xdotool search --onlyvisible --name '^mev$' | wc -l)" -eq 1
    if [ -n "$item" ]; then
        check "Ctrl+H hides the window again" hide_with_keys
        open_from_menu() { "$sni" click "$item_name" "$item_path" "Открыть mev"; }
        check "the status menu's \"Открыть mev\" is clicked" open_from_menu
        check "\"Открыть mev\" shows the window" wait_for 10 has_window
        # A left click on the item, as trays send it, hides the window in front and shows it
        # again.
        activate_item() { "$sni" activate "$item_name" "$item_path"; }
        xdotool windowactivate --sync "$wid" 2>/dev/null
        check "a click on the item is sent" activate_item
        check "a click on the item hides the window in front" wait_for 10 hidden
        check "another click on the item" activate_item
        check "shows it again" wait_for 10 has_window
    fi
    close_with_keys() {
        xdotool windowfocus --sync "$wid" 2>/dev/null
        xdotool key --clearmodifiers ctrl+w
        wait_for 10 hidden
    }
    check "Ctrl+W closes the window as its close button does (mev stays)" close_with_keys
    check "mev runs on after Ctrl+W" kill -0 "$mev_pid"
    check "a second launch shows the window again" second_launch
    check "it is shown" wait_for 10 has_window
    import -window root "$work/screen.png" 2>/dev/null
fi

# SIGTERM ends mev and its SSH client, both within two seconds.
ended() { # gone, or a zombie nobody reaps
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 0
    [ -z "$state" ] || [ "$state" = Z ]
}
ssh_pid=
check "an ssh child runs before SIGTERM" wait_for 20 ssh_child
kill -TERM "$mev_pid"
mev_ended() { ended "$mev_pid"; }
ssh_ended() { [ -n "$ssh_pid" ] && ended "$ssh_pid"; }
check "SIGTERM ends mev within two seconds" wait_for 2 mev_ended
check "SIGTERM ends the ssh child within two seconds" wait_for 2 ssh_ended
wait "$mev_pid"
check "mev exits with status 0" test $? -eq 0

# Started hidden, as at login: no window, the tunnel all the same; a second launch shows it.
"$mev" --hidden >"$work/hidden.out" 2>&1 &
mev_pid=$!
pids+=("$mev_pid")
ssh_pid=
check "started hidden, mev starts its ssh child" wait_for 20 ssh_child
stays_hidden() { ! wait_for 3 has_window; }
check "started hidden, mev shows no window" stays_hidden
check "a second launch after a hidden start ends at once" second_launch
check "and shows the window" wait_for 10 has_window
kill -TERM "$mev_pid"
check "the hidden start ends on SIGTERM" wait_for 5 mev_ended
wait "$mev_pid"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ] && [ "$passes" -gt 0 ]
