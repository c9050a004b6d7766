#!/usr/bin/env bash
# make-seeds.sh <output dir>: writes seed files for the model harnesses, made
# by real programs, into <output dir>/{png,jpeg,xmp}:
#   ffmpeg     PNGs of every colour type and depth it writes, one interlaced;
#              a baseline JPEG
#   jpegtran   progressive and restart-marker JPEGs
#   exiftool   XMP in PNG and JPEG (a foreign packet, and the provenance
#              packet of seeds/provenance.xmp), extended XMP in JPEG
# besides the packets in seeds/ (the provenance packet, main packets that
# announce extended XMP).
# A missing program leaves its seeds out; the harnesses still run.
set -uo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/png" "$out/jpeg" "$out/xmp"
cp "$here"/seeds/*.xmp "$out/xmp/"
have() { command -v "$1" >/dev/null 2>&1; }

if have ffmpeg; then
  source=(-f lavfi -i testsrc=size=24x16:duration=1 -frames:v 1)
  for format in rgb24 rgba rgb48be rgba64be gray gray16be ya8 ya16be pal8 monob; do
    ffmpeg -v error "${source[@]}" -pix_fmt "$format" -y "$out/png/$format.png" || echo "ffmpeg: no $format seed"
  done
  ffmpeg -v error "${source[@]}" -pix_fmt rgb24 -flags +ildct -y "$out/png/interlaced.png"
  ffmpeg -v error "${source[@]}" -pix_fmt rgba -flags +ildct -y "$out/png/interlaced-alpha.png"
  ffmpeg -v error -f lavfi -i testsrc=size=32x24:duration=1 -frames:v 1 -y "$out/jpeg/baseline.jpg"
  ffmpeg -v error -f lavfi -i testsrc=size=32x24:duration=1 -frames:v 1 -pix_fmt gray -y "$out/jpeg/grey.jpg"
fi

if have jpegtran && [[ -f "$out/jpeg/baseline.jpg" ]]; then
  jpegtran -progressive "$out/jpeg/baseline.jpg" >"$out/jpeg/progressive.jpg"
  jpegtran -restart 1 "$out/jpeg/baseline.jpg" >"$out/jpeg/restart.jpg"
  jpegtran -progressive -restart 2 "$out/jpeg/grey.jpg" >"$out/jpeg/grey-progressive-restart.jpg"
fi

if have exiftool; then
  exif() { exiftool -q -q -overwrite_original "$@"; }
  if [[ -f "$out/png/rgb24.png" ]]; then
    cp "$out/png/rgb24.png" "$out/png/exiftool-xmp.png"
    exif -XMP-dc:Title=Seed -XMP-dc:Creator=exiftool "$out/png/exiftool-xmp.png"
    cp "$out/png/rgba.png" "$out/png/provenance.png"
    exif "-xmp<=$here/seeds/provenance.xmp" "$out/png/provenance.png"
    exiftool -b -xmp "$out/png/exiftool-xmp.png" >"$out/xmp/exiftool-png.xmp"
  fi
  if [[ -f "$out/jpeg/baseline.jpg" ]]; then
    cp "$out/jpeg/baseline.jpg" "$out/jpeg/exiftool-xmp.jpg"
    exif -XMP-dc:Title=Seed -XMP-dc:Creator=exiftool -EXIF:Artist=Seed "$out/jpeg/exiftool-xmp.jpg"
    cp "$out/jpeg/progressive.jpg" "$out/jpeg/provenance.jpg" 2>/dev/null || cp "$out/jpeg/baseline.jpg" "$out/jpeg/provenance.jpg"
    exif "-xmp<=$here/seeds/provenance.xmp" "$out/jpeg/provenance.jpg"
    # A description too long for one segment makes exiftool write extended XMP.
    cp "$out/jpeg/baseline.jpg" "$out/jpeg/extended-xmp.jpg"
    exif "-XMP-dc:Description=$(head -c 66000 /dev/zero | tr '\0' d)" "$out/jpeg/extended-xmp.jpg"
    exiftool -b -xmp "$out/jpeg/exiftool-xmp.jpg" >"$out/xmp/exiftool-jpeg.xmp"
  fi
fi
exit 0
