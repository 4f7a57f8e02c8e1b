#!/usr/bin/env bash
# Builds wavebasis and runs it on the bundled synthetic example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/apt-install.sh build
cmake --workflow --preset release
cmake --build --preset release --target run-example
