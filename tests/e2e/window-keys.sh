#!/usr/bin/env bash
# window-keys.sh BUNDLE OUT: Ctrl+M and Ctrl+H of the bundled Quillmote under a
# private Xvfb with Openbox managing the windows. Ctrl+M iconifies the window
# it is pressed in and no other; Ctrl+H, from the library window or the
# settings window, iconifies both (also while the search field is being
# typed in); each time a later start exits 0 and every window is back.
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND"' ERR
bundle=$1 out=$2
app="$bundle/Contents/MacOS/Quillmote"
mkdir -p "$out"
: >"$out/later.log"
. "$(dirname "$0")/../../scripts/xvfb.sh"
session_export "$out/session"
session_set_up
xvfb_start "$out/xvfb.log"

openbox --sm-disable >"$out/openbox.log" 2>&1 &
wm_pid=$!
trap 'kill "$wm_pid" 2>/dev/null || true; xvfb_cleanup' EXIT
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "Openbox did not start"; cat "$out/openbox.log"; exit 1; }

# What the window manager says of a client window: "hidden" while it is
# iconified (_NET_WM_STATE_HIDDEN and the ICCCM Iconic state), "shown" while it
# is mapped in the Normal state, "other" in between.
state() {
  local net wm
  net=$(xprop -id "$1" _NET_WM_STATE 2>/dev/null || true)
  wm=$(xprop -id "$1" WM_STATE 2>/dev/null || true)
  if [[ $net == *_NET_WM_STATE_HIDDEN* && $wm == *"window state: Iconic"* ]]; then
    echo hidden
  elif [[ $net != *_NET_WM_STATE_HIDDEN* && $wm == *"window state: Normal"* ]] \
    && xwininfo -id "$1" | grep -q 'Map State: IsViewable'; then
    echo shown
  else
    echo other
  fi
}
# expect NAME WINDOW STATE: waits up to 10 s for the state.
expect() {
  for _ in $(seq 1 100); do
    [[ $(state "$2") == "$3" ]] && return 0
    sleep 0.1
  done
  echo "the $1 window is $(state "$2"), not $3:"
  xprop -id "$2" _NET_WM_STATE WM_STATE
  exit 1
}
# press WINDOW KEYS: the keys from the keyboard, with WINDOW active.
press() {
  xdotool windowactivate --sync "$1"
  xdotool key --clearmodifiers "$2"
}
# A later start hands over to the running one and exits 0 within 20 s.
start_again() {
  local status=0
  DESKTOP_STARTUP_ID="e2e-start_TIME$(date +%s%3N | tail -c 9)" timeout 20 "$app" >>"$out/later.log" 2>&1 || status=$?
  [[ $status -eq 0 ]] || { echo "a later start exited with $status"; cat "$out/later.log"; exit 1; }
}
alive() { kill -0 "$app_pid" || { echo "Quillmote quit"; cat "$out/app.log"; exit 1; }; }

"$app" >"$out/app.log" 2>&1 &
app_pid=$!
wait_for_window "$out/app.log"
library=$window
expect library "$library" shown
sleep 0.5

press "$library" ctrl+m
expect library "$library" hidden
alive
start_again
expect library "$library" shown
echo "Ctrl+M iconifies the library window; a later start brings it back"

press "$library" ctrl+comma
# The window manager reparents the client windows: looked for in the whole tree.
settings=
for _ in $(seq 1 100); do
  settings=$(xwininfo -root -tree 2>/dev/null | awk '/"General — Quillmote": \(/ && /940x700/ && !found {print $1; found = 1}') || settings=
  [[ -n "$settings" ]] && break
  sleep 0.1
done
[[ -n "$settings" ]] || { echo "no settings window"; xwininfo -root -tree; exit 1; }
expect settings "$settings" shown

press "$settings" ctrl+m
expect settings "$settings" hidden
sleep 0.5
expect library "$library" shown
start_again
expect settings "$settings" shown
expect library "$library" shown
echo "Ctrl+M in the settings window iconifies only that one; a later start brings it back"

for from in settings library; do
  if [[ $from == settings ]]; then
    # With the search field taking typing.
    press "$settings" ctrl+f
    xdotool type --delay 40 zoom
    press "$settings" ctrl+h
  else
    press "$library" ctrl+h
  fi
  expect library "$library" hidden
  expect settings "$settings" hidden
  alive
  start_again
  expect library "$library" shown
  expect settings "$settings" shown
  echo "Ctrl+H in the $from window iconifies both; a later start brings both back"
done
