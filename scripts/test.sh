#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test: once
# optimised with warnings as errors, once under ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/apt-install.sh g++ cmake ninja-build libgtest-dev libeigen3-dev
cmake --workflow --preset ci
cmake --workflow --preset sanitize
