#!/usr/bin/env bash
# The source archive as a user meets it: unpacked away from any checkout,
# built and installed with the README's commands, and the installed wavebasis
# run on the bundled example, against this build's basis file.
#   source_test.sh ARCHIVE SHAPEGEN WAVEBASIS
set -euo pipefail
archive=$1 shapegen=$2 reference=$3
[ -f "$archive" ] || { echo "no $archive (bash scripts/release.sh makes it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -C "$work" -xzf "$archive"
cd "$work/$(basename "$archive" .tar.gz)"
[ -f LICENSE ] || { echo "the archive has no LICENSE" >&2; exit 1; }
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
cmake --install build/release --prefix "$work/prefix" >/dev/null
mkdir "$work/run" "$work/expected"
(cd "$work/expected" && "$shapegen" 300 32 7 && "$reference")
cp "$work/expected/shape.tmp" "$work/run/"
(cd "$work/run" && "$work/prefix/bin/wavebasis")
cmp "$work/run/basis.dat" "$work/expected/basis.dat"
echo "1 passed, 0 failed"
