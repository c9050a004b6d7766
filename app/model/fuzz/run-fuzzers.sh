#!/usr/bin/env bash
# run-fuzzers.sh <source dir> <build dir> [harness ...]: configures a clang
# build of the model harnesses in <build dir> (ASan, UBSan, libFuzzer
# coverage), makes seed files with make-seeds.sh and runs each harness (all
# five when none is named) for QUILLMOTE_FUZZ_SECONDS seconds (default 10).
# The corpus each run grows stays in <build dir>/corpus-<harness> for the
# next; failing inputs are written to <build dir>/crash-<harness>-*.
# A long run: QUILLMOTE_FUZZ_SECONDS=3600 app/model/fuzz/run-fuzzers.sh . build/fuzz
# Exit 77 (skipped) when clang is not installed.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$2
shift 2
seconds=${QUILLMOTE_FUZZ_SECONDS:-10}
harnesses=("$@")
if [[ ${#harnesses[@]} -eq 0 ]]; then
  harnesses=(pngprovenance jpegprovenance xmppacket captureencoder imagecodec)
fi

"$source_dir/scripts/fuzz-build" "$source_dir" "$build_dir" "${harnesses[@]/#/quillmote_model_fuzz_}"

seeds="$build_dir/seeds"
rm -rf "$seeds"
"$source_dir/app/model/fuzz/make-seeds.sh" "$seeds"

status=0
for harness in "${harnesses[@]}"; do
  case "$harness" in
    pngprovenance | captureencoder) inputs=("$seeds/png") ;;
    jpegprovenance) inputs=("$seeds/jpeg") ;;
    xmppacket) inputs=("$seeds/xmp") ;;
    imagecodec) inputs=("$seeds/png" "$seeds/jpeg") ;;
    *) echo "no harness $harness" >&2; exit 2 ;;
  esac
  corpus="$build_dir/corpus-$harness"
  mkdir -p "$corpus"
  echo "== $harness: ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build_dir/app/model/fuzz/quillmote_model_fuzz_$harness" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build_dir/crash-$harness-" \
      "$corpus" "${inputs[@]}"; then
    echo "$harness found a failure; its input is in $build_dir/crash-$harness-*"
    status=1
  fi
done
exit $status
