#!/usr/bin/env bash
# viewer-canvas.sh BENCH: runs the viewer canvas benchmark on a private Xvfb
# display with fresh settings, data and cache folders, and prints its lines:
# the timings, then the memory of a large frame at actual size.
set -euo pipefail
bench=$1
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/xvfb.sh"
session_export
XVFB_SCREEN=3300x2000x24 xvfb_start "$session/xvfb.log"
export QT_QPA_PLATFORM=xcb
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench"
"$bench" --actual-size-memory
