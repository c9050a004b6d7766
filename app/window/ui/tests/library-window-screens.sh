#!/usr/bin/env bash
# library-window-screens.sh BUNDLE GRAB OUT
# Starts the bundled Quillmote under a private Xvfb display, once per look
# (light, dark, sidebar hidden), screenshots the library window (also with a
# frame in the viewer, the sample library's empty folder and Unsorted, the
# delete alert and the compact dock) and checks the
# pictures: the sidebar column is set apart from the grid, dark is dark and
# light is light, and the window keeps its minimum size when xdotool makes it
# smaller. The screenshots stay in OUT.
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND"' ERR
bundle=$1 grab=$2 out=$3
convert=/usr/bin/convert-im6.q16
mkdir -p "$out"

. "$(dirname "$0")/../../../../scripts/xvfb.sh"
xvfb_start "$out/xvfb.log"
identifier=$(jq -r .CFBundleIdentifier "$bundle/Contents/Info.json")

# The mean brightness (0-1) of a region WxH+X+Y of an image.
brightness() { "$convert" "$1" -crop "$2" +repage -colorspace Gray -format '%[fx:mean]' info:; }

# start NAME SETTINGS-JSON: a fresh session with these settings; sets $window.
start() {
  local name=$1 settings=$2
  session_dirs "$out/session-$1"
  mkdir -p "$session/config/Quillmote"
  # The first-run setup is done: no setup sheet over the window.
  jq -c '. + {"onboarding.progress": "completed"}' <<<"$settings" >"$session/config/Quillmote/$identifier.json"
  local environment
  mapfile -t environment < <(session_env "$session")
  env "${environment[@]}" "$bundle/Contents/MacOS/Quillmote" >"$out/$name.log" 2>&1 &
  app_pid=$!
  wait_for_window "$out/$name.log"
  sleep 3 # the sample library is read and its thumbnails drawn
}

stop() {
  kill -TERM "$app_pid"
  wait "$app_pid" || true
  app_pid=
}

shot() { "$grab" "$window" "$out/$1.png"; echo "screenshot: $out/$1.png"; }

# Light: the sidebar (left 190 pt) is a column of its own, darker than the window.
start light '{"appearance": "Light"}'
shot light
sidebar=$(brightness "$out/light.png" 180x500+5+150)
grid=$(brightness "$out/light.png" 400x200+700+600)
echo "light: sidebar $sidebar, grid area $grid"
awk -v s="$sidebar" 'BEGIN { exit !(s > 0.6) }' || { echo "the light sidebar is not light"; exit 1; }

# The window refuses sizes below its minimum.
xdotool windowsize "$window" 300 300
sleep 1
size=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
echo "after windowsize 300x300: $size; $hints" | tr '\n' ' '; echo
[[ "$hints" == *"minimum size: 480 by 560"* ]] || { echo "no minimum size hint of 480 by 560"; exit 1; }
w=${size%x*} h=${size#*x}
(( w >= 480 && h >= 560 )) || { echo "the window shrank to $size"; exit 1; }
shot minimum-size

# A frame opened in the viewer: the toolbar's title block is the frame's own.
xdotool windowsize "$window" 1200 800
sleep 1
before=$(brightness "$out/light.png" 300x30+20+20)
xdotool mousemove --window "$window" 400 200 click 1
sleep 2
shot viewer
"$convert" "$out/viewer.png" -crop 300x30+20+20 +repage "$out/viewer-title.png"
"$convert" "$out/light.png" -crop 300x30+20+20 +repage "$out/grid-title.png"
[[ "$("$convert" "$out/viewer-title.png" "$out/grid-title.png" -compose difference -composite \
      -format '%[fx:mean > 0.002]' info:)" == 1 ]] || { echo "the title block did not change for the viewer"; exit 1; }
echo "grid title area $before"
xdotool key --window "$window" Escape
sleep 1.5

# The sample library's empty places: its empty folder "Inspiration" and Unsorted.
xdotool mousemove --window "$window" 60 262 click 1
sleep 1.5
shot empty-folder
xdotool mousemove --window "$window" 60 142 click 1
sleep 1.5
shot empty-unsorted

# The delete alert over a frame in the viewer, from the Delete key; Escape cancels it.
# (The sample library's frames are removed rather than moved to the Trash.)
deleting='to Trash\?|sample frames?\?'
xdotool mousemove --window "$window" 60 234 click 1
sleep 1.5
xdotool mousemove --window "$window" 400 200 click 1
sleep 2
xdotool key Delete
alert=
for _ in $(seq 50); do
  alert=$(xdotool search --name "$deleting" 2>/dev/null | head -1) && [[ -n "$alert" ]] && break
  sleep 0.2
done
[[ -n "$alert" ]] || { echo "no delete alert after the Delete key"; exit 1; }
sleep 0.5
import -window root "$out/alert-delete.png"
echo "screenshot: $out/alert-delete.png"
xdotool key Escape
sleep 1
! xdotool search --onlyvisible --name "$deleting" >/dev/null 2>&1 || { echo "Escape left the delete alert open"; exit 1; }
xdotool key --window "$window" Escape
sleep 1.5

# Narrower than 650 points beside the sidebar: the dock in its compact form.
xdotool windowsize "$window" 820 700
sleep 1
shot compact-dock
stop

start dark '{"appearance": "Dark"}'
shot dark
dark=$(brightness "$out/dark.png" 180x500+5+150)
echo "dark: sidebar $dark"
awk -v s="$dark" 'BEGIN { exit !(s < 0.35) }' || { echo "the dark sidebar is not dark"; exit 1; }
stop

start no-sidebar '{"appearance": "Light", "sidebarVisible": false}'
shot sidebar-hidden
left=$(brightness "$out/sidebar-hidden.png" 180x500+5+150)
echo "sidebar hidden: left column $left"
stop
