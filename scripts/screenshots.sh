#!/usr/bin/env bash
# Photographs the real editor in every page and state under a private Xvfb:
#   scripts/screenshots.sh [output folder]     (default build/screenshots)
# Needs a Release build (scripts/build.sh release). Uses a home folder of its
# own, so the user's settings and demo unit are never touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/screenshots}
editor=$root/build/release/karvell-mk2-editor
cli=$root/build/release/karvell-mk2
[[ -x $editor && -x $cli ]] || { echo "build the editor first: scripts/build.sh release"; exit 1; }
mkdir -p "$out"

home=$(mktemp -d /tmp/karvell-shots-XXXXXX)
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/runtime
export KARVELL_MK2_UPDATE_URL=http://127.0.0.1:9/none
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
editor_pid=
cleanup() {
    [[ -n $editor_pid ]] && kill "$editor_pid" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

window=
start_editor() { # start_editor [env assignments...] -- [editor arguments...]
    local envs=()
    while [[ $# -gt 0 && $1 != -- ]]; do envs+=("$1"); shift; done
    shift || true
    env "${envs[@]}" "$editor" "$@" >"$home/editor.log" 2>&1 &
    editor_pid=$!
    window=
    for _ in $(seq 200); do
        # This editor's window; its title goes on to name the preset.
        window=$(xdotool search --all --onlyvisible --pid "$editor_pid" --name '^Karvell Mk2 Editor' 2>/dev/null | head -1 || true)
        [[ -n $window ]] && break
        sleep 0.05
    done
    [[ -n $window ]] || { cat "$home/editor.log"; echo "no editor window"; exit 1; }
}
wait_for_log() { # wait_for_log TEXT
    for _ in $(seq 200); do grep -q "$1" "$home/editor.log" && return 0; sleep 0.05; done
    echo "the editor never logged '$1'"; cat "$home/editor.log"; exit 1
}
find_window() { xdotool search --all --onlyvisible --pid "$editor_pid" --name "^$1\$" 2>/dev/null | head -1 || true; }
wait_for_window() { # wait_for_window TITLE: its id
    local id=
    for _ in $(seq 100); do id=$(find_window "$1"); [[ -n $id ]] && break; sleep 0.05; done
    [[ -n $id ]] || { echo "no '$1' window" >&2; cat "$home/editor.log" >&2; exit 1; }
    echo "$id"
}
# Keys as a keyboard types them: focus, then through the server. Keys sent to
# a window that closes on the press can leave the key held down in the server.
type_into() { # type_into WINDOW KEYS...
    timeout 3 xdotool windowfocus --sync "$1" 2>/dev/null || true
    xdotool key "${@:2}" 2>/dev/null || true
}
# The toolkit can remake a new window in its first moments (a new id, the first
# one dead): the id once it is the same on two looks, or "".
stable_window() { # stable_window TITLE
    local first second
    for _ in $(seq 40); do
        first=$(find_window "$1"); sleep 0.1; second=$(find_window "$1")
        [[ -n $first && $first == "$second" ]] && { echo "$first"; return; }
    done
}
stop_editor() {
    kill "$editor_pid" 2>/dev/null || true
    # A quit waits for a restore or firmware stream: the script does not.
    for _ in $(seq 60); do kill -0 "$editor_pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$editor_pid" 2>/dev/null || true
    wait "$editor_pid" 2>/dev/null || true
    editor_pid=
}
scale() { # panel coordinate -> window coordinate
    local width; width=$(xdotool getwindowgeometry --shell "$window" | sed -n 's/^WIDTH=//p')
    echo $(( $1 * width / 624 ))
}
click() { xdotool mousemove --window "$window" "$(scale "$1")" "$(scale "$2")" click 1; sleep 0.4; }
shot() { import -window "$window" "$out/$1.png"; echo "$out/$1.png"; }

# No unit on the bus.
start_editor --
sleep 1.5
shot not-connected
stop_editor

# The demo unit: the panel and every page.
start_editor --
stop_editor
start_editor -- --virtual-unit
wait_for_log "Accepted connection"
sleep 1.5
shot panel-connected
declare -A tiles=([gate]=66 [compressor]=136 [boost]=206 [amp]=276 [eq]=346 [echo]=416 [reverb]=486 [cabinet]=557)
for name in gate compressor boost amp eq echo reverb cabinet; do
    click "${tiles[$name]}" 515
    shot "section-$name"
done
click 126 846; shot page-global
click 317 846; shot page-footswitch
click 505 846; shot page-about
click 505 846
click 511 25; sleep 0.5; shot panel-maximised
click 511 25
stop_editor

# The preset readout beside the preset switch, on preset 1 and on preset 6
# (which has no place on the switch), a large dial's value while it is
# dragged, and the ring the keyboard's Tab moves.
start_editor -- --virtual-unit
wait_for_log "Accepted connection"
sleep 1.5
xdotool mousemove --window "$window" "$(scale 312)" "$(scale 60)"; sleep 0.3
shot preset-readout-1
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key --window "$window" ctrl+6; sleep 1
shot preset-readout-6
xdotool mousemove --window "$window" "$(scale 89)" "$(scale 148)" mousedown 1
for _ in 1 2 3 4 5 6; do xdotool mousemove_relative -- 0 -6; sleep 0.05; done
sleep 0.3
shot value-readout-drag
xdotool mouseup 1
xdotool mousemove --window "$window" "$(scale 312)" "$(scale 60)"; sleep 2
xdotool key --window "$window" Tab Tab Tab; sleep 0.5
shot focus-ring
# The menu after that drag: "Undo" names the dial and the value it goes back to.
xdotool key --window "$window" Escape; sleep 0.3
click 35 26; sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")" # the menu is a window of its own: take the screen where the editor is
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/menu-undo.png"; echo "$out/menu-undo.png"
xdotool key Escape; sleep 0.3
xdotool key --window "$window" ctrl+1; sleep 1
stop_editor

# Compare: an edit made with a dial lights COMPARE; pressed, the unit plays
# the stored preset under the COMPARING mark; the menu offers "Compare"
# (ticked); Escape brings the edit back.
start_editor -- --virtual-unit
wait_for_log "Accepted connection"
sleep 1.5
xdotool mousemove --window "$window" "$(scale 89)" "$(scale 148)" mousedown 1
for _ in 1 2 3 4 5 6; do xdotool mousemove_relative -- 0 -8; sleep 0.05; done
xdotool mouseup 1
xdotool mousemove --window "$window" "$(scale 312)" "$(scale 60)"; sleep 2
shot compare-edited
click 416 26; sleep 1.5
wait_for_log "Compare: playing stored preset"
xdotool mousemove --window "$window" "$(scale 312)" "$(scale 60)"; sleep 0.5
shot comparing
click 35 26; sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")" # the menu is a window of its own
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/comparing-menu.png"; echo "$out/comparing-menu.png"
xdotool key Escape; sleep 0.3
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key --window "$window" Escape; sleep 1.5
shot compare-back
stop_editor

# A restore in progress (slow replies), after its confirmation.
"$cli" --virtual-unit backup "$home/studio.k2u" >/dev/null
start_editor KARVELL_MK2_DEMO_LATENCY_US=4000 -- --virtual-unit "$home/studio.k2u"
sleep 2.5
confirm=$(stable_window "Restore Backup")
if [[ -n $confirm ]]; then
    import -window "$confirm" "$out/confirm-restore.png"
    type_into "$confirm" Return
    sleep 1.5
    shot busy-restoring
fi
stop_editor

# A unit whose firmware is too old, and a unit that fails while being read.
start_editor KARVELL_MK2_DEMO_DSP_MINOR=1 -- --virtual-unit
wait_for_log "Accepted connection"; sleep 1
shot firmware-required
stop_editor
# The Failed state: the error, the way out ("Unplug the unit and plug it in
# again"), and "Reconnect" on the menu.
start_editor KARVELL_MK2_DEMO_FAIL_PRESET=0 -- --virtual-unit
wait_for_log "Accepted connection"; sleep 1.5
shot error
click 35 26; sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")" # the menu is a window of its own: take the screen where the editor is
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/error-menu.png"; echo "$out/error-menu.png"
xdotool key Escape; sleep 0.3
stop_editor

# A quit asked for while the firmware streams (slow replies): the editor
# says what it waits for and ends by itself once the unit has every byte.
mkdir -p "$home/Documents"
head -c 65536 /dev/urandom >"$home/Documents/DSP Firmware.ldr"
start_editor KARVELL_MK2_DEMO_DSP_MINOR=1 KARVELL_MK2_DEMO_LATENCY_US=4000 -- --virtual-unit
wait_for_log "Accepted connection"; sleep 1
for _ in 1 2 3; do # a click that lands before the window takes input is repeated
    click 35 26
    wait_for_window menu >/dev/null; sleep 0.5
    menu=$(find_window menu)
    # (the menu goes on the key press: the release finds no window, which is no fault)
    # "Update Firmware from File": the second item a unit that needs firmware leaves enabled (after "History…")
    [[ -n $menu ]] && { type_into "$menu" Down Down Return; }
    sleep 0.5
    [[ -n $(find_window "Select Firmware") ]] && break
done
wait_for_window "Select Firmware" >/dev/null; sleep 0.3; dialog=$(stable_window "Select Firmware")
type_into "$dialog" Return # the file the dialog offers
wait_for_window "Update Firmware" >/dev/null; sleep 0.3; question=$(stable_window "Update Firmware")  # names the file and its size
type_into "$question" Return
# A copy of the unit is kept first; one a unit that needs firmware cannot give
# is asked about ("No Copy Kept"), and the update goes on.
for _ in $(seq 60); do
    grep -q "Starting update" "$home/editor.log" && break
    nocopy=$(find_window "No Copy Kept")
    if [[ -n $nocopy ]]; then sleep 0.3; type_into "$nocopy" Return; fi
    sleep 0.05
done
wait_for_log "Starting update"
click 599 25                           # the close button
wait_for_window "Updating Firmware" >/dev/null; sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/quit-while-updating.png"; echo "$out/quit-while-updating.png"
wait "$editor_pid" 2>/dev/null || true # ends by itself once the stream is done
editor_pid=


# The tone history with a few snapshots, kept as the command-line tool
# overwrote the demo unit: a save, an amp sent to a slot, a restore.
"$cli" --virtual-unit reset-virtual-unit >/dev/null
"$cli" --virtual-unit select 3 >/dev/null
"$cli" --virtual-unit save >/dev/null
"$cli" --virtual-unit send-amp 3 --slot 2 >/dev/null
"$cli" --virtual-unit restore "$home/studio.k2u" >/dev/null
start_editor -- --virtual-unit
wait_for_log "Accepted connection"; sleep 1.5
# and two saves in the editor, each over a stored preset
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key --window "$window" ctrl+s; sleep 1
xdotool key --window "$window" ctrl+5; sleep 1
xdotool key --window "$window" ctrl+s; sleep 3 # each save reads the stored preset first
for _ in 1 2 3; do
    click 35 26
    wait_for_window menu >/dev/null; sleep 0.5
    menu=$(find_window menu)
    # "History…" follows "Backup" and "Restore", the first enabled items after the greyed Undo, Redo and Compare
    [[ -n $menu ]] && { type_into "$menu" Down Down Down Return; }
    sleep 0.5
    [[ -n $(find_window "Tone History") ]] && break
done
history=$(wait_for_window "Tone History"); sleep 1
xdotool mousemove --window "$history" 200 156 click 1; sleep 0.5 # the second snapshot, chosen
import -window "$history" "$out/history.png"; echo "$out/history.png"
stop_editor
