#!/usr/bin/env bash
# Builds the stock Debian 12 root that the booted-systemd package test starts with
# systemd-nspawn: systemd, Samba and the programs the package recommends, installed with
# mmdebstrap from this machine's own apt sources and left as Debian ships them. The test lays
# a throwaway overlay over it, so the root itself is never changed. Safe to run again: a root
# built from the same package list is kept; another list builds it anew.
set -euo pipefail

cache=${TARNBECK_SYSTEMD_ROOT:-/var/cache/tarnbeck/systemd-root}
# What the package needs at run time (its shared libraries and Depends), what it recommends,
# and the tools the test runs inside: apt installs the package offline, so all must be there.
packages=(
  systemd systemd-sysv dbus iproute2 init-system-helpers passwd
  libcurl4 libssl3 libxml2 libwim15 zlib1g
  samba smbclient acl 7zip
  curl
)
stamp="${packages[*]}"

if [[ -f "$cache/.tarnbeck-packages" && "$(cat "$cache/.tarnbeck-packages")" == "$stamp" ]]; then
  exit 0
fi

work=$(mktemp -d /var/tmp/tarnbeck-systemd-root.XXXXXX)
trap 'rm -rf "$work"' EXIT
include=$(IFS=,; echo "${packages[*]}")
# The machine's own sources (deb822 or one-line files), so the root gets what apt here gets.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources; do
  [[ -f "$file" ]] && sources+=("$file")
done
cat "${sources[@]}" |
  mmdebstrap --variant=apt --include="$include" --skip=check/empty bookworm "$work/root" -
# No root password, so a login would need one that the test never gives; the machine ID is
# made at the first boot of each throwaway copy.
echo tarnbeck-test >"$work/root/etc/hostname"
: >"$work/root/etc/machine-id"
echo "$stamp" >"$work/root/.tarnbeck-packages"
rm -rf "$cache"
mkdir -p "$(dirname "$cache")"
mv "$work/root" "$cache"
