#!/bin/sh
# Runs a credential-store test binary with a temporary HOME and never the
# user's own store:
#   with_keyring.sh BINARY [ARGS]            a private D-Bus session with an
#                                            unlocked gnome-keyring (test password)
#   with_keyring.sh --no-store BINARY [ARGS] no session bus reachable at all
#   with_keyring.sh --bus-without-store BINARY [ARGS]
#                                            a private session bus on which no
#                                            secret service runs or can be started
#   with_keyring.sh --store-that-hangs BINARY [ARGS]
#                                            a private session bus whose secret
#                                            service is started on demand but
#                                            never comes up (its stand-in sleeps
#                                            for a minute, then goes)
# The binary learns which through BELVARIN_TEST_SECRET_STORE (keyring | none).
set -eu
home=$(mktemp -d /tmp/belvarin-keyring-XXXXXX)
trap 'rm -rf "$home"' EXIT INT TERM
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

# A session bus of our own: only the service directory given (if any).
private_bus() {
  services="$1"
  shift
  {
    echo '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
    echo ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">'
    echo "<busconfig><type>session</type><listen>unix:dir=$home</listen><auth>EXTERNAL</auth>"
    [ -n "$services" ] && echo "<servicedir>$services</servicedir>"
    echo '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
    echo '<allow own="*"/></policy></busconfig>'
  } >"$home/bus.conf"
  dbus-run-session --config-file="$home/bus.conf" -- "$@"
}

case "${1:-}" in
  --no-store)
    shift
    export BELVARIN_TEST_SECRET_STORE=none DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus"
    "$@"
    ;;
  --bus-without-store)
    shift
    export BELVARIN_TEST_SECRET_STORE=none
    private_bus "" "$@"
    ;;
  --store-that-hangs)
    shift
    export BELVARIN_TEST_SECRET_STORE=none
    mkdir -p "$home/services"
    # The stand-in lets go of the bus's output, which the test's reader waits on.
    printf '#!/bin/sh\nexec sleep 60 </dev/null >/dev/null 2>&1\n' >"$home/services/stand-in"
    chmod +x "$home/services/stand-in"
    printf '[D-BUS Service]\nName=org.freedesktop.secrets\nExec=%s\n' "$home/services/stand-in" \
      >"$home/services/org.freedesktop.secrets.service"
    private_bus "$home/services" "$@"
    ;;
  *)
    export BELVARIN_TEST_SECRET_STORE=keyring
    dbus-run-session -- sh -c 'printf %s belvarin-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' sh "$@"
    ;;
esac
