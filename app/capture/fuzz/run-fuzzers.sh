#!/usr/bin/env bash
# run-fuzzers.sh <source dir> <build dir>: builds the dispatcher harness in the
# clang build under <build dir> that the bridge and model harnesses share, and
# runs it for QUILLMOTE_FUZZ_SECONDS seconds (default 20) on the seed corpus.
# Exit 77 (skipped) when clang is not installed.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$2
seconds=${QUILLMOTE_FUZZ_SECONDS:-20}

"$source_dir/scripts/fuzz-build" "$source_dir" "$build_dir" quillmote_capture_fuzz_dispatch

corpus="$build_dir/corpus-capturedispatch"
mkdir -p "$corpus"
echo "== capture dispatch: ${seconds}s"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build_dir/app/capture/fuzz/quillmote_capture_fuzz_dispatch" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -print_final_stats=1 -artifact_prefix="$build_dir/crash-capturedispatch-" \
  "$corpus" "$source_dir/app/capture/fuzz/corpus/dispatch"
