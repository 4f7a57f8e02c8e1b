#!/usr/bin/env bash
# What a plain 'cmake -S . -B build' gives a user: an optimised build without
# tests; and what asking for tests without their packages says.
#   cmake_defaults_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
expect() {  # expect NAME CONDITION...
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name" >&2; fi
}
cache() { grep -qx "$2" "$work/$1/CMakeCache.txt"; }

cmake -S "$source_dir" -B "$work/plain" -G Ninja >"$work/plain.log" 2>&1 ||
  { cat "$work/plain.log" >&2; echo "0 passed, 1 failed"; exit 1; }
expect "Release when no build type is given" cache plain "CMAKE_BUILD_TYPE:STRING=Release"
expect "tests off unless asked for" cache plain "BUILD_TESTING:BOOL=OFF"
expect "no test tree" test ! -e "$work/plain/tests"

cmake -S "$source_dir" -B "$work/debug" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null 2>&1
expect "a build type given is kept" cache debug "CMAKE_BUILD_TYPE:STRING=Debug"

# GoogleTest hidden: the one line that names its package.
cmake -S "$source_dir" -B "$work/no-gtest" -G Ninja -DBUILD_TESTING=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/no-gtest.log" 2>&1
expect "tests without GoogleTest stop the configuration" test $? -ne 0
expect "and name the Debian package" \
  grep -q "GoogleTest not found: install the Debian package libgtest-dev" "$work/no-gtest.log"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
