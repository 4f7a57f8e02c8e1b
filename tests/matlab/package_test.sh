#!/usr/bin/env bash
# The Octave package: made from the sources, installed by 'pkg install' into
# a fresh package prefix, loaded, used, and removed again.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tarball=$(bash "$root/scripts/octave-package.sh" "$work")
unset DISPLAY WAYLAND_DISPLAY
cd "$work"
octave-cli -q -f --no-history --eval "
  pkg prefix '$work/share' '$work/lib';
  pkg local_list '$work/octave_packages';
  pkg install '$tarball';
  pkg load boardclip;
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
  pkg unload boardclip;
  pkg uninstall boardclip;
  assert (isempty (pkg ('list')));
  disp ('1 passed, 0 failed');"
