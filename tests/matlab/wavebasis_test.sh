#!/usr/bin/env bash
# The wavebasis MEX file as 'cmake --install' puts it, against the installed
# program, in a real Octave:
#   wavebasis_test.sh BUILD_DIR SHAPEGEN TEST_FILE
set -euo pipefail
build=$1 shapegen=$2 test_file=$3
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
export WAVEBASIS_TOOL=$prefix/bin/wavebasis SHAPEGEN=$shapegen
bash "$here/octave_test.sh" none "$prefix/lib/wavebasis/matlab" "$test_file"
