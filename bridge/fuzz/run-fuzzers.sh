#!/usr/bin/env bash
# run-fuzzers.sh <source dir> <build dir>: configures a clang build of the
# bridge harnesses in <build dir> (ASan, UBSan, libFuzzer coverage), builds
# them and runs each for a short while on the committed seed corpus.
# Exit 77 (skipped) when clang is not installed.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$2
seconds=${QUILLMOTE_FUZZ_SECONDS:-20}

"$source_dir/scripts/fuzz-build" "$source_dir" "$build_dir" quillmote_bridge_fuzz_framereader quillmote_bridge_fuzz_frametext quillmote_bridge_fuzz_messagedecoder

status=0
for harness in framereader frametext messagedecoder; do
  corpus="$build_dir/corpus-$harness"
  mkdir -p "$corpus"
  echo "== $harness: ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build_dir/bridge/fuzz/quillmote_bridge_fuzz_$harness" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$build_dir/crash-$harness-" \
      "$corpus" "$source_dir/bridge/fuzz/corpus/$harness"; then
    echo "$harness found a failure; its input is in $build_dir/crash-$harness-*"
    status=1
  fi
done
exit $status
