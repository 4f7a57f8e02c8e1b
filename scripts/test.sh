#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test: once
# optimised with warnings as errors (with the MEX files in a real Octave under
# Xvfb and a headless sway, and the Windows cross-build under Wine), and once
# more so with every core kept busy, once under ASan and UBSan, and the
# tool's own tests once more under TSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/apt-install.sh build octave-mex octave-package example windows tests release
# The tests write only in build/ and in temporary folders.
tree_state() { git status --porcelain --untracked-files=all 2>/dev/null || true; }
before=$(tree_state)
cmake --workflow --preset windows
bash scripts/release.sh
cmake --workflow --preset ci
bash scripts/skip-reasons.sh build/ci
# Its tests once more with every core busy: the suite passes loaded too.
bash scripts/test-loaded.sh ci
cmake --workflow --preset sanitize
bash scripts/skip-reasons.sh build/sanitize
cmake --workflow --preset tsan
bash scripts/skip-reasons.sh build/tsan
after=$(tree_state)
if [ "$after" != "$before" ]; then
  echo "test.sh: the tests changed the source tree:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi
