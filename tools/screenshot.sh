#!/usr/bin/env bash
# Starts Quillon under Xvfb with a window manager (openbox) and two virtual null-modem cables and
# writes PNGs of its windows, frames included; the last one, dark.png, under a dark theme.
# Usage: tools/screenshot.sh <quillon binary> <output folder>
set -euo pipefail
binary=$(realpath "$1")
out=$(realpath -m "$2")
tools=$(dirname "$(realpath "$0")")
mkdir -p "$out"
work=$(mktemp -d)
display=:88
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb $display -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' && break; sleep 0.1; done

for cable in 1 2; do
    python3 "$tools/nullmodem.py" "$work/com$cable" "$work/dev$cable" 2>"$work/cable$cable.log" &
    pids+=($!)
done
for _ in $(seq 50); do [ -e "$work/dev2" ] && [ -e "$work/dev1" ] && break; sleep 0.1; done

start() {
    QUILLON_COM1=$work/com1 QUILLON_COM2=$work/com2 QT_QPA_PLATFORM=xcb "$@" "$binary" \
        >"$work/quillon.log" 2>&1 &
    quillon=$!
    pids+=($quillon)
}
start env

# Sets X, Y, WIDTH and HEIGHT to the window's client area on the screen.
client_of() {
    local info
    info=$(xwininfo -id "$1")
    X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
    Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
    WIDTH=$(sed -n 's/^ *Width: *//p' <<<"$info")
    HEIGHT=$(sed -n 's/^ *Height: *//p' <<<"$info")
}
# Sets X, Y, WIDTH and HEIGHT to the outer frame of the window: client area and frame extents.
frame_of() {
    local id=$1 extents
    client_of "$id"
    extents=$(xprop -id "$id" _NET_FRAME_EXTENTS | grep -o '[0-9, ]*$' | tr -d ' ')
    if [ -n "$extents" ]; then
        IFS=, read -r left right top bottom <<<"$extents"
        X=$((X - left)); Y=$((Y - top))
        WIDTH=$((WIDTH + left + right)); HEIGHT=$((HEIGHT + top + bottom))
    fi
}
# Writes the PNG of the window whose title matches, frame included, cropped from the screen.
shoot() {
    local name=$1 title=$2 id
    id=$(xdotool search --onlyvisible --name "$title" | tail -n 1)
    frame_of "$id"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$name.png"
}
# Writes the PNG of the screen region that holds all the given windows.
shoot_together() {
    local name=$1; shift
    local x0=99999 y0=99999 x1=0 y1=0 id
    for title in "$@"; do
        id=$(xdotool search --onlyvisible --name "$title" | tail -n 1)
        frame_of "$id"
        ((X < x0)) && x0=$X; ((Y < y0)) && y0=$Y
        ((X + WIDTH > x1)) && x1=$((X + WIDTH)); ((Y + HEIGHT > y1)) && y1=$((Y + HEIGHT))
    done
    import -window root -crop "$((x1 - x0))x$((y1 - y0))+${x0}+${y0}" +repage "$out/$name.png"
}
# Clicks at a place of the main window's client area given in twips.
click_main() {
    local id
    id=$(xdotool search --onlyvisible --name "Quillon v1.0" | head -n 1)
    client_of "$id"
    local menu=$((HEIGHT - 349))
    xdotool mousemove $((X + $1 / 15)) $((Y + menu + $2 / 15)) click 1
    sleep 0.5
}
# Clicks at a place of the settings dialog given in twips.
click_dialog() {
    local id
    id=$(xdotool search --onlyvisible --name "Communication Settings" | head -n 1)
    client_of "$id"
    xdotool mousemove $((X + $1 / 15)) $((Y + $2 / 15)) click 1
    sleep 0.3
}
# Clicks at a place of a window's client area given in twips, then types the text, if any.
click_window() {
    local id
    id=$(xdotool search --onlyvisible --name "$1" | tail -n 1)
    client_of "$id"
    xdotool mousemove $((X + $2 / 15)) $((Y + $3 / 15)) click 1
    sleep 0.3
    if [ $# -gt 3 ]; then
        xdotool key ctrl+a
        xdotool type --delay 20 "$4"
        sleep 0.2
    fi
}
# Presses keys in the main window.
key() {
    local id
    id=$(xdotool search --onlyvisible --name "Quillon v1.0" | head -n 1)
    xdotool windowactivate --sync "$id"
    xdotool key "$@"
    sleep 0.6
}

sleep 2
id=$(xdotool search --onlyvisible --class quillon | head -n 1)
frame_of "$id"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/splash.png"
sleep 5
shoot main "Quillon v1.0"

# The answer rules of a Modbus slave and a modem, and the send list with the send string in it.
click_main 1500 1650
xdotool type --delay 50 "AT"
click_main 3500 1650
click_main 3660 360
key F6
click_window "Answer Rules" 2500 3410 "read two registers"
click_window "Answer Rules" 5000 3830 "hex: 01 03 00 00 00 02 {crc16modbus}"
click_window "Answer Rules" 5000 4250 "hex: 01 03 04 00 2A 00 2B {crc16modbus}"
click_window "Answer Rules" 600 5180
click_window "Answer Rules" 2500 3410 "modem hello"
click_window "Answer Rules" 5000 3830 'AT\x0D'
click_window "Answer Rules" 5000 4250 'OK\x0D\x0A'
click_window "Answer Rules" 600 5180
shoot rules "Answer Rules"
key F5
click_window "Send List" 1800 3340 "Modem check"
click_window "Send List" 6700 3340 "100"
click_window "Send List" 3800 3340
click_window "Send List" 1800 3340 "Once"
click_window "Send List" 6700 3340 "0"
click_window "Send List" 3800 3340
shoot sendlist "Send List"
for title in "Answer Rules" "Send List"; do
    xdotool windowminimize --sync "$(xdotool search --onlyvisible --name "$title" | tail -n 1)"
done
sleep 0.5
click_main 1860 2250

key F9
shoot settings "Communication Settings"
click_dialog 5800 2220
click_dialog 4700 4640

key F11
printf 'ATI\r\nQuillon test device\r\n\x01\x02\x03 end\r\n' >"$work/dev1"
printf 'Reply from the far side\r\n' >"$work/dev2"
click_main 9000 3300
click_main 9000 3780
sleep 1
shoot_together docked "Quillon v1.0" "Receive Data" "Pass-thru Port Data" "Passthru Data"

click_main 5700 1650
shoot_together keypad "Quillon v1.0" "HEX VALUES"

key F1
shoot_together charts "ASCII/Hex/Dec Chart A" "ASCII/Hex/Dec Chart B"


key alt+h Down Return
shoot about "About Quillon"

# Under a dark theme (a desktop's dark colour scheme, read by Qt's own KDE theme) the boxes keep
# their fixed light grey and black text.
kill "$quillon"
wait "$quillon" 2>/dev/null || true
mkdir -p "$work/home/.config"
cat >"$work/home/.config/kdeglobals" <<'SCHEME'
[Colors:Window]
BackgroundNormal=35,38,41
ForegroundNormal=239,240,241
[Colors:View]
BackgroundNormal=27,30,32
ForegroundNormal=239,240,241
[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=252,252,252
SCHEME
start env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CURRENT_DESKTOP=KDE \
    KDE_SESSION_VERSION=5 KDE_FULL_SESSION=true
sleep 7
key F9
click_dialog 5800 2220
click_dialog 4700 4640
key F11
click_main 1500 1650
xdotool type --delay 50 "AT"
click_main 3500 1650
click_main 3660 360
printf 'ATI\r\nQuillon test device\r\n' >"$work/dev1"
printf 'Reply from the far side\r\n' >"$work/dev2"
click_main 9000 3300
click_main 9000 3780
sleep 1
shoot_together dark "Quillon v1.0" "Receive Data" "Pass-thru Port Data" "Passthru Data"
echo "screenshots in $out"
