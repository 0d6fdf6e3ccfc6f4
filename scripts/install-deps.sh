#!/usr/bin/env bash
# Installs every build and test dependency on Debian 12. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libboost-dev nlohmann-json3-dev zlib1g-dev libssl-dev libcurl4-openssl-dev libxml2-dev
  googletest libgtest-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
  wine wine64 xvfb xdotool imagemagick
  curl tftp-hpa tftpd-hpa nginx-light libxml2-utils iproute2 python3 openssl
  samba smbclient passwd acl media-types chromium
  qemu-system-x86 qemu-system-arm ovmf qemu-efi-aarch64 ipxe-qemu ipxe dnsmasq-base nftables sbsigntool osslsigncode
  efitools gnu-efi
  7zip libwim-dev wimtools genisoimage
  dpkg-dev lintian systemd systemd-container mmdebstrap
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Node.js runs the PowerShell syntax test. One that is already installed (NodeSource ships npm
# inside its own nodejs package) is kept.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Packaged tftpd-hpa, nginx, Samba and dnsmasq start services on install; tests and benchmarks
# start their own (dnsmasq-base ships none, but a full dnsmasq installed beside it would).
for svc in tftpd-hpa nginx smbd nmbd samba-ad-dc dnsmasq; do
  if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet "$svc" 2>/dev/null; then
    systemctl stop "$svc" || true
  fi
  service "$svc" stop >/dev/null 2>&1 || true
done

# Debian's signed shims and network GRUBs (x64, ARM64) for the Secure Boot firmware tests,
# unpacked, not installed.
bash "$(dirname "$0")/fetch-signed-boot.sh"

# The stock Debian 12 root that the booted-systemd package test starts, built once from this
# machine's apt sources and cached.
bash "$(dirname "$0")/build-systemd-root.sh"

# npm packages of the Node.js test helpers (the PowerShell syntax test, the dashboard renderer),
# as pinned by their lock files. The copy of a lock file in node_modules records what was
# installed last.
tests_root="$(cd "$(dirname "$0")/.." && pwd)/tests"
for lock in "$tests_root"/*/package-lock.json; do
  folder=$(dirname "$lock")
  if ! cmp -s "$lock" "$folder/node_modules/.installed-lock.json"; then
    (cd "$folder" && npm ci --no-audit --no-fund && cp package-lock.json node_modules/.installed-lock.json)
  fi
done
