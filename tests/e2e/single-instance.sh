#!/usr/bin/env bash
# One Quillmote per user, with the bundled executable under one private Xvfb:
# a later start raises the running window above another client's and exits 0
# without opening any state file; Ctrl+W hides the window and a new start
# brings it back; Ctrl+, opens one 940x700 settings window; after kill -9 a new
# start becomes the running one and reopens the window where it was; a state
# saved on a larger screen is clamped to this one; no session bus is
# autolaunched when the session names none; on an X server that resets when
# its last client leaves, 50 starts in a row, each right after SIGTERM or
# Ctrl+Q of the one before, all open their window.
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND"' ERR
bundle=$1 grab=$2 out=$3
app="$bundle/Contents/MacOS/Quillmote"
mkdir -p "$out"
: >"$out/app.log"
: >"$out/later.log"
session="$out/session"
rm -rf "$session"
mkdir -p "$session/home" "$session/config" "$session/data" "$session/cache" "$session/state" "$session/runtime"
chmod 700 "$session/runtime"
export HOME="$session/home" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" \
  XDG_CACHE_HOME="$session/cache" XDG_STATE_HOME="$session/state" XDG_RUNTIME_DIR="$session/runtime"
# The first-run setup is done: its sheet would keep Settings from opening.
mkdir -p "$XDG_CONFIG_HOME/Quillmote"
printf '{"onboarding.progress": "completed"}\n' >"$XDG_CONFIG_HOME/Quillmote/com.quillmote.ui-preview.json"
state_file="$XDG_STATE_HOME/Quillmote/WindowState.json"
# No session bus is named here, and none may be autolaunched: libdbus would
# fork Qt's D-Bus thread to run dbus-launch, and a fork stalled before its exec
# kept the instance lock, so that later starts found no window. A dbus-launch
# of our own records any call.
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$session/bin"
printf '#!/bin/sh\necho "$*" >>"%s"\nexit 1\n' "$session/dbus-launch.calls" >"$session/bin/dbus-launch"
chmod +x "$session/bin/dbus-launch"
export PATH="$session/bin:$PATH"
no_bus_autolaunched() {
  [[ ! -e "$session/dbus-launch.calls" ]] || { echo "a session bus was autolaunched: $(cat "$session/dbus-launch.calls")"; exit 1; }
}

exec 3< <(Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp -noreset 2>"$out/xvfb.log")
xvfb_pid=$!
read -r -t 20 display <&3 || { echo "Xvfb did not start"; cat "$out/xvfb.log"; exit 1; }
export DISPLAY=":$display"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

. "$(dirname "$0")/windows.sh"
map_state() { xwininfo -id "$1" | awk -F': ' '/Map State/ {print $2}'; }
# Position in the root's stacking order as xwininfo lists it: topmost first.
stack_index() { xwininfo -root -children | awk -v id="$1" '$1 == id {print NR}'; }
geometry() {
  xwininfo -id "$1" | awk -F': *' '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2}
    /^ *Width/ {w=$2} /^ *Height/ {h=$2} END {print x "," y " " w "x" h}'
}
start_primary() {
  "$app" >>"$out/app.log" 2>&1 &
  pids+=($!)
  primary=$!
}
# A later start: must exit 0 within 20 s.
start_again() {
  local status=0
  DESKTOP_STARTUP_ID="e2e-start_TIME$RANDOM" timeout 20 "$@" "$app" >>"$out/later.log" 2>&1 || status=$?
  [[ $status -eq 0 ]] || { echo "a later start exited with $status"; cat "$out/later.log"; exit 1; }
}

start_primary
window=$(wait_window Quillmote 1200x800)
echo "library window $window"
# The bundle's icon, set once the first frame is on screen.
# (Read whole before grep: grep -q leaving early would fail the pipe.)
icon=
for _ in $(seq 1 100); do
  icon=$(xprop -id "$window" _NET_WM_ICON 2>/dev/null || true)
  [[ $icon == *"Icon (48 x 48)"* && $icon == *"Icon (128 x 128)"* ]] && break
  sleep 0.1
done
[[ $icon == *"Icon (48 x 48)"* && $icon == *"Icon (128 x 128)"* ]] || { echo "the library window has no icon"; exit 1; }

# Another client's window on top of it (once Quillmote has finished showing its own).
sleep 1
xmessage -geometry 1600x1000+0+0 "another client" 2>/dev/null &
other_pid=$!
pids+=($other_pid)
other=$(wait_window xmessage 1600x1000)
for _ in $(seq 1 50); do [[ $(map_state "$other") == IsViewable ]] && break; sleep 0.1; done
[[ $(stack_index "$other") -lt $(stack_index "$window") ]] || { echo "xmessage is not above"; exit 1; }

# A later start, traced: it raises the window and opens no state file.
if command -v strace >/dev/null; then
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" start_again strace -f -qq -e trace=openat,open -o "$out/later.strace"
  if grep -E "$XDG_CONFIG_HOME|$XDG_DATA_HOME|$XDG_STATE_HOME|$XDG_CACHE_HOME" "$out/later.strace" | grep -v ENOENT; then
    echo "the later start opened state files"; exit 1
  fi
else
  start_again
fi
for _ in $(seq 1 50); do
  [[ $(stack_index "$window") -lt $(stack_index "$other") ]] && break
  sleep 0.1
done
[[ $(stack_index "$window") -lt $(stack_index "$other") ]] || { echo "the window was not raised"; exit 1; }
echo "raised above another client"
kill "$other_pid"

# Screenshots of the real menus and the About window, kept by CI. Titles sit
# in the menu bar at these x positions with the default fonts.
shots="$out/screenshots"
mkdir -p "$shots"
root=$(xwininfo -root | awk '/Window id:/ {print $4}')
for entry in quillmote:38 file:93 edit:129 library:176 frame:230 help:277; do
  xdotool mousemove --window "$window" "${entry#*:}" 8 click 1
  sleep 0.7
  "$grab" "$root" "$shots/menu-${entry%%:*}.png" >/dev/null || true
  xdotool key Escape
  sleep 0.2
done
xdotool mousemove --window "$window" 38 8 click 1
sleep 0.7
xdotool mousemove --window "$window" 60 28 click 1
about=
for _ in $(seq 1 50); do about=$(find_window "About Quillmote" ""); [[ -n "$about" ]] && break; sleep 0.1; done
if [[ -n "$about" ]]; then
  sleep 0.3
  "$grab" "$about" "$shots/about.png"
  xdotool windowfocus --sync "$about"
  xdotool key --clearmodifiers ctrl+w
  for _ in $(seq 1 50); do [[ -z "$(find_window "About Quillmote" "")" ]] && break; sleep 0.1; done
else
  # The clicks follow the default fonts' layout; the checks below do not depend on them.
  echo "note: the About window was not reached by clicking the menu"
fi
echo "screenshots in $shots"
no_bus_autolaunched

# Ctrl+W closes the window (Qt drops its X window); the process stays; a new
# start shows it again.
viewable_library() { [[ -n "$(find_window Quillmote 1200x800)" ]] && [[ $(map_state "$(find_window Quillmote 1200x800)" 2>/dev/null) == IsViewable ]]; }
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+w
for _ in $(seq 1 50); do viewable_library || break; sleep 0.1; done
! viewable_library || { echo "Ctrl+W did not close the window"; exit 1; }
kill -0 "$primary" || { echo "closing the last window quit Quillmote"; exit 1; }
start_again
for _ in $(seq 1 50); do viewable_library && break; sleep 0.1; done
viewable_library || { echo "a new start did not bring the window back"; exit 1; }
window=$(find_window Quillmote 1200x800)
echo "Ctrl+W, then a new start: shown again"

# Ctrl+, opens one settings window, however often it is pressed.
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+comma
settings=$(wait_window "General — Quillmote" 940x700)
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+comma
sleep 0.5
count=$(xwininfo -root -children | grep -c '"General — Quillmote": (' || true)
[[ $count -eq 1 ]] || { echo "$count settings windows"; exit 1; }
[[ $(map_state "$settings") == IsViewable ]]
echo "one settings window 940x700"

# Moved and resized: saved after the move settles, mode 0600.
xdotool windowsize --sync "$window" 1000 700
xdotool windowmove --sync "$window" 150 120
for _ in $(seq 1 50); do
  [[ -f "$state_file" ]] && [[ $(jq -c '.library | [.x, .y, .width, .height]' "$state_file") == "[150,120,1000,700]" ]] && break
  sleep 0.1
done
jq -e '.library | .x == 150 and .y == 120 and .width == 1000 and .height == 700 and .libraryInspectorWidth == 280' \
  "$state_file" >/dev/null || { echo "saved state:"; cat "$state_file"; exit 1; }
[[ $(stat -c %a "$state_file") == 600 ]] || { echo "state file mode $(stat -c %a "$state_file")"; exit 1; }

# kill -9: the next start becomes the running one, at the saved place.
kill -9 "$primary"
wait "$primary" 2>/dev/null || true
start_primary
window=$(wait_window Quillmote 1000x700)
[[ $(geometry "$window") == "150,120 1000x700" ]] || { echo "restored at $(geometry "$window")"; exit 1; }
sleep 1
kill -0 "$primary" || { echo "the start after kill -9 did not stay"; cat "$out/app.log"; exit 1; }
start_again
echo "after kill -9 a new start is the running one, restored"

# A state saved on a larger screen: clamped to this one.
kill -TERM "$primary"
status=0; wait "$primary" || status=$?
[[ $status -eq 0 ]] || { echo "SIGTERM gave $status"; exit 1; }
cat >"$state_file" <<'JSON'
{"library": {"x": 1400, "y": 900, "width": 2560, "height": 1440, "maximized": false, "screen": "DP-9", "libraryInspectorWidth": 300}}
JSON
start_primary
window=$(wait_window Quillmote 1600x1000)
[[ $(geometry "$window") == "0,0 1600x1000" ]] || { echo "clamped to $(geometry "$window")"; exit 1; }
echo "restoration clamped to the smaller screen"

# A damaged file: the default size, centred.
kill -TERM "$primary"; wait "$primary" || true
echo '{"library": {"x": ' >"$state_file"
start_primary
window=$(wait_window Quillmote 1200x800)
[[ $(geometry "$window") == "200,100 1200x800" ]] || { echo "damaged state gave $(geometry "$window")"; exit 1; }
kill -TERM "$primary"; wait "$primary" || true
echo "damaged state: 1200x800 centred"
no_bus_autolaunched
echo "no session bus autolaunched"

# A bare Xvfb (no -noreset) resets whenever its last client leaves and drops
# connections that arrive meanwhile: each start comes right after the one
# before has quit (SIGTERM and Ctrl+Q in turn) and must open its window.
exec 4< <(Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp 2>"$out/xvfb-resetting.log")
resetting_pid=$!
pids+=("$resetting_pid")
read -r -t 20 resetting <&4 || { echo "the resetting Xvfb did not start"; cat "$out/xvfb-resetting.log"; exit 1; }
export DISPLAY=":$resetting"
: >"$out/restarts.log"
restarts=${QUILLMOTE_E2E_RESTARTS:-50}
for round in $(seq 1 "$restarts"); do
  "$app" >>"$out/restarts.log" 2>&1 &
  primary=$!
  pids+=("$primary")
  window=
  for _ in $(seq 1 300); do
    window=$(find_window Quillmote "")
    [[ -n "$window" && $(map_state "$window" 2>/dev/null) == IsViewable ]] && break
    window=
    kill -0 "$primary" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z "$window" ]]; then
    status=0; wait "$primary" || status=$?
    echo "start $round of $restarts opened no window (status $status):"; cat "$out/restarts.log"; exit 1
  fi
  if ((round % 2)); then
    kill -TERM "$primary"
  else
    xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
  fi
  status=0; wait "$primary" || status=$?
  [[ $status -eq 0 ]] || { echo "start $round ended with $status:"; cat "$out/restarts.log"; exit 1; }
done
echo "$restarts starts in a row, each right after the one before quit"
