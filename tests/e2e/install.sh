#!/usr/bin/env bash
# Installs the build as the README says and as a distribution packages it, and
# checks each installed tree: launcher, bundle, desktop entry, icons, AppStream
# metainfo, stripped executables; started without any display, the installed
# launcher must reach the application, which says so in one sentence and exits 1.
#   1. into a home-style prefix whose path holds a space and the characters a
#      desktop entry's Exec must escape;
#   2. configured with -DCMAKE_INSTALL_PREFIX=/usr (so the multiarch libdir)
#      and staged with DESTDIR.
set -euo pipefail
build=$1 source=$2
parent=$(mktemp -d "/tmp/quillmote-install.XXXXXX")
trap 'rm -rf "$parent"' EXIT
id=com.quillmote.ui-preview

# check_tree <root of the installed files> <prefix as configured> <libdir> <launcher path to name in Exec>
check_tree() {
  local root=$1 prefix=$2 libdir=$3 exec_line=$4
  local bundle="$root$prefix/$libdir/quillmote/Quillmote.app"
  test -x "$root$prefix/bin/quillmote"
  test -x "$bundle/Contents/MacOS/Quillmote"
  test -x "$bundle/Contents/MacOS/QuillmoteNativeHost"
  test -f "$bundle/Contents/Info.json"
  test -f "$bundle/Contents/Resources/BridgeConfiguration.json"
  test -x "$bundle/Contents/MacOS/Tallowmere"
  # The installed bundle knows where it lies.
  test "$(jq -r .QuillmoteInstalledLocation "$bundle/Contents/Info.json")" = "$prefix/$libdir/quillmote/Quillmote.app"
  for exe in "$bundle"/Contents/MacOS/*; do
    if readelf -S "$exe" | grep -q '\.symtab'; then echo "not stripped: $exe"; exit 1; fi
  done

  local share="$root$prefix/share"
  local entry="$share/applications/$id.desktop"
  desktop-file-validate "$entry"
  grep -qxF "$exec_line" "$entry" || { echo "Exec differs from $exec_line:"; cat "$entry"; exit 1; }
  grep -qxF "Icon=$id" "$entry"
  test -f "$share/icons/hicolor/scalable/apps/$id.svg"
  for size in 48 128 256; do
    local png="$share/icons/hicolor/${size}x${size}/apps/$id.png"
    [[ "$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$png")" == "${size}x${size}" ]] \
      || { echo "$png is not a ${size}x${size} PNG"; exit 1; }
  done
  appstreamcli validate --no-net --explain "$share/metainfo/$id.metainfo.xml"

  local status=0 output
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u QT_QPA_PLATFORM "$root$prefix/bin/quillmote" 2>&1) || status=$?
  local expected="Quillmote cannot open its window because no graphical display is available (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  if [[ $status -ne 1 || "$output" != "$expected" ]]; then
    echo "the installed launcher without a display: status $status, output: $output"
    exit 1
  fi
}

# The build tree's bundle records no installed location.
test "$(jq -r '.QuillmoteInstalledLocation // "none"' "$build/Quillmote.app/Contents/Info.json")" = none

# 1. The README's command, into an awkward home-style prefix.
# (CMake itself cannot install under a path with a backslash.)
prefix="$parent/q install \$HOME 100% \`x\` \"d\""
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
# Exec quoting first (\$ \` \" and %%), then every backslash doubled for the string value.
check_tree "" "$prefix" "$libdir" 'Exec="'"$parent"'/q install \\$HOME 100%% \\`x\\` \\"d\\"/bin/quillmote"'
echo "installed and checked under $prefix"

# 2. A distribution's configuration: its own configure with prefix /usr, the
#    bundle this build made, and a DESTDIR stage.
usr_build="$parent/usr-build"
cmake -S "$source" -B "$usr_build" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DQUILLMOTE_BUILD_TESTS=OFF \
  -DQUILLMOTE_BUILD_KIND=release >/dev/null
usr_libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$usr_build/CMakeCache.txt")
[[ "$usr_libdir" != lib ]] || { echo "a /usr configuration is expected to choose the multiarch libdir"; exit 1; }
cp -a "$build/Quillmote.app/." "$usr_build/Quillmote.app/"
stage="$parent/stage"
DESTDIR="$stage" cmake --install "$usr_build" --strip >/dev/null
check_tree "$stage" /usr "$usr_libdir" 'Exec="/usr/bin/quillmote"'
echo "installed and checked under $stage/usr with $usr_libdir"
