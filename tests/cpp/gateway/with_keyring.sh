#!/bin/sh
# Runs a credential-store test binary with a temporary HOME and never the
# user's own store:
#   with_keyring.sh BINARY [ARGS]            a private D-Bus session with an
#                                            unlocked gnome-keyring (test password)
#   with_keyring.sh --no-store BINARY [ARGS] no secret service reachable at all
# The binary learns which through BELVARIN_TEST_SECRET_STORE (keyring | none).
set -eu
home=$(mktemp -d /tmp/belvarin-keyring-XXXXXX)
trap 'rm -rf "$home"' EXIT INT TERM
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
if [ "${1:-}" = "--no-store" ]; then
  shift
  export BELVARIN_TEST_SECRET_STORE=none DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus"
  "$@"
else
  export BELVARIN_TEST_SECRET_STORE=keyring
  dbus-run-session -- sh -c 'printf %s belvarin-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' sh "$@"
fi
