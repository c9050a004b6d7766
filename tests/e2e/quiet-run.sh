#!/usr/bin/env bash
# scripts/run with nothing to build prints nothing before the application
# starts, and starts the copy it installed for the user. The real setup,
# build and run scripts drive a small project of the same shape in a
# temporary tree (and a temporary HOME): its "bundle" prints one line and
# where it runs from when started.
set -euo pipefail
source_dir=$1
tree=$(mktemp -d "${TMPDIR:-/tmp}/quillmote-run.XXXXXX")
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts"
cp "$source_dir/scripts/setup" "$source_dir/scripts/build" "$source_dir/scripts/run" "$tree/scripts/"
cat >"$tree/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(QuietRun NONE)
# The options scripts/build passes.
set(used ${QUILLMOTE_BUILD_TESTS} ${QUILLMOTE_BUILD_KIND})
set(app "${CMAKE_BINARY_DIR}/Quillmote.app/Contents/MacOS/Quillmote")
add_custom_command(OUTPUT "${app}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/Quillmote.app/Contents/MacOS"
  COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_SOURCE_DIR}/app.sh" "${app}"
  DEPENDS "${CMAKE_SOURCE_DIR}/app.sh")
add_custom_target(bundle ALL DEPENDS "${app}")
install(PROGRAMS "${app}" DESTINATION bin RENAME quillmote)
CMAKE
printf '#!/bin/sh\necho started "$@"\necho "from $0" >&2\n' >"$tree/app.sh"
chmod +x "$tree/app.sh"

export HOME="$tree/home"
mkdir -p "$HOME"
"$tree/scripts/run" first >"$tree/first.log" 2>&1 || { echo "the first run failed:"; cat "$tree/first.log"; exit 1; }
grep -qx 'started first' "$tree/first.log" || { echo "the first run did not start the app:"; cat "$tree/first.log"; exit 1; }
grep -qx "from $HOME/.local/bin/quillmote" "$tree/first.log" \
  || { echo "the first run did not start the installed copy:"; cat "$tree/first.log"; exit 1; }
output=$("$tree/scripts/run" again 2>&1)
if [[ "$output" != "started again"$'\n'"from $HOME/.local/bin/quillmote" ]]; then
  echo "a run with nothing to build printed:"
  echo "$output"
  exit 1
fi
echo "a run with nothing to build prints nothing of its own"
