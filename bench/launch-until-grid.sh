#!/usr/bin/env bash
# launch-until-grid.sh BUNDLE [ARGS...]: starts the bundle's Quillmote with
# ARGS in a fresh session on $DISPLAY and returns once the library window's
# grid has painted its first content (the "Grid" signpost "FirstGridContent");
# the program is then killed. One timed run for library-launch.sh.
set -euo pipefail
bundle=$1
shift
. "$(dirname "$0")/../scripts/xvfb.sh"
trap xvfb_cleanup EXIT
session_export
export QT_QPA_PLATFORM=xcb QT_LOGGING_RULES='*.Grid.debug=true'
coproc quillmote { exec "$bundle/Contents/MacOS/Quillmote" "$@" 2>&1 >/dev/null; }
app_pid=$quillmote_PID
exec 4<&"${quillmote[0]}"
while IFS= read -r -t 120 line <&4; do
  if [[ "$line" == *FirstGridContent* ]]; then
    kill -KILL "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=
    exit 0
  fi
done
echo "no first grid content from Quillmote $*" >&2
exit 1
