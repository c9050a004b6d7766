#!/usr/bin/env bash
# Starts the bundled Quillmote under a private Xvfb display, finds its library
# window, checks its title, size and icon, screenshots it (not blank), then asks
# it to quit with SIGTERM and expects a clean exit that printed nothing.
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND"' ERR
bundle=$1 grab=$2 out=$3
mkdir -p "$out"
# A session of its own: fresh settings, data and runtime folders.
session="$out/session"
rm -rf "$session"
mkdir -p "$session/home" "$session/config" "$session/data" "$session/cache" "$session/runtime"
chmod 700 "$session/runtime"
export HOME="$session/home" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" \
  XDG_CACHE_HOME="$session/cache" XDG_RUNTIME_DIR="$session/runtime"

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

"$bundle/Contents/MacOS/Quillmote" >"$out/app.log" 2>&1 &
app_pid=$!

window=
for _ in $(seq 1 100); do
  # xwininfo fails when a window goes away while it walks the tree (Qt makes
  # and drops helper windows while starting), so a failed walk is retried; awk
  # reads to the end so that xwininfo never dies of a closed pipe.
  window=$(xwininfo -root -tree 2>/dev/null | awk '/"Quillmote": \(/ && /1200x800/ && !found {print $1; found = 1}') || window=
  [[ -n "$window" ]] && break
  kill -0 "$app_pid" 2>/dev/null || { echo "Quillmote exited early:"; cat "$out/app.log"; exit 1; }
  sleep 0.1
done
[[ -n "$window" ]] || { echo "no 1200x800 window titled Quillmote appeared"; xwininfo -root -tree | head -40; exit 1; }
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
