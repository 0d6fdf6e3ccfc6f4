#!/usr/bin/env bash
# The floor of each threading model: minimal servers (thread_models.cpp, built with g++) against
# nginx in bench/http's 50-client rounds, inside the same private network namespace as run.sh.
#   bench/http/models.sh [--engine build/linux/engine/tarnbeck] [--rounds N] [--results FILE] ...
# (thread_models.py --help lists every option). Every server is stopped and the temporary folder
# removed on every exit.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/../../tests/e2e/run_isolated.sh" python3 "$here/thread_models.py" "$@"
