#!/usr/bin/env bash
# grid-relaunch.sh PROGRAM: runs the grid's relaunch check twice in fresh XDG
# folders shared by both runs, with an Unsorted folder of real PNG files made by
# ImageMagick. Both runs use the X server given in DISPLAY (under-xvfb.sh).
set -euo pipefail
program=$1
session=$(mktemp -d)
trap 'rm -rf "$session"' EXIT
mkdir -p "$session/home" "$session/config" "$session/data" "$session/cache" "$session/runtime"
chmod 700 "$session/runtime"
export HOME="$session/home" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" \
  XDG_CACHE_HOME="$session/cache" XDG_RUNTIME_DIR="$session/runtime"

frames=120
unsorted="$XDG_DATA_HOME/Quillmote/Library/Unsorted"
mkdir -p "$unsorted"
colours=()
for i in $(seq 0 $((frames - 1))); do
  colours+=("xc:rgb($(( (i * 53) % 256 )),$(( (i * 97 + 40) % 256 )),$(( (i * 29 + 90) % 256 )))")
done
convert-im6.q16 -size 320x180 "${colours[@]}" +adjoin "$unsorted/frame-%03d.png"
[[ $(find "$unsorted" -name '*.png' | wc -l) -eq $frames ]] || { echo "ImageMagick made too few files"; exit 1; }

export QUILLMOTE_RELAUNCH_RECORD="$session/offset" QUILLMOTE_RELAUNCH_FRAMES=$frames
# Each run on its own session bus: without one, libdbus forks an autolaunch
# helper from the threaded test, and that child can hang in the allocator.
QUILLMOTE_RELAUNCH_PHASE=first dbus-run-session -- "$program"
QUILLMOTE_RELAUNCH_PHASE=second dbus-run-session -- "$program"
