#!/usr/bin/env bash
# wavebasis.mex built from the Octave package's sources under AddressSanitizer
# and UndefinedBehaviorSanitizer, and its Octave tests run with their
# runtimes preloaded into Octave: the gateway's copies, the kit in a host and
# every failed call's unwinding, checked for bad reads and writes and for
# undefined behaviour (the sanitize preset builds no MEX files).
#   sanitized_test.sh TOOL SHAPEGEN TEST_FILE
set -euo pipefail
tool=$1 shapegen=$2 test_file=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tarball=$(bash "$here/../../scripts/octave-package.sh" "$work")
tar -C "$work" -xzf "$tarball"
src=$(echo "$work"/boardclip-*/src)
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
WAVEBASIS_CXXFLAGS=$flags LDFLAGS=$flags make -s -C "$src" wavebasis.mex >/dev/null
mkdir "$work/mex"
cp "$src/wavebasis.mex" "$src/wavebasis.m" "$work/mex/"
export WAVEBASIS_TOOL=$tool SHAPEGEN=$shapegen
# Octave's own leaks at exit are not the call's (the tests count those by
# the resident memory); a small quarantine keeps that count steady.
export ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=16
export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
bash "$here/octave_test.sh" none "$work/mex" "$test_file"
