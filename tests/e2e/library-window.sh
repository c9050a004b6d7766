#!/usr/bin/env bash
# Starts the bundled Quillmote under a private Xvfb display, finds its library
# window, checks its title, size and icon, screenshots it (not blank), then asks
# it to quit with SIGTERM and expects a clean exit that printed nothing.
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND"' ERR
bundle=$1 grab=$2 out=$3
mkdir -p "$out"
. "$(dirname "$0")/../../scripts/xvfb.sh"
# A session of its own: fresh settings, data and runtime folders.
session_export "$out/session"
session_set_up
xvfb_start "$out/xvfb.log"

"$bundle/Contents/MacOS/Quillmote" >"$out/app.log" 2>&1 &
app_pid=$!
wait_for_window "$out/app.log"
echo "window $window"
sleep 0.5 # let the first frame paint

"$grab" "$window" "$out/library-window.png"

# The window carries the application icon: the bundle's 48, 128 and 256 px
# images (xprop's output stops within the last, so the first two are read).
icons=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u | tr '\n' ' ')
[[ "$icons" == *"Icon (48 x 48)"* && "$icons" == *"Icon (128 x 128)"* ]] \
  || { echo "window icons: ${icons:-none}"; exit 1; }

kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=
[[ $status -eq 0 ]] || { echo "Quillmote exited with $status after SIGTERM"; cat "$out/app.log"; exit 1; }
# A normal start and quit say nothing.
[[ ! -s "$out/app.log" ]] || { echo "Quillmote printed:"; cat "$out/app.log"; exit 1; }
echo "screenshot: $out/library-window.png"
