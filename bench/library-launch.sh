#!/usr/bin/env bash
# library-launch.sh BUNDLE [RUNS]: launch to the library window's first
# painted grid with 10,000 and 100,000 generated fixture frames, beside a
# launch with an empty library (an empty folder as the fixture), timed by
# hyperfine on a private Xvfb. Prints one line; medians in milliseconds.
# BUNDLE is a whole bundle (the quillmote_bundle target), whose sample
# frames the fixture frames are made from; a release build, e.g.
#   bench/library-launch.sh build/rel/Quillmote.app 10
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bundle=$(cd "$1" && pwd)
runs=${2:-10}
. "$here/../scripts/xvfb.sh"
xvfb_start
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmote-launch.XXXXXX")
xvfb_temporary+=("$work")
mkdir -p "$work/empty"
one="$here/launch-until-grid.sh $bundle"
hyperfine --style none --runs "$runs" --warmup 1 --export-json "$work/times.json" \
  -n empty "$one --portable-fixture $work/empty" \
  -n frames_10000 "$one --performance-frames 10000" \
  -n frames_100000 "$one --performance-frames 100000" >/dev/null
median() { jq -r --arg name "$1" '.results[] | select(.command == $name) | .median * 1000' "$work/times.json"; }
empty=$(median empty) ten=$(median frames_10000) hundred=$(median frames_100000)
load=$(cut -d' ' -f1 /proc/loadavg)
awk -v e="$empty" -v t="$ten" -v h="$hundred" -v r="$runs" -v l="$load" 'BEGIN {
  printf "window_launch_to_grid runs=%d frames_10000_ms=%.1f frames_100000_ms=%.1f empty_library_ms=%.1f ratio_10000=%.2f ratio_100000=%.2f load=%s\n", r, t, h, e, t / e, h / e, l }'
