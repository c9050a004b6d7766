#!/usr/bin/env bash
# under-xvfb.sh PROGRAM [ARGS...]: runs one program on a private Xvfb display.
set -euo pipefail
log=$(mktemp)
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>"$log")
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$log"' EXIT
read -r -t 20 display <&3 || { echo "Xvfb did not start"; cat "$log"; exit 1; }
export DISPLAY=":$display"
"$@"
