#!/usr/bin/env bash
# two-monitors.sh PROGRAM [ARGS...]: runs one program on a private Xvfb display
# split into two RandR monitors: A, 1280x1024 at the top left, and the primary
# B, 1920x1080, to its right and 120 lower. Below A lies a strip in no monitor.
set -euo pipefail
log=$(mktemp)
exec 3< <(Xvfb -displayfd 1 -screen 0 3200x1200x24 -nolisten tcp -noreset 2>"$log")
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$log"' EXIT
read -r -t 20 display <&3 || { echo "Xvfb did not start"; cat "$log"; exit 1; }
export DISPLAY=":$display"
xrandr --setmonitor A 1280/338x1024/270+0+0 screen >/dev/null
xrandr --setmonitor '*B' 1920/508x1080/286+1280+120 none >/dev/null
xrandr --listmonitors
"$@"
