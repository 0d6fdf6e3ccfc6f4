#!/usr/bin/env bash
# Installs the dependencies, builds the Linux engine, stages an install root under
# build/stage and starts the boot server from it (without the boot-file download).
# The server answers PXE clients on this computer's LAN until Ctrl+C.
set -euo pipefail

# Packages, network namespaces and the boot ports need root: started by a normal user, the script
# runs itself again through sudo; as root it needs no sudo at all.
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "$0 needs root: run it as root, or install sudo" >&2
    exit 1
  fi
  exec sudo --preserve-env=PATH bash "$0" "$@"
fi
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset linux
cmake --build --preset linux -j "$(nproc)"
cmake --install build/linux --prefix build/stage
# The desktop seeds config.json from the shipped defaults the same way on first start.
[[ -f build/stage/config.json ]] || cp build/stage/config.default.json build/stage/config.json
cd build/stage
exec ./tarnbeck --skip-download
