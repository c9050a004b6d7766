#!/usr/bin/env bash
# viewer-canvas.sh BENCH: runs the viewer canvas benchmark on a private Xvfb
# display with fresh settings, data and cache folders, and prints its line.
set -euo pipefail
bench=$1
session=$(mktemp -d)
log="$session/xvfb.log"
mkdir -p "$session/home" "$session/config" "$session/data" "$session/cache" "$session/runtime"
chmod 700 "$session/runtime"
export HOME="$session/home" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" \
  XDG_CACHE_HOME="$session/cache" XDG_RUNTIME_DIR="$session/runtime" QT_QPA_PLATFORM=xcb
exec 3< <(Xvfb -displayfd 1 -screen 0 3300x2000x24 -nolisten tcp -noreset 2>"$log")
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$session"' EXIT
read -r -t 20 display <&3 || { echo "Xvfb did not start"; cat "$log"; exit 1; }
export DISPLAY=":$display"
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench"
