#!/usr/bin/env bash
# Makes the PE files that the signature reader's tests read, into the folder given:
#   shim-dual.efi     Debian's shim as shipped: Microsoft UEFI CA 2011 and Microsoft UEFI CA 2023
#   shim-2011.efi     the same with its second signature removed by sbattach
#   grub.efi          Debian's signed network GRUB (Debian Secure Boot CA)
#   ipxe.efi          Debian's iPXE, not signed
#   ipxe-snakeoil.efi iPXE signed by sbsign with OVMF's snakeoil test key
#   bootmgr-2011.efi, bootmgr-2023.efi, bootmgr-dual.efi
#                     iPXE signed by sbsign with test certificate authorities named like the two
#                     Windows boot manager CAs (each under a test root), and with both
#   nested.efi        bootmgr-2011.efi with a Windows UEFI CA 2023 signature nested in its own
#                     (osslsigncode -nest): listed, but firmware does not count it
# Debian's signed programs come from scripts/fetch-signed-boot.sh. Safe to run again.
set -euo pipefail

out=$1
cache=${TARNBECK_SIGNED_BOOT_CACHE:-/var/cache/tarnbeck/signed-boot}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

signed() {
  local found
  found=$(find "$cache" -name "$1" -type f -print -quit 2>/dev/null)
  [[ -n "$found" ]] || { echo "$1 is not below $cache: run scripts/install-deps.sh" >&2; exit 1; }
  echo "$found"
}

cp "$(signed shimx64.efi.signed)" "$out/shim-dual.efi"
cp "$out/shim-dual.efi" "$work/shim.efi"
sbattach --remove --signum 2 "$work/shim.efi" 2>/dev/null
mv "$work/shim.efi" "$out/shim-2011.efi"
cp "$(signed grubnetx64.efi.signed)" "$out/grub.efi"
cp /usr/lib/ipxe/ipxe.efi "$out/ipxe.efi"

openssl pkey -in /usr/share/ovmf/PkKek-1-snakeoil.key -passin pass:snakeoil -out "$work/snakeoil.key"
sbsign --key "$work/snakeoil.key" --cert /usr/share/ovmf/PkKek-1-snakeoil.pem --output "$out/ipxe-snakeoil.efi" \
  "$out/ipxe.efi" 2>/dev/null

# A certificate authority: key and certificate, issued by the named parent or self-signed.
authority() {
  local name=$1 subject=$2 parent=${3:-}
  openssl req -new -newkey rsa:2048 -nodes -keyout "$work/$name.key" -subj "$subject" -out "$work/$name.csr" \
    2>/dev/null
  printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' >"$work/$name.ext"
  if [[ -z "$parent" ]]; then
    openssl x509 -req -in "$work/$name.csr" -signkey "$work/$name.key" -days 3650 -extfile "$work/$name.ext" \
      -out "$work/$name.pem" 2>/dev/null
  else
    openssl x509 -req -in "$work/$name.csr" -CA "$work/$parent.pem" -CAkey "$work/$parent.key" -CAcreateserial \
      -days 3650 -extfile "$work/$name.ext" -out "$work/$name.pem" 2>/dev/null
  fi
}

# A code-signing certificate issued by the named authority.
signer() {
  local name=$1 subject=$2 parent=$3
  openssl req -new -newkey rsa:2048 -nodes -keyout "$work/$name.key" -subj "$subject" -out "$work/$name.csr" \
    2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nextendedKeyUsage=codeSigning\n' >"$work/$name.ext"
  openssl x509 -req -in "$work/$name.csr" -CA "$work/$parent.pem" -CAkey "$work/$parent.key" -CAcreateserial \
    -days 3650 -extfile "$work/$name.ext" -out "$work/$name.pem" 2>/dev/null
}

authority root2010 "/C=US/O=Test Corporation/CN=Microsoft Root Certificate Authority 2010"
authority pca2011 "/C=US/O=Test Corporation/CN=Microsoft Windows Production PCA 2011" root2010
authority uefi2023 "/C=US/O=Test Corporation/CN=Windows UEFI CA 2023" root2010
signer windows2011 "/C=US/O=Test Corporation/CN=Microsoft Windows" pca2011
signer windows2023 "/C=US/O=Test Corporation/CN=Microsoft Windows UEFI 2023" uefi2023

sign() {  # sign SIGNER AUTHORITY INPUT OUTPUT
  sbsign --key "$work/$1.key" --cert "$work/$1.pem" --addcert "$work/$2.pem" --output "$4" "$3" 2>/dev/null
}
sign windows2011 pca2011 "$out/ipxe.efi" "$out/bootmgr-2011.efi"
sign windows2023 uefi2023 "$out/ipxe.efi" "$out/bootmgr-2023.efi"
sign windows2023 uefi2023 "$out/bootmgr-2011.efi" "$out/bootmgr-dual.efi"
rm -f "$out/nested.efi"
cat "$work/windows2023.pem" "$work/uefi2023.pem" >"$work/chain2023.pem"
osslsigncode sign -nest -certs "$work/chain2023.pem" -key "$work/windows2023.key" -h sha256 \
  -in "$out/bootmgr-2011.efi" -out "$out/nested.efi" >/dev/null
