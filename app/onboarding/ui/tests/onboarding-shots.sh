#!/usr/bin/env bash
# onboarding-shots.sh SHOTS BUNDLE OUT: the first-run sheet's screenshots,
# light and dark at scale 1 and 2, kept in OUT; fails when one is missing or
# blank. SHOTS runs from a bundle of its own whose resources are BUNDLE's, so
# that the sheet shows the bundled artwork and video.
set -euo pipefail
shots=$1 bundle=$2 out=$3
mkdir -p "$out"
own="$out/.bundle"
rm -rf "$own"
mkdir -p "$own/Contents/MacOS"
ln "$shots" "$own/Contents/MacOS/quillmote_onboarding_shots" 2>/dev/null || cp "$shots" "$own/Contents/MacOS/"
ln -s "$(cd "$bundle/Contents/Resources" && pwd)" "$own/Contents/Resources"
trap 'rm -rf "$own"' EXIT
for scheme in light dark; do
  for scale in 1 2; do
    dir="$out/$scheme-${scale}x"
    rm -rf "$dir"
    args=(--out "$dir" --scale "$scale")
    [[ $scheme == dark ]] && args+=(--dark)
    "$own/Contents/MacOS/quillmote_onboarding_shots" "${args[@]}"
    count=0
    for png in "$dir"/*.png; do
      colours=$(identify -format '%k' "$png")
      (( colours > 8 )) || { echo "$png is blank ($colours colours)"; exit 1; }
      width=$(identify -format '%w' "$png")
      (( width >= 500 * scale )) || { echo "$png is $width px wide at scale $scale"; exit 1; }
      count=$((count + 1))
    done
    (( count == 4 )) || { echo "$dir holds $count screenshots, not 4"; exit 1; }
  done
done
echo "screenshots: $out"
