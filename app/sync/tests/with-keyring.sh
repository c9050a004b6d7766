#!/bin/sh
# Runs a test on a private session bus with a keyring daemon of its own
# (secrets only, unlocked, in a scratch folder). The bus can start no service:
# its data folders hold no D-Bus service files.
set -eu
if [ "${QUILLMOTE_KEYRING_TEST:-}" != 1 ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/data" "$scratch/home" "$scratch/run"
  # The shared MIME database stays in sight: without it no file has a type,
  # and a library indexes no image at all.
  for dir in $(printf '%s' "${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" | tr ':' ' '); do
    if [ -d "$dir/mime" ]; then
      ln -s "$dir/mime" "$scratch/data/mime"
      break
    fi
  done
  chmod 700 "$scratch/run"
  status=0
  QUILLMOTE_KEYRING_TEST=1 HOME="$scratch/home" XDG_DATA_HOME="$scratch/home" XDG_DATA_DIRS="$scratch/data" \
    XDG_RUNTIME_DIR="$scratch/run" dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi
printf 'keyring' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ]; then
    echo "the keyring daemon did not start" >&2
    exit 1
  fi
  sleep 0.1
done
exec "$@"
