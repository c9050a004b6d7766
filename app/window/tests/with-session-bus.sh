#!/bin/sh
# Runs a test on a private session bus that can start no service of its own:
# its data folders hold no D-Bus service files.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/data" "$scratch/home"
XDG_DATA_DIRS="$scratch/data" XDG_DATA_HOME="$scratch/home" exec dbus-run-session -- "$@"
