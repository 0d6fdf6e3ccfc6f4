#!/usr/bin/env bash
# Installs the dependencies, builds both targets and runs every test: Linux first, then the
# Windows build's tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

cmake --preset linux
cmake --build --preset linux -j "$jobs"
ctest --preset linux -j "$jobs"

export WINEDEBUG=-all
wineboot --init >/dev/null 2>&1 || true  # creates the Wine prefix once, before tests time out on it
cmake --preset windows
cmake --build --preset windows -j "$jobs"
ctest --preset windows
