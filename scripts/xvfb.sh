# Sourced by scripts that run Quillmote on a private X display:
#
#   . "$root/scripts/xvfb.sh"
#   xvfb_start [LOG]      starts Xvfb -noreset on a free display and exports
#                         DISPLAY; Xvfb, $app_pid and the temporary session
#                         folders go when the script exits. The server picks
#                         the display, or the first free one of the numbers in
#                         $XVFB_DISPLAYS (say "150 151 152") when that is set;
#                         the screen is $XVFB_SCREEN (default 1600x1000x24).
#   session_dirs [DIR]    makes DIR/{home,config,data,cache,runtime} (runtime
#                         0700), a new temporary DIR when none is given, and
#                         sets $session to it.
#   session_env DIR       the environment assignments for a session in DIR.
#   session_export [DIR]  session_dirs, then exports its environment.
#   session_set_up        records in the exported session that the first-run
#                         setup was completed, so that no setup sheet covers
#                         the library window.
#   wait_for_window LOG   waits for the 1200x800 "Quillmote" window of $app_pid
#                         and sets $window; LOG is shown if the app exits first.

app_pid=
xvfb_pid=
xvfb_temporary=()

xvfb_start() {
  local log=${1:-/dev/null} display n
  trap xvfb_cleanup EXIT
  if [[ -z "${XVFB_DISPLAYS:-}" ]]; then
    exec 3< <(Xvfb -displayfd 1 -screen 0 "${XVFB_SCREEN:-1600x1000x24}" -nolisten tcp -noreset 2>"$log")
    xvfb_pid=$!
    read -r -t 20 display <&3 || { echo "Xvfb did not start"; cat "$log"; exit 1; }
    export DISPLAY=":$display"
    return 0
  fi
  for n in $XVFB_DISPLAYS; do
    [[ -e "/tmp/.X$n-lock" || -e "/tmp/.X11-unix/X$n" ]] && continue
    Xvfb ":$n" -screen 0 "${XVFB_SCREEN:-1600x1000x24}" -nolisten tcp -noreset 2>"$log" &
    xvfb_pid=$!
    for _ in $(seq 1 200); do
      [[ -S "/tmp/.X11-unix/X$n" ]] && { export DISPLAY=":$n"; return 0; }
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  done
  echo "Xvfb did not start on any of $XVFB_DISPLAYS"; cat "$log"; exit 1
}

xvfb_cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  local dir
  for dir in "${xvfb_temporary[@]}"; do rm -rf "$dir"; done
}

session_dirs() {
  session=${1:-}
  if [[ -z "$session" ]]; then
    session=$(mktemp -d "${TMPDIR:-/tmp}/quillmote-session.XXXXXX")
    xvfb_temporary+=("$session")
  else
    rm -rf "$session"
  fi
  mkdir -p "$session/home" "$session/config" "$session/data" "$session/cache" "$session/runtime"
  chmod 700 "$session/runtime"
}

session_env() {
  printf '%s\n' "HOME=$1/home" "XDG_CONFIG_HOME=$1/config" "XDG_DATA_HOME=$1/data" \
    "XDG_CACHE_HOME=$1/cache" "XDG_RUNTIME_DIR=$1/runtime"
}

session_export() {
  session_dirs "${1:-}"
  local environment
  mapfile -t environment < <(session_env "$session")
  export "${environment[@]}"
}

wait_for_window() {
  local log=$1
  window=
  for _ in $(seq 1 200); do
    # xwininfo fails when a window goes away while it walks the tree (Qt makes
    # and drops helper windows while starting), so a failed walk is retried; awk
    # reads to the end so that xwininfo never dies of a closed pipe.
    window=$(xwininfo -root -tree 2>/dev/null | awk '/"Quillmote": \(/ && /1200x800/ && !found {print $1; found = 1}') || window=
    [[ -n "$window" ]] && return 0
    kill -0 "$app_pid" 2>/dev/null || { echo "Quillmote exited early:"; cat "$log"; exit 1; }
    sleep 0.1
  done
  echo "no 1200x800 window titled Quillmote appeared"
  xwininfo -root -tree | head -40
  exit 1
}

session_set_up() {
  mkdir -p "$XDG_CONFIG_HOME/Quillmote"
  printf '{"onboarding.progress": "completed"}\n' >"$XDG_CONFIG_HOME/Quillmote/com.quillmote.ui-preview.json"
}
