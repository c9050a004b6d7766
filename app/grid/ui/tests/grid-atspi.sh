#!/usr/bin/env bash
# grid-atspi.sh PROGRAM [ARGS...]: runs PROGRAM on a private D-Bus session bus
# with the accessibility bus launched and Qt's AT-SPI bridge on, so that
# grid-atspi.py (beside this script) can read its grid. Needs DISPLAY.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z "${QUILLMOTE_ATSPI_INNER:-}" ]]; then
  QUILLMOTE_ATSPI_INNER=1 exec dbus-run-session -- "$0" "$@"
fi
# The accessibility bus's socket lies in the runtime folder (else in
# ~/.cache/at-spi): one of its own, so that runs side by side keep apart.
runtime=$(mktemp -d "${TMPDIR:-/tmp}/atspi.XXXXXX")
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
/usr/libexec/at-spi-bus-launcher --launch-immediately &
launcher=$!
trap 'kill "$launcher" 2>/dev/null || true; rm -rf "$runtime"' EXIT
# The launcher answers on the session bus once it owns its name.
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; then
    break
  fi
  sleep 0.1
done
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QUILLMOTE_GRID_ATSPI_READER="$here/grid-atspi.py"
"$@"
