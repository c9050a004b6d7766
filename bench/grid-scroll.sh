#!/usr/bin/env bash
# grid-scroll.sh BENCH: runs the grid scrolling benchmark on a private Xvfb
# display with fresh settings, data and cache folders, and prints its lines
# (scrolling, then the reflow, pane reveal and marquee beside it).
set -euo pipefail
bench=$1
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/xvfb.sh"
session_export
xvfb_start "$session/xvfb.log"
export QT_QPA_PLATFORM=xcb
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench"
