#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Run by debian-packages.sh as an ordinary user of a fresh Debian with the packages installed:
# what that user would type, with the installed programs only. The photos and the stand-in's
# seed wait in ~/data.
set -euo pipefail
fail() { echo "FAILED: $*" >&2; exit 1; }
cd "$HOME"
data="$HOME/data"
export PATH=/usr/bin:/bin LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen KESTRIN_KEYCHAIN=file

kestrin-standin --make-certificates "$HOME/standin-certs" || fail "making the certificate"
kestrin-standin --data "$HOME/standin" --seed "$data/seed.json" --auto-approve \
  --listen 127.0.0.1:0 --tls-listen 127.0.0.1:0 \
  --cert "$HOME/standin-certs/server.pem" --key "$HOME/standin-certs/server-key.pem" \
  >"$data/standin.out" 2>"$data/standin.log" &
standin_pid=$!
trap 'kill "$standin_pid" 2>/dev/null; wait "$standin_pid" 2>/dev/null || true' EXIT
for _ in $(seq 300); do
  [ -s "$data/standin.out" ] && break
  sleep 0.1
done
[ -s "$data/standin.out" ] || { cat "$data/standin.log"; fail "kestrin-standin did not start"; }
read -r _ http https <"$data/standin.out"
export KESTRIN_API_HOST="${http#http=}" KESTRIN_UPLOAD_HOST="${http#http=}" \
  KESTRIN_SECURE_API_HOST="${https#https=}" KESTRIN_CA_FILE="$HOME/standin-certs/ca.pem" \
  KESTRIN_UPDATE_URL="http://${http#http=}/downloads/KestrinProVersion.xml"

kestrin-host import "$data/photos" || fail "import"
kestrin-account login --no-browser </dev/null >"$data/login.log" 2>&1 ||
  { cat "$data/login.log"; fail "kestrin-account login over HTTPS"; }
kestrin-account gallery "Travel > Harbour" || fail "choosing the gallery"
kestrin-host export --project Harbour --headless || fail "the export"
received=$(find "$HOME/standin/images" -type f | wc -l)
[ "$received" -ge 3 ] || fail "the stand-in received $received files, not 3"
kestrin-host list --project Harbour >"$data/list.txt"
written=$(grep -c '^    ' "$data/list.txt" || true)
[ "$written" -gt 0 ] || { cat "$data/list.txt"; fail "nothing was written back"; }
echo "exported 3 images with the installed packages; $written metadata entries written back"
