#!/usr/bin/env bash
# Stalled-reader benchmark: the engine's resident memory while 1,000 clients ask for a large
# file and never read it, inside a private network namespace (the end-to-end tests' one).
# Builds nothing: pass the engine program.
#   bench/stalled_readers/run.sh build/linux/engine/tarnbeck [--clients N] [--hosts N] [--results FILE]
# The driver stops the engine, closes every client socket and removes its temporary folder on
# every exit.
set -euo pipefail
if [[ $# -lt 1 || ! -x "$1" ]]; then
  echo "usage: $0 PATH/TO/tarnbeck [--clients N] [--hosts N] [--results FILE]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/../../tests/e2e/run_isolated.sh" python3 "$here/bench.py" "$@"
