#!/usr/bin/env bash
# Installs the dependencies, builds the Linux engine, stages an install root under
# build/stage and starts the boot server from it (without the boot-file download).
# The server answers PXE clients on this computer's LAN until Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset linux
cmake --build --preset linux -j "$(nproc)"
cmake --install build/linux --prefix build/stage
# The desktop seeds config.json from the shipped defaults the same way on first start.
[[ -f build/stage/config.json ]] || cp build/stage/config.default.json build/stage/config.json
cd build/stage
exec ./tarnbeck --skip-download
