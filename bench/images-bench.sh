#!/usr/bin/env bash
# bench/images-bench.sh BENCH_EXECUTABLE [FRAMES] [DISTINCT]
# Cold 320 px thumbnails of FRAMES 3840 × 2160 frames (a PNG set and a JPEG set)
# through the real pipeline and disk store, against vipsthumbnail writing PNG
# at the same parallelism (two decodes at a time), timed by hyperfine; peak RSS
# by /usr/bin/time at 100 and at FRAMES frames, all requested at once and at
# most 64 at a time, beside the idle process and the working baseline (the
# 100-frame run less the renditions its cache holds), and how much a second
# pass over the same frames in the same process adds; then the warm figures.
# DISTINCT frames (default 100) are rendered by ffmpeg and copied up to FRAMES
# files, since rendering 4K PNGs dominates otherwise.
set -euo pipefail
bench=$(realpath "$1")
frames=${2:-1000}
distinct=${3:-100}
work=$(mktemp -d /tmp/images-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export VIPS_CONCURRENCY=1

for kind in png jpg; do
  mkdir -p "$work/$kind" "$work/$kind-100"
  if [[ $kind == png ]]; then quality=(); else quality=(-q:v 3); fi
  ffmpeg -loglevel error -f lavfi -i "testsrc2=size=3840x2160:rate=25" -frames:v "$distinct" "${quality[@]}" \
    "$work/$kind/f%05d.$kind"
  for ((i = distinct + 1; i <= frames; i++)); do
    cp "$work/$kind/$(printf 'f%05d' $(( (i - 1) % distinct + 1 ))).$kind" "$work/$kind/$(printf 'f%05d' "$i").$kind"
  done
  for f in $(ls "$work/$kind" | head -100); do ln -s "$work/$kind/$f" "$work/$kind-100/$f"; done
done

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
# Peak RSS (KB) of a cold run of two passes, the KB its memory cache held
# after the first, and what the second pass added to the peak and to the RSS.
cold_peak() {
  rm -rf "$work/cache"
  local line
  line=$(/usr/bin/time -f 'rss=%M' -o "$work/time.out" "$bench" cold "$@")
  field() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" <<<"$line"; }
  echo "$(sed -n 's/^rss=//p' "$work/time.out") $(field cache_kb)" \
    "$(( $(field peak_kb_pass2) - $(field peak_kb_pass1) )) $(( $(field rss_kb_pass2) - $(field rss_kb_pass1) ))"
}

for kind in png jpg; do
  load=$(cut -d' ' -f1 /proc/loadavg)
  hyperfine --runs 2 --style none --export-json "$work/$kind.json" \
    --prepare "rm -rf $work/cache $work/vips; mkdir -p $work/vips" \
    -n ours "$bench cold $work/$kind $work/cache 320 0 1" \
    -n vipsthumbnail "find $work/$kind -type f -print0 | xargs -0 -n 25 -P 2 vipsthumbnail --size 320 -o $work/vips/%s.png" \
    >/dev/null
  ours=$(python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results']; print(round(r[0]['mean']*1000))" "$work/$kind.json")
  vips=$(python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results']; print(round(r[1]['mean']*1000))" "$work/$kind.json")
  read -r rss100 _ < <(cold_peak "$work/$kind-100" "$work/cache" 320)
  read -r rssAll cacheAll peakGrowth rssGrowth < <(cold_peak "$work/$kind" "$work/cache" 320)
  # As a grid asks: at most 64 requests outstanding, each answer making the next.
  read -r rss100w cache100w _ < <(cold_peak "$work/$kind-100" "$work/cache" 320 64)
  read -r rssAllw _ peakGrowthw rssGrowthw < <(cold_peak "$work/$kind" "$work/cache" 320 64)
  vipsRss=$(peak vipsthumbnail --size 320 -o "$work/vips/one.png" "$(ls -d "$work/$kind"/* | head -1)")
  baseline=$(peak "$bench" usage "$work/empty")
  # The working baseline: a run of 100 frames without the renditions its cache holds.
  working=$((rss100w - cache100w))
  echo "images-bench set=$kind files=$frames ours_ms=$ours vipsthumbnail_ms=$vips ratio=$(python3 -c "print(round($ours/$vips,2))") goal_ratio=1.3 peak_rss_kb_100=$rss100 peak_rss_kb_$frames=$rssAll peak_rss_kb_100_window64=$rss100w peak_rss_kb_${frames}_window64=$rssAllw cache_kb_$frames=$cacheAll baseline_rss_kb=$baseline working_baseline_kb=$working over_budget_kb_window64=$((rssAllw - 131072 - working)) over_budget_kb=$((rssAll - 131072 - working)) pass2_peak_growth_kb=$peakGrowth pass2_rss_growth_kb=$rssGrowth pass2_peak_growth_kb_window64=$peakGrowthw pass2_rss_growth_kb_window64=$rssGrowthw vipsthumbnail_rss_kb=$vipsRss load=$load"
  "$bench" warm "$work/$kind-100" "$work/cache-warm-$kind" 320
done

"$bench" trim "$work/trim" 100000

# Usage over 100,000 thumbnails and index files, against find on the same folders.
root="$work/usage/Quillmote"
mkdir -p "$root/Thumbnails" "$root/Indexes" "$root/Startup"
python3 - "$root" <<'PY'
import json, os, sys
root = sys.argv[1]
for i in range(100000):
    with open(os.path.join(root, 'Thumbnails', '%064x.png' % i), 'wb') as f:
        f.write(b'x' * (1000 + i % 500))
for i in range(20):
    images = {'d/f%05d.png' % j: {'revision': '1.5:1:AA==', 'width': 3840, 'height': 2160} for j in range(500)}
    with open(os.path.join(root, 'Indexes', '%064x.json' % i), 'w') as f:
        json.dump({'version': 2, 'frameCount': 500, 'lastSync': 1000.0 + i, 'images': images}, f)
PY
"$bench" usage "$root"
start=$(date +%s%N)
find "$root/Thumbnails" "$root/Indexes" "$root/Startup" -maxdepth 1 -type f -printf '%s\n' | awk '{s+=$1} END {print "find-usage bytes=" s}'
echo "find-usage ms=$(( ($(date +%s%N) - start) / 1000000 ))"
