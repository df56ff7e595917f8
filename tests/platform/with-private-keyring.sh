#!/bin/sh
# Runs a command on a private D-Bus session bus with its own gnome-keyring, whose login keyring is
# created and unlocked non-interactively, inside throw-away HOME and XDG folders. Without
# dbus-run-session or gnome-keyring-daemon the command runs as it is and its Secret Service
# tests skip.
set -u
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1 \
        || ! command -v dbus-send >/dev/null 2>&1; then
    echo "with-private-keyring: dbus-run-session, dbus-send or gnome-keyring-daemon is missing;" \
         "Secret Service tests will skip" >&2
    exec "$@"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
       XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
dbus-run-session -- sh -c '
    printf "throw-away keyring password" |
        gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    daemon=$!
    # Wait until it owns the Secret Service name, so that no second daemon gets activated.
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
            grep -q "boolean true"; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 $daemon 2>/dev/null; then
            echo "with-private-keyring: gnome-keyring-daemon did not start" >&2
            break
        fi
        sleep 0.05
    done
    KESTRIN_TEST_PRIVATE_KEYRING=1 "$@"
    status=$?
    kill $daemon 2>/dev/null
    wait $daemon 2>/dev/null
    exit $status' with-private-keyring "$@"
