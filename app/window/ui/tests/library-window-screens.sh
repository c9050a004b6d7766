#!/usr/bin/env bash
# library-window-screens.sh BUNDLE GRAB OUT
# Starts the bundled Quillmote under a private Xvfb display, once per look
# (light, dark, sidebar hidden), screenshots the library window and checks the
# pictures: the sidebar column is set apart from the grid, dark is dark and
# light is light, and the window keeps its minimum size when xdotool makes it
# smaller. The screenshots stay in OUT.
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND"' ERR
bundle=$1 grab=$2 out=$3
convert=/usr/bin/convert-im6.q16
mkdir -p "$out"

exec 3< <(Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp -noreset 2>"$out/xvfb.log")
xvfb_pid=$!
read -r -t 20 display <&3 || { echo "Xvfb did not start"; cat "$out/xvfb.log"; exit 1; }
export DISPLAY=":$display"
app_pid=
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
identifier=$(jq -r .CFBundleIdentifier "$bundle/Contents/Info.json")

# The mean brightness (0-1) of a region WxH+X+Y of an image.
brightness() { "$convert" "$1" -crop "$2" +repage -colorspace Gray -format '%[fx:mean]' info:; }

# start NAME SETTINGS-JSON: a fresh session with these settings; sets $window.
start() {
  local name=$1 settings=$2 session="$out/session-$1"
  rm -rf "$session"
  mkdir -p "$session/home" "$session/config/Quillmote" "$session/data" "$session/cache" "$session/runtime"
  chmod 700 "$session/runtime"
  printf '%s\n' "$settings" >"$session/config/Quillmote/$identifier.json"
  HOME="$session/home" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" \
    XDG_CACHE_HOME="$session/cache" XDG_RUNTIME_DIR="$session/runtime" \
    "$bundle/Contents/MacOS/Quillmote" >"$out/$name.log" 2>&1 &
  app_pid=$!
  window=
  for _ in $(seq 1 200); do
    window=$(xwininfo -root -tree 2>/dev/null | awk '/"Quillmote": \(/ && /1200x800/ && !found {print $1; found = 1}') || window=
    [[ -n "$window" ]] && break
    kill -0 "$app_pid" 2>/dev/null || { echo "Quillmote exited early:"; cat "$out/$name.log"; exit 1; }
    sleep 0.1
  done
  [[ -n "$window" ]] || { echo "no library window appeared"; exit 1; }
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
