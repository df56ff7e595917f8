#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# debian-packages.sh PACKAGE_DIR
# Installs kestrin_*.deb and kestrin-standin_*.deb from PACKAGE_DIR with apt into a fresh minimal
# Debian 12, as a new user gets them, and uses them there as that user: makes the stand-in's
# certificate, imports photos, logs in over HTTPS, chooses a gallery and exports headless, with
# the installed programs only. Then `apt-get purge` must leave no file of ours behind.
#
# The minimal base (debootstrap minbase) and the downloaded archives are cached in /var/tmp and
# shared by the runs on this machine, one run at a time; each run works in a copy of the base.
# Exits 77 (skipped) where root, debootstrap or chroot is missing.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 PACKAGE_DIR" >&2; exit 2; }
packages="$(cd "$1" && pwd -P)"
here="$(cd "$(dirname "$0")" && pwd -P)"
cache=/var/tmp/kestrin-package-test
base="$cache/bookworm-minbase"
archives="$cache/archives"
start=$(date +%s)

fail() { echo "FAILED: $*" >&2; exit 1; }
skip() { echo "SKIPPED: the package test $*" >&2; exit 77; }
phase() { echo "package test: $* ($(( $(date +%s) - start )) s)"; }

[ "$(id -u)" -eq 0 ] || skip "needs root (chroot, mounts and apt in the chroot)"
command -v debootstrap >/dev/null || skip "needs debootstrap (apt-get install debootstrap)"
command -v chroot >/dev/null || skip "needs chroot"
shopt -s nullglob
debs=("$packages"/kestrin_*.deb "$packages"/kestrin-standin_*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 2 ] || fail "$packages must hold one kestrin_*.deb and one kestrin-standin_*.deb"

mkdir -p "$cache" "$archives/partial"
# One run at a time: the runs share the base and the archive folder.
exec 9>"$cache/lock"
flock 9

# The machine's own Debian mirror, as a fresh install from it would have.
mirror=$(grep -rh '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null |
           awk '{print $2}' | grep -m1 '/debian$' || true)
[ -n "$mirror" ] || mirror=$(grep -h '^deb ' /etc/apt/sources.list 2>/dev/null |
                               awk '$2 ~ /\/debian\/?$/ {print $2; exit}' || true)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

if [ ! -x "$base/bin/bash" ]; then
  phase "making the minimal Debian 12 base (once) from $mirror"
  rm -rf "$base.new"
  debootstrap --variant=minbase bookworm "$base.new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    fail "debootstrap failed, see $cache/debootstrap.log"
  rm -rf "$base.new/var/cache/apt/archives"/*.deb
  mv "$base.new" "$base"
fi

root=$(mktemp -d /var/tmp/kestrin-package-root.XXXXXX)
mounted=()
cleanup() {
  local i
  for (( i=${#mounted[@]}-1; i>=0; i-- )); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  if [ "${KEEP:-}" = 1 ]; then echo "package test: kept $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT
cp -a "$base/." "$root/"
for fs in proc dev; do
  mount --bind "/$fs" "$root/$fs"
  mounted+=("$root/$fs")
done
mkdir -p "$root/var/cache/apt/archives"
mount --bind "$archives" "$root/var/cache/apt/archives"
mounted+=("$root/var/cache/apt/archives")
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# A fresh Debian 12 installation follows its updates and security updates too.
cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
SOURCES
# apt in a chroot started by root: keep the downloaded archives for the next run.
echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' >"$root/etc/apt/apt.conf.d/10keep"
mkdir -p "$root/packages"
cp "${debs[@]}" "$root/packages/"

# Photos and a seed, made here: the chroot gets the packages and nothing else of ours.
mkdir -p "$root/home-data/photos/Harbour"
for name in Boats Church Geyser; do
  vips black "$root/home-data/$name.v" 320 200 --bands 3
  vips copy "$root/home-data/$name.v" "$root/home-data/photos/Harbour/$name.jpg[Q=85]"
  rm "$root/home-data/$name.v"
  exiv2 -M "set Iptc.Application2.Caption String $name at the harbour" \
    -M "add Iptc.Application2.Keywords String Harbour" "$root/home-data/photos/Harbour/$name.jpg"
done
cat >"$root/home-data/seed.json" <<'JSON'
{"Accounts": [{"Name": "Package Test", "NickName": "packagetest", "AccountType": "Pro",
  "AccountStatus": "active", "FileSizeLimit": 52428800,
  "Categories": [{"Name": "Travel"}],
  "Albums": [{"Title": "Harbour", "Category": "Travel"}]}]}
JSON
cp "$here/as-user.sh" "$root/home-data/as-user.sh"

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

phase "installing the packages with apt"
in_root apt-get update -qq >"$root/apt.log" 2>&1 || { cat "$root/apt.log"; fail "apt-get update"; }
in_root apt-get install -y -q --no-install-recommends \
  ./packages/"$(basename "${debs[0]}")" ./packages/"$(basename "${debs[1]}")" \
  >>"$root/apt.log" 2>&1 || { tail -n 40 "$root/apt.log"; fail "apt-get install"; }
rm -rf "$root/packages"
# HTTPS to the real service needs the system's certificate authorities, which libcurl only
# recommends.
[ -s "$root/etc/ssl/certs/ca-certificates.crt" ] ||
  fail "the packages did not bring the system's certificate authorities (ca-certificates)"
in_root dpkg-query -L kestrin kestrin-standin >"$root/ours.list"

phase "using them as a user"
in_root useradd --create-home --shell /bin/bash tester
mv "$root/home-data" "$root/home/tester/data"
in_root chown -R tester:tester /home/tester/data
in_root setpriv --reuid=tester --regid=tester --init-groups --reset-env \
  /bin/bash /home/tester/data/as-user.sh || fail "using the installed programs"

phase "purging them"
in_root apt-get purge -y -q kestrin kestrin-standin >>"$root/apt.log" 2>&1 ||
  { tail -n 20 "$root/apt.log"; fail "apt-get purge"; }
state=$(in_root dpkg-query -W -f='${db:Status-Abbrev}\n' kestrin kestrin-standin 2>/dev/null || true)
case "$state" in *[a-z]i*|*rc*) fail "dpkg still knows the packages: $state" ;; esac
left=()
while IFS= read -r path; do
  [ -n "$path" ] && [ "$path" != /. ] || continue
  [ -e "$root$path" ] || [ -L "$root$path" ] || continue
  # A folder that another package owns too stays, rightly.
  if [ -d "$root$path" ] && in_root dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
  left+=("$path")
done <"$root/ours.list"
[ ${#left[@]} -eq 0 ] || fail "apt-get purge left files of ours: ${left[*]}"
# Nothing else named after us outside the user's home: no configuration, cache or state.
stray=$(cd "$root" && find . \( -path ./home -o -path ./proc -o -path ./dev \
          -o -path ./var/cache/apt/archives \) -prune -o -iname '*kestrin*' -print)
[ -z "$stray" ] || fail "files of ours remain after apt-get purge: $stray"

phase "passed"
