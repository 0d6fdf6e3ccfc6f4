#!/usr/bin/env bash
# TFTP benchmark: Tarnbeck's TFTP server against tftpd-hpa, side by side, inside a private
# network namespace (the end-to-end tests' one: server address 10.99.0.1, which the kernel
# delivers over the loopback device). Builds nothing: pass the engine program.
#   bench/tftp/run.sh build/linux/engine/tarnbeck [--runs N] [--large-runs N] [--results FILE]
set -euo pipefail
if [[ $# -lt 1 || ! -x "$1" ]]; then
  echo "usage: $0 PATH/TO/tarnbeck [--runs N] [--large-runs N] [--results FILE]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/../../tests/e2e/run_isolated.sh" python3 "$here/bench.py" "$@"
