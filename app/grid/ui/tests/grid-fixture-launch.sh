#!/usr/bin/env bash
# grid-fixture-launch.sh BUNDLE GRAB OUT: the real Quillmote on a private Xvfb,
# launched on a portable fixture folder of real PNG and JPEG files made by
# ImageMagick, each one solid colour. The grid must show every file as a
# thumbnail: each colour fills a tile-sized patch of the window. Then the same
# with 100,000 generated frames (the window must paint and stay responsive to
# SIGTERM). Screenshots go to OUT.
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND"' ERR
bundle=$1 grab=$2 out=$3
mkdir -p "$out"
root=$(cd "$(dirname "$0")/../../../.." && pwd)
. "$root/scripts/xvfb.sh"
session_export
xvfb_start "$session/xvfb.log"

folder="$session/fixture"
mkdir -p "$folder"
colours=("rgb(220,40,40)" "rgb(40,180,60)" "rgb(40,80,220)" "rgb(230,200,30)" "rgb(200,60,200)" "rgb(30,200,210)")
i=0
for colour in "${colours[@]}"; do
  # Half PNG, half JPEG; landscape and portrait.
  if (( i % 2 == 0 )); then ext=png size=640x360; else ext=jpg size=360x640; fi
  convert-im6.q16 -size "$size" "xc:$colour" -quality 95 "$folder/frame-$i.$ext"
  i=$((i + 1))
done

quit() {
  kill -TERM "$app_pid"
  local status=0
  wait "$app_pid" || status=$?
  app_pid=
  [[ $status -eq 0 ]] || { echo "Quillmote exited with $status after SIGTERM"; cat "$1"; exit 1; }
}

# Pixels of the shot within a few levels of a colour.
pixels_of() {
  convert-im6.q16 "$1" -alpha off -fuzz 3% -fill white -opaque "$2" -fill black +opaque white \
    -format '%[fx:round(mean*w*h)]' info:
}

"$bundle/Contents/MacOS/Quillmote" --portable-fixture "$folder" >"$session/app.log" 2>&1 &
app_pid=$!
wait_for_window "$session/app.log"
shot="$out/fixture-launch.png"
missing=("${colours[@]}")
for _ in $(seq 1 120); do
  sleep 0.5
  "$grab" "$window" "$shot" >/dev/null 2>&1 || continue
  missing=()
  for colour in "${colours[@]}"; do
    # A thumbnail is at least about 100 x 56 points.
    (( $(pixels_of "$shot" "$colour") >= 4000 )) || missing+=("$colour")
  done
  (( ${#missing[@]} == 0 )) && break
done
(( ${#missing[@]} == 0 )) || { echo "not shown as thumbnails: ${missing[*]} (see $shot)"; cat "$session/app.log"; exit 1; }
echo "every file shown: $shot"
quit "$session/app.log"

"$bundle/Contents/MacOS/Quillmote" --performance-frames 100000 >"$session/many.log" 2>&1 &
app_pid=$!
wait_for_window "$session/many.log"
sleep 3
"$grab" "$window" "$out/fixture-100000.png"
quit "$session/many.log"
echo "screenshots in $out"
