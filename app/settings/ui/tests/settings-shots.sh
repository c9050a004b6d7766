#!/usr/bin/env bash
# settings-shots.sh SHOTS OUT: the settings window's screenshots, light and
# dark at scale 1 and 2, kept in OUT; fails when one is missing or blank.
set -euo pipefail
shots=$1 out=$2
for scheme in light dark; do
  for scale in 1 2; do
    dir="$out/$scheme-${scale}x"
    rm -rf "$dir"
    args=(--out "$dir" --scale "$scale")
    [[ $scheme == dark ]] && args+=(--dark)
    "$shots" "${args[@]}"
    count=0
    for png in "$dir"/*.png; do
      colours=$(identify -format '%k' "$png")
      (( colours > 8 )) || { echo "$png is blank ($colours colours)"; exit 1; }
      width=$(identify -format '%w' "$png")
      (( width >= 500 * scale )) || { echo "$png is $width px wide at scale $scale"; exit 1; }
      count=$((count + 1))
    done
    (( count == 14 )) || { echo "$dir holds $count screenshots, not 14"; exit 1; }
  done
done
echo "screenshots: $out"
