#!/usr/bin/env bash
# Installs what the benchmark needs, builds the release program and runs the
# benchmark; arguments go to bench.py (for instance --runs 9 or --cases a,b).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/apt-install.sh g++ cmake ninja-build python3-numpy libopenblas0-pthread libeigen3-dev octave time util-linux
cmake --workflow --preset release >/dev/null
exec /usr/bin/python3 benchmarks/bench.py "$@"
