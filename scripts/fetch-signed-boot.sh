#!/usr/bin/env bash
# Unpacks Debian's Microsoft-signed shim and its signed network GRUB into a cache folder for the
# Secure Boot firmware test. The packages are only unpacked, never installed: installing them
# would set up a boot loader on this machine. Safe to run again: a folder that already holds both
# programs is kept. The test finds the programs by name, so package versions may change.
set -euo pipefail

cache=${TARNBECK_SIGNED_BOOT_CACHE:-/var/cache/tarnbeck/signed-boot}
packages=(shim-signed grub-efi-amd64-signed)

has() { [[ -n "$(find "$cache" -name "$1" -type f -print -quit 2>/dev/null)" ]]; }

if has shimx64.efi.signed && has grubnetx64.efi.signed; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt-get downloads as the unprivileged _apt user into the current folder.
chown _apt "$work" 2>/dev/null || true
# The package lists may be missing or stale on a machine that had every other package already.
if ! (cd "$work" && apt-get download "${packages[@]}"); then
  apt-get update
  (cd "$work" && apt-get download "${packages[@]}")
fi
unpacked="$work/root"
for deb in "$work"/*.deb; do
  dpkg -x "$deb" "$unpacked"
done
rm -rf "$cache"
mkdir -p "$(dirname "$cache")"
mv "$unpacked" "$cache"
has shimx64.efi.signed && has grubnetx64.efi.signed
