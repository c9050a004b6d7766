#!/usr/bin/env bash
# Starts the bundled Quillmote with only a Wayland display (a headless Weston,
# no DISPLAY): it must open its library window through Qt's Wayland plugin,
# print nothing, and quit cleanly on SIGTERM. The client's Wayland protocol
# log (WAYLAND_DEBUG) shows the window: its title, app id and first buffer.
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND"' ERR
bundle=$1 out=$2
session="$out/wayland-session"
rm -rf "$session"
mkdir -p "$session/home" "$session/config" "$session/data" "$session/cache" "$session/runtime"
chmod 700 "$session/runtime"
export HOME="$session/home" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" \
  XDG_CACHE_HOME="$session/cache" XDG_RUNTIME_DIR="$session/runtime"
unset DISPLAY QT_QPA_PLATFORM XDG_SESSION_TYPE
# libwayland-client has no frame pointers: only the slow unwinder reaches the
# Qt frames that the leak suppressions name.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"

weston_pid= app_pid=
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$weston_pid" ]] && kill "$weston_pid" 2>/dev/null || true
}
trap cleanup EXIT

weston --backend=headless-backend.so --socket=quillmote-wayland --width=1600 --height=1000 --idle-time=0 \
  >"$session/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 1 200); do [[ -S "$XDG_RUNTIME_DIR/quillmote-wayland" ]] && break; sleep 0.1; done
[[ -S "$XDG_RUNTIME_DIR/quillmote-wayland" ]] || { echo "Weston did not start"; cat "$session/weston.log"; exit 1; }

WAYLAND_DISPLAY=quillmote-wayland WAYLAND_DEBUG=client "$bundle/Contents/MacOS/Quillmote" >"$session/app.log" 2>&1 &
app_pid=$!
shown=
for _ in $(seq 1 600); do
  if grep -q 'set_title("Quillmote")' "$session/app.log" && grep -q 'set_app_id("com.quillmote.ui-preview")' "$session/app.log" \
     && grep -q 'wl_surface@[0-9]*\.attach(wl_buffer@' "$session/app.log"; then
    shown=1
    break
  fi
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n "$shown" ]] || { echo "no Quillmote window was shown on Wayland:"; grep -v '^\[' "$session/app.log" | head -40; exit 1; }

kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=
[[ $status -eq 0 ]] || { echo "Quillmote exited with $status after SIGTERM"; grep -v '^\[' "$session/app.log"; exit 1; }
# Everything but the protocol log: nothing.
if grep -v '^\[' "$session/app.log" | grep -q .; then
  echo "Quillmote printed:"; grep -v '^\[' "$session/app.log"; exit 1
fi
echo "shown on Wayland"
