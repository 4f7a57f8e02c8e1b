#!/usr/bin/env bash
# 'cmake --install' into a fresh prefix: the tool in bin/, and one folder to
# addpath with each MEX file beside its help file.
#   install_test.sh BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/wavebasis" ] || { echo "no bin/wavebasis" >&2; exit 1; }
folder="$prefix/lib/wavebasis/matlab"
for f in boardput.mex boardput.m boardhasstr.mex boardhasstr.m wavebasis.mex wavebasis.m; do
  [ -f "$folder/$f" ] || { echo "no $f in $folder" >&2; exit 1; }
done
unset DISPLAY WAYLAND_DISPLAY
cd "$prefix"
octave-cli -q -f --no-history --eval "
  addpath ('$folder');
  assert (exist ('boardput'), 3);
  assert (! isempty (strfind (evalc ('help boardput'), 'Example')));
  assert (! isempty (strfind (evalc ('help boardhasstr'), 'Example')));
  assert (boardhasstr (), 0);
  assert (exist ('wavebasis'), 3);
  assert (! isempty (strfind (evalc ('help wavebasis'), 'Example')));
  [B, lambda] = wavebasis (int16 ([3 -4 1; 1 2 2]));
  assert (size (B), [3, 2]);
  assert (sum (lambda), 1, 1e-6);"
echo "1 passed, 0 failed"
