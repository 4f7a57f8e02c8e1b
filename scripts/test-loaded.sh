#!/usr/bin/env bash
# Runs the tests of a built preset once more with every core kept busy: one
# spinning process per CPU this script may use, at the tests' own priority,
# ended on exit. No test's verdict may rest on the machine's speed, so the
# suite passes loaded as it does quiet.
#   scripts/test-loaded.sh [PRESET [CTEST_ARGUMENT...]]   (PRESET: ci)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-ci}
shift || true
spinners=()
cleanup() {
  for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
cpus=$(nproc)
for _ in $(seq "$cpus"); do
  (while :; do :; done) &
  spinners+=($!)
done
echo "test-loaded.sh: $cpus spinning processes, one per CPU"
ctest --preset "$preset" "$@"
