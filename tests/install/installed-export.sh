#!/usr/bin/env bash
# installed-export.sh BUILD SOURCE
# Installs the build into a temporary prefix, then, in a mount namespace where the source and
# build folders are empty, imports photos and exports them with the installed kestrin-host to the
# installed kestrin-standin, finding the plug-in in the prefix's own plug-in folder.
set -euo pipefail

build="$(cd "$1" && pwd -P)"
source="$(cd "$2" && pwd -P)"
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrin-installed.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

if ! unshare --user --map-root-user --mount true 2>/dev/null; then
  echo "SKIPPED: no unprivileged mount namespace here to hide the build folder in" >&2
  exit 77
fi

# Stripped, as the packages ship them: debug information names the build folder by design.
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install"; }
for program in kestrin-host kestrin-account kestrin-standin; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed"
done
[ -f "$prefix/lib/kestrin-host/plugins/Kestrin.bundle/Info.plist" ] || fail "no plug-in bundle"
[ -f "$prefix/lib/kestrin-host/plugins/Kestrin.bundle/logging_release.properties" ] ||
  fail "the bundle's logging properties are missing"
if found=$(grep -rlF -e "$build" -e "$source" "$prefix"); then
  fail "installed files name the build or source folder: $found"
fi

# Test data, made before the folders go.
"$source/scripts/standin-certs" "$work/certs" >/dev/null
mkdir -p "$work/photos/Harbour" "$work"/{home,config,data,cache,tmp,standin}
for name in Boats Church Geyser; do
  vips black "$work/tmp/$name.v" 320 200 --bands 3
  vips copy "$work/tmp/$name.v" "$work/photos/Harbour/$name.jpg[Q=85]"
  exiv2 -M "set Iptc.Application2.Caption String $name at the harbour" \
    -M "add Iptc.Application2.Keywords String Harbour" "$work/photos/Harbour/$name.jpg"
done
cat >"$work/seed.json" <<'JSON'
{"Accounts": [{"Name": "Install Test", "NickName": "installtest", "AccountType": "Pro",
  "AccountStatus": "Active", "FileSizeLimit": 52428800,
  "Categories": [{"Name": "Travel"}],
  "Albums": [{"Title": "Harbour", "Category": "Travel"}]}]}
JSON

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
fail() { echo "FAILED: $*" >&2; exit 1; }
build=$1 source=$2 work=$3 prefix=$4
mount -t tmpfs -o ro none "$source"
case "$build/" in "$source"/*) ;; *) mount -t tmpfs -o ro none "$build" ;; esac
[ -z "$(ls -A "$source")" ] && [ ! -e "$build/CMakeCache.txt" ] || fail "the folders still show"

export PATH="$prefix/bin:/usr/bin:/bin" HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp" \
  KESTRIN_KEYCHAIN=file QT_QPA_PLATFORM=offscreen
unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR
cd "$work"

kestrin-standin --data "$work/standin" --seed "$work/seed.json" --auto-approve \
  --listen 127.0.0.1:0 --tls-listen 127.0.0.1:0 \
  --cert "$work/certs/server.pem" --key "$work/certs/server-key.pem" \
  >"$work/standin.out" 2>"$work/standin.log" &
standin_pid=$!
trap 'kill "$standin_pid" 2>/dev/null; wait "$standin_pid" 2>/dev/null || true' EXIT
for _ in $(seq 300); do
  [ -s "$work/standin.out" ] && break
  sleep 0.1
done
[ -s "$work/standin.out" ] || { cat "$work/standin.log"; fail "kestrin-standin did not start"; }
read -r _ http https <"$work/standin.out"
export KESTRIN_API_HOST="${http#http=}" KESTRIN_UPLOAD_HOST="${http#http=}" \
  KESTRIN_SECURE_API_HOST="${https#https=}" KESTRIN_CA_FILE="$work/certs/ca.pem" \
  KESTRIN_UPDATE_URL="http://${http#http=}/downloads/KestrinProVersion.xml"

kestrin-host import "$work/photos" || fail "import"
kestrin-account login --no-browser </dev/null >"$work/login.log" 2>&1 ||
  { cat "$work/login.log"; fail "login"; }
kestrin-account gallery "Travel > Harbour" || fail "choosing the gallery"
# No --plugin and nothing in the user's plug-in folder: the prefix's own bundle is used.
kestrin-host export --project Harbour --headless || fail "the export"
received=$(find "$work/standin/images" -type f | wc -l)
[ "$received" -ge 3 ] || fail "the stand-in received $received files, not 3"
kestrin-host list --project Harbour >"$work/list.txt"
written=$(grep -c '^    ' "$work/list.txt" || true)
[ "$written" -gt 0 ] || { cat "$work/list.txt"; fail "nothing was written back"; }
echo "exported 3 images with the installed programs; $written metadata entries written back"
INSIDE

unshare --user --map-root-user --mount bash "$work/inside.sh" "$build" "$source" "$work" "$prefix"
