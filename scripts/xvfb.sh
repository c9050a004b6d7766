# Sourced by the library window's Xvfb scripts: a private Xvfb display, a
# fresh session folder per start, and the wait for the library window.
#
# xvfb_start LOG        starts Xvfb and exports DISPLAY; it and $app_pid are
#                       stopped when the script exits.
# session_dirs DIR      makes DIR/{home,config,data,cache,runtime}.
# session_env DIR       the environment assignments for a session in DIR.
# wait_for_window LOG   waits for the 1200x800 "Quillmote" window of $app_pid
#                       and sets $window; LOG is shown if the app exits first.

app_pid=
xvfb_pid=

xvfb_start() {
  local log=$1 display
  exec 3< <(Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp -noreset 2>"$log")
  xvfb_pid=$!
  read -r -t 20 display <&3 || { echo "Xvfb did not start"; cat "$log"; exit 1; }
  export DISPLAY=":$display"
  trap xvfb_cleanup EXIT
}

xvfb_cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
}

session_dirs() {
  rm -rf "$1"
  mkdir -p "$1/home" "$1/config" "$1/data" "$1/cache" "$1/runtime"
  chmod 700 "$1/runtime"
}

session_env() {
  printf '%s\n' "HOME=$1/home" "XDG_CONFIG_HOME=$1/config" "XDG_DATA_HOME=$1/data" \
    "XDG_CACHE_HOME=$1/cache" "XDG_RUNTIME_DIR=$1/runtime"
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
