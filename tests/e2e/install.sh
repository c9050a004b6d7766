#!/usr/bin/env bash
# Installs the build into a temporary prefix whose path holds a space and the
# characters a desktop entry's Exec must escape, and checks the launcher, the
# bundle and the desktop entry; started without any display, the installed
# application must say so in one sentence and exit 1.
set -euo pipefail
build=$1
parent=$(mktemp -d "/tmp/quillmote-install.XXXXXX")
trap 'rm -rf "$parent"' EXIT
# (CMake itself cannot install under a path with a backslash.)
prefix="$parent/q install \$HOME 100% \`x\` \"d\""

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/quillmote"
test -x "$prefix/lib/quillmote/Quillmote.app/Contents/MacOS/Quillmote"
test -f "$prefix/lib/quillmote/Quillmote.app/Contents/Info.json"
test -f "$prefix/lib/quillmote/Quillmote.app/Contents/Resources/BridgeConfiguration.json"
test -x "$prefix/lib/quillmote/Quillmote.app/Contents/MacOS/Tallowmere"
# The installed bundle knows where it lies; the build tree's does not.
recorded=$(jq -r .QuillmoteInstalledLocation "$prefix/lib/quillmote/Quillmote.app/Contents/Info.json")
test "$recorded" = "$prefix/lib/quillmote/Quillmote.app"
test "$(jq -r '.QuillmoteInstalledLocation // "none"' "$build/Quillmote.app/Contents/Info.json")" = none
entry="$prefix/share/applications/com.quillmote.ui-preview.desktop"
desktop-file-validate "$entry"
# Exec quoting first (\$ \` \" and %%), then every backslash doubled for the string value.
grep -qxF 'Exec="'"$parent"'/q install \\$HOME 100%% \\`x\\` \\"d\\"/bin/quillmote"' "$entry"

status=0
output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/quillmote" 2>&1) || status=$?
expected="Quillmote cannot open its window because no graphical display is available (DISPLAY is not set)."
if [[ $status -ne 1 || "$output" != "$expected" ]]; then
  echo "without a display: status $status, output: $output"
  exit 1
fi
echo "installed and checked under $prefix"
