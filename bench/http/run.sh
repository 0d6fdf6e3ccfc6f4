#!/usr/bin/env bash
# HTTP benchmark: Tarnbeck's HTTP service against nginx, side by side, inside a private network
# namespace (the end-to-end tests' one: server address 10.99.0.1, which the kernel delivers over
# the loopback device). Builds nothing: pass the engine program.
#   bench/http/run.sh build/linux/engine/tarnbeck [--runs N] [--rounds N] [--results FILE] ...
# (bench.py --help lists every option). The driver stops both servers and removes its temporary
# folder, with the 1 GiB test file, on every exit.
set -euo pipefail
if [[ $# -lt 1 || ! -x "$1" ]]; then
  echo "usage: $0 PATH/TO/tarnbeck [--runs N] [--rounds N] [--results FILE] ..." >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/../../tests/e2e/run_isolated.sh" python3 "$here/bench.py" "$@"
