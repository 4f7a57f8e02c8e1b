#!/usr/bin/env bash
# The Octave package (the tarball given, else one made from the sources),
# installed by 'pkg install' into a fresh package prefix, loaded, used, and
# removed again; wavebasis(W) against the program TOOL.
#   package_test.sh TOOL [TARBALL]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tool=$1
tarball=${2:-$(bash "$root/scripts/octave-package.sh" "$work")}
[ -f "$tarball" ] || { echo "no $tarball (bash scripts/release.sh makes it)" >&2; exit 1; }
version=$(bash "$root/scripts/version.sh")
unset DISPLAY WAYLAND_DISPLAY
cd "$work"
octave-cli -q -f --no-history --eval "
  pkg prefix '$work/share' '$work/lib';
  pkg local_list '$work/octave_packages';
  pkg install '$tarball';
  pkg load boardclip;
  [~, info] = pkg ('list');
  assert (info{1}.version, '$version');
  licence = fileread (fullfile (info{1}.dir, 'packinfo', 'COPYING'));
  assert (! isempty (strfind (licence, 'Redistribution and use in source and binary forms')));
  where = which ('boardput');
  assert (strncmp (where, '$work/lib/', numel ('$work/lib/')), where);
  assert (exist ('boardput'), 3);
  assert (exist ('boardhasstr'), 3);
  assert (! isempty (strfind (evalc ('help boardput'), 'Put text on the system clipboard')));
  assert (! isempty (strfind (evalc ('help boardhasstr'), 'holds plain text')));
  assert (boardhasstr (), 0);
  try
    boardput ('x');
    error ('boardput did not fail without a display');
  catch err
    assert (err.message, 'boardput: No clipboard is available.');
  end_try_catch
  assert (exist ('wavebasis'), 3);
  assert (! isempty (strfind (evalc ('help wavebasis'), 'two leading eigenvectors')));
  W = int16 ([3 -4 1 0; 1 2 2 -7; 5 5 -1 2]);
  [B, lambda] = wavebasis (W);
  f = fopen ('shape.tmp', 'wb');
  fwrite (f, size (W), 'uint16');
  fwrite (f, W', 'int16');
  fclose (f);
  assert (system ('"$tool"'), 0);
  assert (strcmp (sprintf ('\n%6.4f\t%6.4f\t', B'), fileread ('basis.dat')));
  assert (sum (lambda), 1, 1e-6);
  pkg unload boardclip;
  pkg uninstall boardclip;
  assert (isempty (pkg ('list')));
  disp ('1 passed, 0 failed');"
