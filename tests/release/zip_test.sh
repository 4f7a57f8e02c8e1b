#!/usr/bin/env bash
# The Windows zip as a user meets it: unpacked, it holds one folder with
# wavebasis.exe, README.md, HACKING.md, LICENSE and the docs the README links to; its
# wavebasis.exe, under Wine, runs the worked example in Octave and writes the
# basis file this build's wavebasis writes, but for CR LF line ends (the
# example's wavebasis(W) is this build's MEX file, in MEX_DIR).
#   zip_test.sh ZIP WAVEBASIS MEX_DIR
set -euo pipefail
zip=$1 reference=$2 mex_dir=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$zip" ] || { echo "no $zip (bash scripts/release.sh makes it)" >&2; exit 1; }
work=$(mktemp -d)
wine_env="$source_dir/tests/windows/wine_env.sh"
trap 'bash "$wine_env" "$work/wine" stop; rm -rf "$work"' EXIT
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
folder=$(basename "$zip" .zip)
expected=$(printf '%s\n' "$folder/" "$folder/HACKING.md" "$folder/LICENSE" "$folder/README.md" "$folder/wavebasis.exe" "$folder/docs" \
  "$folder/docs/basis_demo.png" "$folder/docs/internals.md" "$folder/docs/performance.md" | LC_ALL=C sort)
actual=$(cd "$work/unpacked" && find . -mindepth 1 | sed 's|^\./||; s|^[^/]*$|&/|' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || { printf 'the zip holds\n%s\ninstead of\n%s\n' "$actual" "$expected" >&2; exit 1; }

bash "$wine_env" "$work/wine" start
printf '#!/bin/sh\nexec bash "%s" "%s" run "%s"\n' "$wine_env" "$work/wine" \
  "$work/unpacked/$folder/wavebasis.exe" >"$work/wavebasis-wine"
chmod +x "$work/wavebasis-wine"
mkdir "$work/demo" "$work/native"
cd "$work/demo"
# Headless, as the README runs the example.
unset DISPLAY WAYLAND_DISPLAY
WAVEBASIS=$work/wavebasis-wine WAVEBASIS_MEX=$mex_dir octave-cli -q -f --no-history "$source_dir/examples/basis_demo.m"
cp shape.tmp "$work/native/"
(cd "$work/native" && "$reference")
grep -q $'\r$' basis.dat || { echo "basis.dat from wavebasis.exe has no CR LF line ends" >&2; exit 1; }
tr -d '\r' <basis.dat | cmp -s - "$work/native/basis.dat" ||
  { echo "basis.dat from wavebasis.exe differs from the native one" >&2; exit 1; }
echo "1 passed, 0 failed"
