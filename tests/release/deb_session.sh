#!/usr/bin/env bash
# Inside a fresh Debian 12 root: the .deb installed as a user installs it, then
# used as a user uses it. The test's own tools (Xvfb) are installed apart;
# everything the package needs must come in through its dependencies.
#   deb_session.sh DIR    DIR holds the .deb, shape.tmp and the basis.dat expected
set -euo pipefail
dir=$1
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
apt_get update
apt_get install --no-install-recommends xvfb
(cd "$dir" && apt_get install ./wavebasis_*_amd64.deb)

passed=0
pass() { passed=$((passed + 1)); }
fail() { echo "FAIL: $*" >&2; echo "$passed passed, 1 failed"; exit 1; }

# The tool, from the PATH, on the bundled example.
[ "$(command -v wavebasis)" = /usr/bin/wavebasis ] || fail "no wavebasis in /usr/bin"
work=$(mktemp -d)
cd "$work"
cp "$dir/shape.tmp" .
wavebasis || fail "wavebasis exited $?"
cmp -s basis.dat "$dir/basis.dat" || fail "basis.dat differs from the build's"
grep -q 'Redistribution and use in source and binary forms' /usr/share/doc/wavebasis/copyright ||
  fail "no licence in /usr/share/doc/wavebasis/copyright"
pass

# The MEX functions in Octave, from the folder the README names, under a
# virtual X server; the clipboard read back by another program after Octave
# has gone.
Xvfb -displayfd 3 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q . "$work/display" && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
text=$'copied\tfrom the .deb'
octave-cli -q -f --no-history --eval "
  addpath ('/usr/lib/wavebasis/matlab');
  assert (exist ('boardput'), 3);
  assert (! isempty (strfind (evalc ('help boardput'), 'Put text on the system clipboard')));
  assert (! isempty (strfind (evalc ('help boardhasstr'), 'holds plain text')));
  boardput (sprintf ('copied\tfrom the .deb'));
  assert (boardhasstr (), 1);" || fail "boardput and boardhasstr in Octave"
pass
[ "$(xclip -o -selection clipboard)" = "$text" ] || fail "the clipboard does not hold the text"
pass

# wavebasis(W) beside them, on the bundled example: the program's bytes.
env -u DISPLAY octave-cli -q -f --no-history --eval "
  addpath ('/usr/lib/wavebasis/matlab');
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

# The worked example shipped with the package, with the installed tool,
# headless as the README runs it.
mkdir "$work/demo"
cd "$work/demo"
env -u DISPLAY octave-cli -q -f --no-history /usr/share/doc/wavebasis/examples/basis_demo.m >/dev/null ||
  fail "the worked example"
[ -s basis_demo.png ] || fail "the worked example made no picture"
pass
echo "$passed passed, 0 failed"
