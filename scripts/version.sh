#!/usr/bin/env bash
# Prints the project version, the one place it is set: project() in CMakeLists.txt.
set -euo pipefail
sed -n 's/^project(wavebasis VERSION \([0-9][0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt"
