#!/usr/bin/env bash
# Unpacks Debian's Microsoft-signed shims and signed network GRUBs, for x64 and for ARM64, into a
# cache folder for the Secure Boot firmware tests. The packages are only unpacked, never
# installed: installing them would set up a boot loader on this machine. The ARM64 ones come from
# Debian's arm64 package lists, which apt reads once arm64 is a foreign architecture of dpkg.
# Safe to run again: a folder that already holds every program is kept. The tests find the
# programs by name, so package versions may change.
set -euo pipefail

cache=${TARNBECK_SIGNED_BOOT_CACHE:-/var/cache/tarnbeck/signed-boot}
packages=(shim-signed grub-efi-amd64-signed shim-signed:arm64 grub-efi-arm64-signed:arm64)
programs=(shimx64.efi.signed grubnetx64.efi.signed shimaa64.efi.signed grubnetaa64.efi.signed)

has() { [[ -n "$(find "$cache" -name "$1" -type f -print -quit 2>/dev/null)" ]]; }
has_all() {
  local program
  for program in "${programs[@]}"; do
    has "$program" || return 1
  done
}

if has_all; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt-get downloads as the unprivileged _apt user into the current folder.
chown _apt "$work" 2>/dev/null || true
added_arm64=false
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
  added_arm64=true
fi
# The package lists may be missing or stale on a machine that had every other package already,
# and a newly added architecture has none yet.
if $added_arm64 || ! (cd "$work" && apt-get download "${packages[@]}"); then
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
has_all
