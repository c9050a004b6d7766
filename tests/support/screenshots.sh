#!/usr/bin/env bash
# screenshots.sh SHOTS OUT COUNT [BUNDLE]: runs the screenshot program SHOTS
# light and dark at scale 1 and 2, each into OUT/<scheme>-<scale>x, and fails
# when one of them does not hold COUNT images or one is blank or too narrow.
# With BUNDLE, SHOTS runs from a bundle of its own whose resources are
# BUNDLE's, so that it finds the bundled media.
set -euo pipefail
shots=$1 out=$2 expected=$3 bundle=${4:-}
mkdir -p "$out"
if [[ -n "$bundle" ]]; then
  own="$out/.bundle"
  rm -rf "$own"
  mkdir -p "$own/Contents/MacOS"
  ln "$shots" "$own/Contents/MacOS/$(basename "$shots")" 2>/dev/null || cp "$shots" "$own/Contents/MacOS/"
  ln -s "$(cd "$bundle/Contents/Resources" && pwd)" "$own/Contents/Resources"
  trap 'rm -rf "$own"' EXIT
  shots="$own/Contents/MacOS/$(basename "$shots")"
fi
for scheme in light dark; do
  for scale in 1 2; do
    dir="$out/$scheme-${scale}x"
    rm -rf "$dir"
    args=(--out "$dir" --scale "$scale")
    [[ $scheme == dark ]] && args+=(--dark)
    "$shots" "${args[@]}"
    # One identify for the folder: its start-up costs as much as a count.
    report=$(identify -format '%k %w %f\n' "$dir"/*.png)
    count=0
    while read -r colours width name; do
      png="$dir/$name"
      (( colours > 8 )) || { echo "$png is blank ($colours colours)"; exit 1; }
      (( width >= 500 * scale )) || { echo "$png is $width px wide at scale $scale"; exit 1; }
      count=$((count + 1))
    done <<<"$report"
    (( count == expected )) || { echo "$dir holds $count screenshots, not $expected"; exit 1; }
  done
done
echo "screenshots: $out"
