#!/bin/sh
# Runs a test program inside a private session bus with an unlocked gnome-keyring, in
# throw-away home, data and runtime folders.
set -eu
program="$1"
shift
tmp=$(mktemp -d "${TMPDIR:-/tmp}/keys-keyring.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
for dir in home data config cache runtime; do mkdir -p "$tmp/$dir"; done
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
  XDG_RUNTIME_DIR="$tmp/runtime"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- sh -c 'printf %s quorvel-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" "$@"' \
  "$program" "$@"
