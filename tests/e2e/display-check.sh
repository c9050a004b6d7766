#!/usr/bin/env bash
# Starts the bundled Quillmote in every display situation this machine can make
# in which no window can open; each must end with status 1 and one sentence,
# never with Qt's abort.
set -euo pipefail
bundle=$1 plugins=$2
app="$bundle/Contents/MacOS/Quillmote"
runtime=$(mktemp -d "/tmp/quillmote-display.XXXXXX")
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT
chmod 700 "$runtime"
[[ ! -e /tmp/.X11-unix/X4711 ]]

# A socket named like a Wayland display whose server hangs up at once.
python3 -c '
import os, socket, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
server.listen(4)
os.close(1)
while True:
    server.accept()[0].close()
' "$runtime/hangs-up" >/dev/null &
server_pid=$!
for _ in $(seq 1 100); do [[ -S "$runtime/hangs-up" ]] && break; sleep 0.1; done

failures=0
check() {
  local name=$1 expected=$2
  shift 2
  local status=0 output
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE \
           -u QT_QPA_PLATFORM_PLUGIN_PATH XDG_RUNTIME_DIR="$runtime" "$@" "$app" 2>&1) || status=$?
  if [[ $status -ne 1 || "$output" != "Quillmote cannot open its window because $expected." ]]; then
    echo "FAILED $name: status $status, output:"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}
# A plugin that fails while Qt starts it: the sentence, then the lines in
# which Qt said why (one of them naming `reason`), never Qt's abort.
check_started() {
  local name=$1 expected=$2 reason=$3
  shift 3
  local status=0 output
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE \
           -u QT_QPA_PLATFORM_PLUGIN_PATH XDG_RUNTIME_DIR="$runtime" "$@" "$app" 2>&1) || status=$?
  if [[ $status -ne 1 || "$(head -n 1 <<<"$output")" != "Quillmote cannot open its window because $expected." ]] \
      || ! tail -n +2 <<<"$output" | grep -qF "$reason" || grep -q "Reinstalling the application" <<<"$output"; then
    echo "FAILED $name: status $status, output:"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

check "no display at all" \
  "no graphical display is available (neither DISPLAY nor WAYLAND_DISPLAY is set)"
check "an X display that cannot be opened" \
  'the X11 display ":4711" cannot be opened' DISPLAY=:4711
check "a Wayland socket name pointing nowhere" \
  'the Wayland display "nowhere" cannot be reached, and no X11 display is set (DISPLAY is not set)' \
  WAYLAND_DISPLAY=nowhere
check "a Wayland socket that is not a compositor" \
  'the Wayland display "hangs-up" cannot be reached, and the X11 display ":4711" cannot be opened' \
  WAYLAND_DISPLAY=hangs-up DISPLAY=:4711
check "a Wayland session without a compositor" \
  'the Wayland display "wayland-0" cannot be reached, and no X11 display is set (DISPLAY is not set)' \
  XDG_SESSION_TYPE=wayland
check "the Wayland plugin asked for without a compositor" \
  'the Wayland display "wayland-0" cannot be reached' QT_QPA_PLATFORM=wayland
check "a plugin nobody has" \
  "Qt's platform plugin \"quillmote-nosuch\" is not installed" QT_QPA_PLATFORM=quillmote-nosuch
check "a plugin that fails to load" \
  "Qt's platform plugin \"quillmote-broken\" cannot be loaded (Cannot load library $plugins/libquillmote_test_platform_Broken.so: ($plugins/libquillmote_test_platform_Broken.so: undefined symbol: quillmote_symbol_nobody_defines))" \
  QT_QPA_PLATFORM=quillmote-broken QT_QPA_PLATFORM_PLUGIN_PATH="$plugins"
check_started "a plugin that loads but makes no platform" \
  "Qt's platform plugin \"quillmote-inert\" did not start" 'platform plugin "quillmote-inert"' \
  QT_QPA_PLATFORM=quillmote-inert QT_QPA_PLATFORM_PLUGIN_PATH="$plugins"

[[ $failures -eq 0 ]]
