#!/usr/bin/env bash
# settings-window.sh BUNDLE GRAB OUT: the settings window of the bundled
# Quillmote under a private Xvfb. Ctrl+, opens one 940x700 window with a
# minimum of 820x600, titled after its page; a search for "jpg" opened with
# Return shows the Capture page with the guidance line above it, and the next
# result (Format) shows it without. Screenshots of each step go to OUT.
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND"' ERR
bundle=$1 grab=$2 out=$3
mkdir -p "$out"
. "$(dirname "$0")/../../scripts/xvfb.sh"
session_export "$out/session"
session_set_up
xvfb_start "$out/xvfb.log"

. "$(dirname "$0")/windows.sh"
title_becomes() {
  for _ in $(seq 1 50); do
    [[ $(xdotool getwindowname "$settings") == "$1" ]] && return 0
    sleep 0.1
  done
  echo "the settings window is titled \"$(xdotool getwindowname "$settings")\", not \"$1\""
  return 1
}

"$bundle/Contents/MacOS/Quillmote" >"$out/app.log" 2>&1 &
app_pid=$!
wait_for_window "$out/app.log"
sleep 0.5

xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+comma
settings=$(wait_window "General — Quillmote" 940x700)
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+comma
sleep 0.5
count=$(xwininfo -root -children | grep -c '"General — Quillmote": (' || true)
[[ $count -eq 1 ]] || { echo "$count settings windows"; exit 1; }
xprop -id "$settings" WM_NORMAL_HINTS | grep -q 'program specified minimum size: 820 by 600' \
  || { echo "size hints:"; xprop -id "$settings" WM_NORMAL_HINTS; exit 1; }
sleep 0.3
"$grab" "$settings" "$out/settings-general.png"
echo "one settings window 940x700, at least 820x600"

# Ctrl+F puts the focus into the search field; "jpg" and Return open the
# unavailable JPG quality, which reveals Format with the guidance above it.
xdotool windowfocus --sync "$settings"
xdotool key --clearmodifiers ctrl+f
xdotool type --delay 40 jpg
sleep 0.3
"$grab" "$settings" "$out/settings-search-jpg.png"
xdotool key --clearmodifiers Return
title_becomes "Capture — Quillmote"
sleep 0.4
"$grab" "$settings" "$out/settings-jpg-quality.png"
xdotool key --clearmodifiers Down Return
title_becomes "Capture — Quillmote"
sleep 0.4
"$grab" "$settings" "$out/settings-format.png"
# The guidance line stands only in the first: the strip above the page differs.
strip='660x30+250+2'
convert "$out/settings-jpg-quality.png" -crop "$strip" +repage "$out/strip-guidance.png"
convert "$out/settings-format.png" -crop "$strip" +repage "$out/strip-plain.png"
difference=$(compare -metric AE "$out/strip-guidance.png" "$out/strip-plain.png" null: 2>&1 || true)
[[ "$difference" =~ ^[0-9]+$ ]] && (( difference > 50 )) \
  || { echo "no guidance line above the page (compare: $difference)"; exit 1; }
echo "jpg: Capture with the guidance line; Format: Capture without it"

# Escape clears the search and keeps the page.
xdotool key --clearmodifiers Escape
sleep 0.3
title_becomes "Capture — Quillmote"
"$grab" "$settings" "$out/settings-capture-page.png"

kill -TERM "$app_pid"
wait "$app_pid" || true
app_pid=
echo "screenshots: $out"
