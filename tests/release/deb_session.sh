#!/usr/bin/env bash
# Inside a fresh Debian 12 root: one of the .debs installed alone, as a user
# installs it, then used as a user uses it. The test's own tools (man-db,
# Xvfb) are installed apart; everything a package needs must come in through
# its dependencies.
#   deb_session.sh tool DIR     the tool's package, in a root without Octave
#   deb_session.sh octave DIR   the Octave add-on's, then the tool's beside it
# DIR holds both .debs, shape.tmp and the basis.dat expected.
set -euo pipefail
part=$1 dir=$2
export DEBIAN_FRONTEND=noninteractive
# A mirror that drops a download now and then says nothing about the
# package: one more try. apt's talk is shown only when it fails.
apt_get() {
  for _ in 1 2; do
    apt-get -q -y -o Dpkg::Use-Pty=0 "$@" >"$dir/apt.log" 2>&1 && return 0
  done
  tail -n 20 "$dir/apt.log" >&2
  return 1
}
passed=0
pass() { passed=$((passed + 1)); }
fail() { echo "FAIL: $*" >&2; echo "$passed passed, 1 failed"; exit 1; }
work=$(mktemp -d)

# The tool, from the PATH, on the bundled example.
tool_runs() {
  [ "$(command -v wavebasis)" = /usr/bin/wavebasis ] || fail "no wavebasis in /usr/bin"
  mkdir -p "$work/run"
  cp "$dir/shape.tmp" "$work/run/"
  (cd "$work/run" && wavebasis) || fail "wavebasis exited $?"
  cmp -s "$work/run/basis.dat" "$dir/basis.dat" || fail "basis.dat differs from the build's"
  pass
}

apt_get update
if [ "$part" = tool ]; then
  apt_get install --no-install-recommends man-db
  (cd "$dir" && apt_get install ./wavebasis_*_amd64.deb)
  ! dpkg-query -W -f='${Status}\n' octave 2>/dev/null | grep -q installed || fail "the tool's package brought in Octave"
  pass
  tool_runs
  grep -q 'Redistribution and use in source and binary forms' /usr/share/doc/wavebasis/copyright ||
    fail "no licence in /usr/share/doc/wavebasis/copyright"
  man -P cat wavebasis 2>/dev/null | grep -q 'Shape file is truncated' || fail "man wavebasis"
  pass
  echo "$passed passed, 0 failed"
  exit 0
fi

apt_get install --no-install-recommends xvfb
(cd "$dir" && apt_get install ./octave-wavebasis_*_amd64.deb)
# The MEX functions in a plain Octave session, found on its own path (no
# addpath), under a virtual X server; the clipboard read back by another
# program after Octave has gone.
Xvfb -displayfd 3 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 600); do grep -q . "$work/display" && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
text=$'copied\tfrom the .deb'
octave-cli -q -f --no-history --eval "
  assert (exist ('boardput'), 3);
  assert (! isempty (strfind (evalc ('help boardput'), 'Put text on the system clipboard')));
  assert (! isempty (strfind (evalc ('help boardhasstr'), 'holds plain text')));
  boardput (sprintf ('copied\tfrom the .deb'));
  assert (boardhasstr (), 1);" || fail "boardput and boardhasstr in Octave"
pass
[ "$(xclip -o -selection clipboard)" = "$text" ] || fail "the clipboard does not hold the text"
pass

# wavebasis(W) beside them, on Octave's own path too, on the bundled
# example: the program's bytes.
env -u DISPLAY octave-cli -q -f --no-history --eval "
  assert (exist ('wavebasis'), 3);
  assert (! isempty (strfind (evalc ('help wavebasis'), 'two leading eigenvectors')));
  f = fopen ('$dir/shape.tmp', 'rb');
  counts = fread (f, 2, 'uint16');
  W = int16 (fread (f, [counts(2), counts(1)], 'int16')');
  fclose (f);
  [B, lambda] = wavebasis (W);
  assert (strcmp (sprintf ('\n%6.4f\t%6.4f\t', B'), fileread ('$dir/basis.dat')));
  assert (sum (lambda), 1, 1e-5);" || fail "wavebasis in Octave"
pass

# The worked example shipped with the add-on, with the tool installed beside
# it, headless as the README runs it.
(cd "$dir" && apt_get install ./wavebasis_*_amd64.deb)
tool_runs
mkdir "$work/demo"
cd "$work/demo"
env -u DISPLAY octave-cli -q -f --no-history /usr/share/doc/octave-wavebasis/examples/basis_demo.m >/dev/null ||
  fail "the worked example"
[ -s basis_demo.png ] || fail "the worked example made no picture"
pass
echo "$passed passed, 0 failed"
