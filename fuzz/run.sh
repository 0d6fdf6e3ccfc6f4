#!/usr/bin/env bash
# Usage: fuzz/run.sh [SECONDS [TARGET...]]
# Builds the libFuzzer targets (preset "fuzz", build/fuzz) and runs each named one (all when
# none is named) for SECONDS (default 60) over its seed corpus in fuzz/corpus/<target>/, one
# after the other (FUZZ_JOBS=N runs N at once). New inputs go to a temporary folder that is removed afterwards; crash inputs
# are kept under build/fuzz/artifacts/. Exit status 1 when any target failed.
set -euo pipefail

seconds="${1:-60}"
shift || true
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/*_fuzzer.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi
for target in "${targets[@]}"; do
  if [[ ! -f "fuzz/$target.cpp" ]]; then
    echo "No fuzz target $target (fuzz/$target.cpp)" >&2
    exit 2
  fi
done

cmake --preset fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
artifacts="$repo/build/fuzz/artifacts"
mkdir -p "$artifacts"

# One campaign; its report goes to $work/<target>/report, its exit status says whether it passed.
campaign() {
  local target="$1"
  mkdir -p "$work/$target/new" "$work/$target/tmp"
  local options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -close_fd_mask=1
                 -artifact_prefix="$artifacts/$target-" -print_final_stats=1)
  [[ -f "fuzz/$target.dict" ]] && options+=(-dict="fuzz/$target.dict")
  # The first folder receives new inputs; the committed seeds are only read.
  if TMPDIR="$work/$target/tmp" "build/fuzz/fuzz/$target" "${options[@]}" \
       "$work/$target/new" "fuzz/corpus/$target" 2>"$work/$target/log"; then
    { echo "== $target: ${seconds}s"; grep -E '^(stat::|Done)' "$work/$target/log" || true; } >"$work/$target/report"
  else
    { echo "== $target: FAILED"; tail -n 60 "$work/$target/log"; } >"$work/$target/report"
    return 1
  fi
}

# FUZZ_JOBS campaigns run at once (default 1): each takes one core.
jobs="${FUZZ_JOBS:-1}"
failed=()
for ((first = 0; first < ${#targets[@]}; first += jobs)); do
  batch=("${targets[@]:first:jobs}")
  pids=()
  for target in "${batch[@]}"; do
    campaign "$target" &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    wait "${pids[$i]}" || failed+=("${batch[$i]}")
    cat "$work/${batch[$i]}/report"
  done
done

if ((${#failed[@]})); then
  echo "Failed: ${failed[*]} (inputs in $artifacts)"
  exit 1
fi
echo "All fuzz targets ran ${seconds}s without a finding."
