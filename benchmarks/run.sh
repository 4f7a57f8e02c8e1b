#!/usr/bin/env bash
# Installs what the benchmark needs, builds the release program and runs the
# benchmark; arguments go to bench.py (for instance --runs 9 or --cases a,b).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/apt-install.sh build benchmark
cmake --workflow --preset release >/dev/null
exec /usr/bin/python3 benchmarks/bench.py "$@"
