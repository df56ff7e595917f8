#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command with the folder of libcurl's built-in certificate bundle hidden under an empty
# tmpfs, as on a system without ca-certificates. Exits 77 (skipped) where no mount namespace can
# be made.
set -eu
bundle=$(curl-config --ca 2>/dev/null || true)
[ -n "$bundle" ] || { echo "SKIPPED: curl-config names no built-in bundle" >&2; exit 77; }
folder=$(dirname "$bundle")
if ! unshare --user --map-root-user --mount true 2>/dev/null; then
    echo "SKIPPED: no unprivileged mount namespace here to hide $folder in" >&2
    exit 77
fi
exec unshare --user --map-root-user --mount sh -c \
    'mount -t tmpfs -o ro none "$0" && [ ! -e "$1" ] && shift && exec "$@"' "$folder" "$bundle" "$@"
