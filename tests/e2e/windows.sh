# Sourced by the end-to-end scripts that look for top-level windows by title:
#   find_window TITLE [SIZE]   the id of the first such window, or nothing
#   wait_window TITLE [SIZE]   waits up to 30 s for one and prints its id

# The id of the first top-level window with this title and size, or nothing.
find_window() {
  xwininfo -root -children 2>/dev/null | awk -v title="\"$1\": (" -v size="$2" \
    'index($0, title) && (size == "" || index($0, size)) && !found {print $1; found = 1}' || true
}
wait_window() {
  local id=
  for _ in $(seq 1 300); do
    id=$(find_window "$1" "$2")
    [[ -n "$id" ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "no window \"$1\" $2 appeared" >&2
  xwininfo -root -children >&2
  return 1
}
