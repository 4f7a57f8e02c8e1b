#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test: once
# optimised with warnings as errors (with the MEX files in a real Octave under
# Xvfb and a headless sway, and the Windows cross-build under Wine), once
# under ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/apt-install.sh g++ cmake ninja-build libgtest-dev libeigen3-dev \
  octave liboctave-dev xvfb xclip xsel wl-clipboard sway procps \
  g++-mingw-w64-x86-64 wine wine64 gnuplot-nox ghostscript fonts-freefont-otf \
  dpkg-dev file mmdebstrap
cmake --workflow --preset windows
bash scripts/release.sh
cmake --workflow --preset ci
cmake --workflow --preset sanitize
