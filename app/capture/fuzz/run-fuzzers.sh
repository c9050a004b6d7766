#!/usr/bin/env bash
# run-fuzzers.sh <source dir> <build dir>: builds the dispatcher harness in the
# clang build under <build dir> that the bridge and model harnesses share, and
# runs it for QUILLMOTE_FUZZ_SECONDS seconds (default 20) on the seed corpus.
# Exit 77 (skipped) when clang is not installed.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$2
seconds=${QUILLMOTE_FUZZ_SECONDS:-20}

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "clang is not installed: fuzzing skipped"
  exit 77
fi

# As bridge/fuzz/run-fuzzers.sh: clang 14 cannot emit coverage together with
# the function-type check in coroutine code, hence -fno-sanitize=function.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
export CCACHE_BASEDIR="$source_dir" CCACHE_NOHASHDIR=1
CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" "-DCMAKE_C_FLAGS_DEBUG=-g -O1" \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags" \
  -DQUILLMOTE_FUZZ=ON -DQUILLMOTE_BUILD_TESTS=OFF -DQUILLMOTE_SANITIZE=OFF >/dev/null
cmake --build "$build_dir" --parallel "${QUILLMOTE_FUZZ_JOBS:-2}" --target quillmote_capture_fuzz_dispatch

corpus="$build_dir/corpus-capturedispatch"
mkdir -p "$corpus"
echo "== capture dispatch: ${seconds}s"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build_dir/app/capture/fuzz/quillmote_capture_fuzz_dispatch" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -print_final_stats=1 -artifact_prefix="$build_dir/crash-capturedispatch-" \
  "$corpus" "$source_dir/app/capture/fuzz/corpus/dispatch"
