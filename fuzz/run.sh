#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", build/fuzz) and runs each one for SECONDS
# (default 60) over its seed corpus in fuzz/corpus/<target>/. New inputs go to a temporary
# folder that is removed afterwards; crash inputs are kept under build/fuzz/artifacts/.
# Exit status 1 when any target failed.
set -euo pipefail

seconds="${1:-60}"
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"

targets=()
for source in fuzz/*_fuzzer.cpp; do
  targets+=("$(basename "$source" .cpp)")
done

cmake --preset fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
artifacts="$repo/build/fuzz/artifacts"
mkdir -p "$artifacts"

failed=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/new" "$work/$target/tmp"
  options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -close_fd_mask=1
           -artifact_prefix="$artifacts/$target-" -print_final_stats=1)
  [[ -f "fuzz/$target.dict" ]] && options+=(-dict="fuzz/$target.dict")
  echo "== $target: ${seconds}s"
  # The first folder receives new inputs; the committed seeds are only read.
  if ! TMPDIR="$work/$target/tmp" "build/fuzz/fuzz/$target" "${options[@]}" \
        "$work/$target/new" "fuzz/corpus/$target" 2>"$work/$target/log"; then
    tail -n 60 "$work/$target/log"
    failed+=("$target")
    continue
  fi
  grep -E '^(stat::|Done)' "$work/$target/log" || true
done

if ((${#failed[@]})); then
  echo "Failed: ${failed[*]} (inputs in $artifacts)"
  exit 1
fi
echo "All fuzz targets ran ${seconds}s without a finding."
