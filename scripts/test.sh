#!/usr/bin/env bash
# Installs the dependencies, builds both targets and runs every test: Linux first, then the
# Windows build's tests under Wine.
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
jobs=$(nproc)

cmake --preset linux
cmake --build --preset linux -j "$jobs"
cmake --build --preset linux -j "$jobs" --target package
ctest --preset linux -j "$jobs"

# Every fuzz target's corpus, crash inputs included, replayed under ASan and UBSan.
cmake --preset fuzz-replay
cmake --build --preset fuzz-replay -j "$jobs"
ctest --preset fuzz-replay -j "$jobs"

export WINEDEBUG=-all
wineboot --init >/dev/null 2>&1 || true  # creates the Wine prefix once, before tests time out on it
cmake --preset windows
cmake --build --preset windows -j "$jobs"
ctest --preset windows
