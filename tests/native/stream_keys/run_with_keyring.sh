#!/bin/sh
# Runs a test program inside a private session bus with an unlocked gnome-keyring, in
# throw-away home, data and runtime folders. With --no-service first, the bus offers no
# Secret Service at all (nothing can be activated on it).
set -eu
mode=keyring
if [ "$1" = "--no-service" ]; then
  mode=bare
  shift
fi
program="$1"
shift
tmp=$(mktemp -d "${TMPDIR:-/tmp}/keys-keyring.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
for dir in home data config cache runtime; do mkdir -p "$tmp/$dir"; done
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
  XDG_RUNTIME_DIR="$tmp/runtime"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
if [ "$mode" = bare ]; then
  cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
  dbus-run-session --config-file="$tmp/bus.conf" -- "$program" "$@"
else
  dbus-run-session -- sh -c 'printf %s quorvel-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" "$@"' \
    "$program" "$@"
fi
